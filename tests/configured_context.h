// A unit of work of its own for tests that need options: a configuration record
// with its globals record and thread context, plus a scratch LogAnalysisInfo
// folder that replaces the process-wide one while the object lives.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "test_context.h"

struct globals_struct;

class ConfiguredContext {
 public:
  ConfiguredContext();
  ~ConfiguredContext();
  ConfiguredContext(const ConfiguredContext&) = delete;
  ConfiguredContext& operator=(const ConfiguredContext&) = delete;

  thread_struct* ctx() { return context.get(); }
  // Path inside the scratch LogAnalysisInfo folder.
  std::string path(const std::string& name) const { return scratch.file(name); }

  config_struct config;

 private:
  std::unique_ptr<globals_struct> own_globals;

 public:
  globals_struct& globals;

 private:
  std::unique_ptr<thread_struct> context;
  ScratchDir scratch;
  sstring saved_info_dir;
};

// The raised text of ctx's pending error, or "" when none; clears the error.
std::string take_raised(thread_struct* ctx);

// Standard output (or the stream given) captured while it lives (thread
// streams write there).
class CapturedStdout {
 public:
  explicit CapturedStdout(std::ostream& stream = std::cout)
      : stream(stream), saved(stream.rdbuf(captured.rdbuf())) {}
  ~CapturedStdout() { stream.rdbuf(saved); }
  std::string text() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::ostream& stream;
  std::streambuf* saved;
};

// The main context working for a ConfiguredContext's configuration and folder.
class MainContextRun : public ConfiguredContext {
 public:
  MainContextRun();
  ~MainContextRun();
  thread_struct* main;

 private:
  config_struct* saved_config;
};
