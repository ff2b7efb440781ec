// Scratch folders and whole-file helpers for the launcher's tests (which link
// none of the engine's code).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ScratchFolder {
 public:
  // Always below /tmp: the edition is chosen by words in the launcher's whole
  // path, and a TMPDIR such as /dev/shm/brindle-tests.1 would choose one.
  ScratchFolder() {
    std::string pattern = "/tmp/launcher-test-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text, bool append = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, append ? std::ios::app : std::ios::trunc) << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool file_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The launcher's place in an installation below folder.
inline std::string bundle_program(const std::string& folder) {
  return folder + "/BrindleWindowApp.app/Contents/MacOS/BrindleWindowApp";
}
