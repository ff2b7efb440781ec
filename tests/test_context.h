// Shared fixtures of the tests: the process's main context and a scratch folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/debug_output.h"
#include "core/errors.h"

// The main context of the test process, made on first use.
thread_struct* test_context();

// A fresh empty folder below the system temp folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return dir; }
  std::string file(const std::string& name) const { return dir + "/" + name; }

 private:
  std::string dir;
};

// The whole content of a file ("" when missing).
std::string read_whole_file(const std::string& path);
void write_whole_file(const std::string& path, const std::string& text);
// What a shell command writes to its standard output, once it has ended.
std::string command_output(const std::string& command);

// Gives a variable a value for the scope and puts the old one back when the
// scope ends, also when a failed assertion leaves the test early.
template <typename T>
class ScopedValue {
 public:
  ScopedValue(T& variable, T value) : target(variable), saved(std::move(variable)) {
    target = std::move(value);
  }
  ~ScopedValue() { target = std::move(saved); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& target;
  T saved;
};

// Runs body in a child process and returns its wait status. What body changes
// in the process (the main context, process-wide flags) ends with the child,
// so the test process stays as it was. body ends the child itself (_exit);
// otherwise the child exits with 42.
template <typename Body>
int run_in_child(Body body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(42);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The message of ctx's pending error as a user reads it (taken: expanded with
// its parameters), or "" when none; clears the error.
std::string take_message(thread_struct* ctx);

// Parameter number (1-based) of ctx's pending error, "" when it has none.
std::string error_param(thread_struct* ctx, size_t number);
