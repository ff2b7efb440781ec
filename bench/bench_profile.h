// A profile for a benchmark: its configuration, globals record and main
// context, made once with the engine's start-up records installed and kept
// for the whole run (benchmarks never free it).
#pragma once

#include <string>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "engine/engine_records.h"

struct BenchProfile {
  config_struct config;
  globals_struct* globals = nullptr;
  thread_struct* ctx = nullptr;
  std::string folder;
};

inline BenchProfile* make_bench_profile() {
  install_engine_records();
  auto* made = new BenchProfile;
  made->globals = new globals_struct(&made->config);
  made->ctx = new thread_struct(made->globals, &made->config);
  return made;
}
