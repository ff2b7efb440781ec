// Shared state: the process-wide statics with their lock records, and
// globals_struct, the state of one unit of work (the main run, a web request, the
// periodic thread, a resident configuration). Members shared between threads name
// the lock record that guards them.
#pragma once

#include <vector>

#include "language_module.h"
#include "pithreads.h"
#include "sstring.h"

struct config_struct;
struct thread_struct;

// Process-wide statics.
extern sstring default_config_pathname;          // guarded by default_config_lock
extern sstring log_analysis_info_dir;            // ends in "/"; guarded by log_analysis_info_lock
extern sstring program_path;
extern int process_clock;
extern sstring stack_trace_intro;
extern sstring stack_trace_error_occurred_at;    // begins every error trace

extern LockRecord default_config_lock;
extern LockRecord regex_lock;
extern LockRecord output_lock;
extern LockRecord progress_lock;
extern LockRecord ip_cache_init_lock;
extern LockRecord language_load_lock;
extern LockRecord active_request_lock;
extern LockRecord completed_request_lock;
extern LockRecord log_analysis_info_lock;
extern LockRecord graphics_lock;

struct globals_struct {
  explicit globals_struct(config_struct* config);
  ~globals_struct();
  globals_struct(const globals_struct&) = delete;
  globals_struct& operator=(const globals_struct&) = delete;

  config_struct* config = nullptr;
  thread_struct* waiting_context = nullptr;  // receives the errors of pipeline threads
  LockRecord pipeline_lock;
  sstring handed_on_error_message;           // guarded by pipeline_lock
  void* memory_reserve = nullptr;            // main run only

  // Local language variables of this unit of work (PARAM1 ..., page values).
  LanguageVariableMap local_variables;
};

// Every live globals_struct, in construction order.
extern std::vector<globals_struct*> all_globals;
