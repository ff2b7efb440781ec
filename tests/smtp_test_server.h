// A real SMTP server for the tests: Debian's aiosmtpd run by
// tests/scripts/smtp_server.py on a free port of 127.0.0.1, in its own scratch
// folder where it saves the dialogue and every message it accepts. Stopped
// when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_context.h"

class SmtpTestServer {
 public:
  // True when the server can run here (python3-aiosmtpd is installed).
  static bool available() {
    return system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
  }

  // Starts the server with the script's extra arguments ("--refuse", address;
  // "--drop-at-data") and waits until it listens.
  explicit SmtpTestServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     BRINDLE_SOURCE_DIR "/tests/scripts/smtp_server.py",
                                     folder.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 4800 && port == 0; i++) {  // up to two minutes
      std::string text = read_whole_file(folder.file("port"));
      if (!text.empty()) port = atoi(text.c_str());
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~SmtpTestServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  // "127.0.0.1:port", the value of smtp_server_hostname that reaches it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  // The commands received so far, one a line.
  std::string dialogue() const { return read_whole_file(folder.file("dialogue.txt")); }
  // The text of the n-th message accepted (from 1), "" when there is none.
  std::string message(int n) const {
    return read_whole_file(folder.file("message-" + std::to_string(n) + ".eml"));
  }
  // "from ADDRESS\n" then "to ADDRESS\n" for each recipient of the n-th message.
  std::string envelope(int n) const {
    return read_whole_file(folder.file("envelope-" + std::to_string(n) + ".txt"));
  }
  // Waits until the server has logged QUIT (it answers before it writes; up to
  // two minutes).
  std::string dialogue_after_quit() const {
    for (int i = 0; i < 6000; i++) {
      std::string text = dialogue();
      if (text.find("QUIT") != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return dialogue();
  }

  int port = 0;

 private:
  ScratchDir folder;
  pid_t pid = -1;
};

#define SKIP_WITHOUT_SMTP_SERVER()                                                   \
  do {                                                                               \
    if (!SmtpTestServer::available())                                                \
      GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps)";    \
  } while (0)
