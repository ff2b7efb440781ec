// Shared fixtures of the tests: the process's main context and a scratch folder.
#pragma once

#include <string>

#include "core/globals_struct.h"
#include "core/output.h"
#include "core/thread_struct.h"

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
