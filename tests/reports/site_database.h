// A database built from a generated combined log by the engine's own
// dispatcher with the example "combined" profile, then opened the way a
// report run opens it (its page descriptor: the whole database). The engine's
// seams are process-wide, so the whole of it runs in a child process
// (in_site_database), which hands its findings back as a text.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/default_options_run.h"
#include "engine/do_commands.h"
#include "engine/seam_registry.h"
#include "stdout_capture.h"

class SiteDatabase : public DefaultOptionsRun {
 public:
  // The generator's log of lines lines over days days from start (yyyy-mm-dd),
  // built and opened; problems collects what went wrong.
  SiteDatabase(int lines, int days, const char* start) {
    // After the base's stand-ins: the profile's sections need their readers.
    install_seams();
    std::string log = path("access.log");
    std::string command = "python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py --lines " +
                          std::to_string(lines) + " --days " + std::to_string(days) +
                          " --start " + start + " -o " + log + " --truth " + path("truth.json");
    if (std::system(command.c_str()) != 0) problems += "the log generator failed\n";
    std::filesystem::create_directories(path("Configs"));
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                               path("Configs/combined"));
    run({"-rfcf", "combined", "-lsu", log, "-cm", "cd", "-v", "0"});
    run({"-rfcf", "combined", "-gh", "t"});
    if (!config.filters_page_descriptor) problems += "no page descriptor\n";
  }
  void run(std::vector<std::string> words) {
    StdoutCapture capture;
    set_words(std::move(words));
    run_dispatcher(ctx());
    capture.finish();
    std::string raised = take_raised(ctx());
    if (!raised.empty() && raised.find(NO_ERROR_EXIT) == std::string::npos)
      problems += raised + "\n";
  }
  // A number of the generator's truth file.
  double truth(const char* name) {
    std::string text = read_whole_file(path("truth.json"));
    size_t at = text.find(std::string("\"") + name + "\":");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::string(name).size() + 3);
  }
  std::string problems;
};

// Runs body on a site database in a child process with the engine's seams
// installed; what body returns comes back (empty when the child failed).
inline std::string in_site_database(int lines, int days, const char* start,
                                    const std::function<std::string(SiteDatabase&)>& body) {
  ScratchDir scratch;
  std::string report = scratch.file("report");
  int status = run_in_child([&] {
    {
      SiteDatabase site(lines, days, start);
      write_whole_file(report, site.problems.empty() ? body(site) : "problems: " + site.problems);
    }
    _exit(0);
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return read_whole_file(report);
}
