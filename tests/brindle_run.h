// Runs the real brindle binary as a user would: from a folder holding a link
// named brindle to the build's program, with a fixed PATH and nothing else in
// the environment, standard output and error together in output.txt there.
// An alarm in the child stops a run that hangs so that its test fails instead
// of blocking the suite. No shared state; the caller owns the folder.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_context.h"

// The longest a run of the program may take before its alarm ends it as hung:
// a sanitizer build's run on a busy machine takes many times its time alone;
// only a hung run comes near this.
constexpr unsigned HUNG_RUN_SECONDS = 300;

// Makes folder ready for runs: the link to the program, an empty
// LogAnalysisInfo/Configs, and the named example profile (if any) copied there.
inline void prepare_run_folder(const std::string& folder, const std::string& example_profile = "") {
  std::filesystem::create_symlink(BRINDLE_BINARY, folder + "/brindle");
  std::filesystem::create_directories(folder + "/LogAnalysisInfo/Configs");
  if (!example_profile.empty())
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/" + example_profile,
                               folder + "/LogAnalysisInfo/Configs/" + example_profile);
}

// The variables that make a run a web request (engine/main's
// cgi_environment_present).
inline bool is_cgi_environment(const std::vector<std::string>& environment) {
  for (const std::string& variable : environment)
    for (const char* name : {"HTTP_HOST=", "HTTP_REFERER=", "REMOTE_HOST=", "REMOTE_USER=",
                             "QUERY_STRING=", "HTTP_COOKIE="})
      if (variable.rfind(name, 0) == 0) return true;
  return false;
}

// A CGI run of these tests has no web server in front to ask whether it
// hands out the LogAnalysisInfo folder, and such a run is refused until the
// administrator confirms from the shell that it does not: for environment a
// web request's, the folder's LogAnalysisInfo gets that confirmation. (The
// browser tests run CGI behind real web servers, which the program asks.)
inline void confirm_info_folder_not_served(const std::string& folder,
                                           const std::vector<std::string>& environment) {
  if (!is_cgi_environment(environment)) return;
  std::error_code not_a_folder;  // a test's own LogAnalysisInfo file stays as it is
  std::filesystem::create_directories(folder + "/LogAnalysisInfo", not_a_folder);
  if (!std::filesystem::is_directory(folder + "/LogAnalysisInfo")) return;
  std::string confirmation = folder + "/LogAnalysisInfo/NotServedConfirmed";
  if (!std::filesystem::exists(confirmation)) write_whole_file(confirmation, "");
}

struct BrindleRun {
  int status = -1;  // exit status; -1 when the run ended by a signal
  std::string output;
};

// Starts ./brindle args in folder (making the link when it is missing), with
// environment ("NAME=value" each) added to PATH and standard input read from
// the file input (a CGI run's POST body; none: /dev/null); its output goes to
// the file output of folder (runs at once each name their own). The caller
// waits for the child with finish_brindle. A CGI run's folder is confirmed not
// served (confirm_info_folder_not_served) unless confirm_folder is false.
inline pid_t start_brindle(const std::string& folder, std::vector<std::string> args,
                           unsigned alarm_seconds = HUNG_RUN_SECONDS,
                           std::vector<std::string> environment = {},
                           const std::string& input = "/dev/null",
                           const std::string& output = "output.txt", bool confirm_folder = true) {
  std::string link = folder + "/brindle";
  if (!std::filesystem::exists(link)) std::filesystem::create_symlink(BRINDLE_BINARY, link);
  if (confirm_folder) confirm_info_folder_not_served(folder, environment);
  args.insert(args.begin(), "./brindle");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string output_path = folder + "/" + output;
  environment.insert(environment.begin(), "PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open(input.c_str(), O_RDONLY);
    dup2(out, 1);
    dup2(out, 2);
    if (in >= 0) dup2(in, 0);
    alarm(alarm_seconds);
    if (chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

// Waits for a run start_brindle began; its exit status, -1 after a signal.
inline int finish_brindle(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs ./brindle args in folder to its end: exit status and output.
inline BrindleRun run_brindle(const std::string& folder, std::vector<std::string> args,
                              unsigned alarm_seconds = HUNG_RUN_SECONDS,
                              std::vector<std::string> environment = {},
                              const std::string& input = "/dev/null", bool confirm_folder = true) {
  BrindleRun run;
  run.status = finish_brindle(start_brindle(folder, std::move(args), alarm_seconds,
                                            std::move(environment), input, "output.txt",
                                            confirm_folder));
  run.output = read_whole_file(folder + "/output.txt");
  return run;
}

// The hits -gh t shows: the number on the first line that names hits (and
// not page views); -1 when no line does.
inline long long shown_hits(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string lower = line;
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    if (lower.find("hit") == std::string::npos || lower.find("page view") != std::string::npos)
      continue;
    size_t digit = lower.find_first_of("0123456789");
    if (digit == std::string::npos) continue;
    std::string number;
    for (size_t i = digit; i < lower.size() && (isdigit(lower[i]) || lower[i] == ','); i++)
      if (lower[i] != ',') number += lower[i];
    return atoll(number.c_str());
  }
  return -1;
}

// Writes a deterministic Apache combined log of lines lines to path
// (scripts/make_sample_log.py); false when the script fails.
inline bool make_sample_log(const std::string& path, int lines, int seed) {
  std::string command = std::string("python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py") +
                        " --lines " + std::to_string(lines) + " --seed " + std::to_string(seed) +
                        " -o '" + path + "'";
  return system(command.c_str()) == 0;
}
