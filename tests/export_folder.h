// Checks of a folder of exported report pages as a reader meets it, for the
// tests of the static export: the pages, the start page index.html forwards
// to, the links that would fail a reader, the pictures. Reads files only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_context.h"

inline std::vector<std::string> exported_html_pages(const std::string& folder) {
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".html") pages.push_back(entry.path().string());
  return pages;
}

// Every fault a reader of the folder would meet, one line each: a local
// href, src or form action naming no file of the folder, a link to a server.
inline std::vector<std::string> export_link_faults(const std::string& folder) {
  std::vector<std::string> faults;
  std::regex reference("(?:href|src|action)\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
  for (const std::string& page : exported_html_pages(folder)) {
    std::string text = read_whole_file(page);
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
      std::string target = (*it)[1];
      if (target.empty() || target[0] == '#' || target.starts_with("mailto:") ||
          target.starts_with("javascript:"))
        continue;
      // Links out to the sites of the log (a referrer's "go" link) are no
      // fault; anything that reaches back to this machine or a script is.
      bool external = target.starts_with("http://") || target.starts_with("https://");
      if (external && target.find("127.0.0.1") == std::string::npos &&
          target.find("localhost") == std::string::npos)
        continue;
      if (external || target.find('?') != std::string::npos || target[0] == '/') {
        faults.push_back(page + ": links to a server: " + target);
        continue;
      }
      std::string file = target.substr(0, target.find('#'));
      if (!std::filesystem::is_regular_file(folder + "/" + file))
        faults.push_back(page + ": missing " + file);
    }
  }
  return faults;
}

// The page index.html forwards to; empty when it forwards nowhere.
inline std::string export_start_page(const std::string& folder) {
  std::string index = read_whole_file(folder + "/index.html");
  std::smatch target;
  if (!std::regex_search(index, target, std::regex("URL=([0-9a-f]{20}\\.html)"))) return "";
  return target[1];
}

// The widths of the GIF pictures below folder; -1 for a file that is no GIF
// (no GIF87a or GIF89a header, or too short to hold a picture).
inline std::vector<int> exported_gif_widths(const std::string& folder) {
  std::vector<int> widths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".gif") continue;
    std::string bytes = read_whole_file(entry.path().string());
    bool gif = bytes.size() > 30 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"));
    widths.push_back(gif ? int(uint8_t(bytes[6]) | uint8_t(bytes[7]) << 8) : -1);
  }
  return widths;
}
