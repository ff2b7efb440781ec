// Shared state: the process-wide statics with their lock records, and
// globals_struct, the state of one unit of work (the main run, a web request, the
// periodic thread, a resident configuration). Members shared between threads name
// the lock record that guards them.
#pragma once

#include <ctime>
#include <map>
#include <ostream>
#include <vector>

#include "language_module.h"
#include "pithreads.h"
#include "record_ids.h"
#include "sstring.h"

struct config_struct;
struct thread_struct;
class PageBuffer;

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

  // Request and response state of this unit of work (cgi_util, cgi_post_query).
  std::map<sstring, sstring> form_parameters;
  int posted_parameter_count = 0;
  int web_request = 0;        // the unit of work answers a browser
  int web_server_mode = 0;    // output goes to the request's connection
  int header_switch = 1;      // response headers may be written
  int header_sent = 0;
  PageBuffer* redirect_buffer = nullptr;  // not owned; output goes here while set
  int response_ended = 0;
  int pages_ended = 0;
  int server_push = 0;        // old Netscape: pages are parts of one multipart response
  int push_header_pending = 1;
  int msie_browser = 0;
  sstring request_method;
  sstring user_agent;
  sstring program_name;
  std::ostream* run_output = nullptr;

  // Progress of this task (progress_bar). Written by the task's threads under
  // progress_lock; the counters are also bumped by the import pipeline.
  unsigned long task_id = random_record_id();  // status-page key, never an address
  sstring progress_label;
  sstring progress_sublabel;
  sstring progress_previous_label;
  double progress_value = 0;
  double progress_maximum = 0;
  int task_start_time = int(time(nullptr));
  int step_start_time = 0;
  int last_progress_display_time = 0;
  int log_entries_processed = 0;
  int log_entries_accepted = 0;
  double log_bytes_processed = 0;
  int dns_lookups_attempted = 0;
  int dns_lookups_succeeded_network = 0;
  int dns_lookups_succeeded_cache = 0;
  int dns_lookups_failed = 0;
  int dns_lookups_timed_out = 0;
  int speed_snapshot_elapsed = 0;
  int speed_snapshot_entries = 0;
  double speed_snapshot_bytes = 0;
  int progress_thread_mode = 0;
  thread_struct* progress_thread_context = nullptr;
  PageBuffer* status_page_buffer = nullptr;  // owned until handed to the store
  int status_page_written = 0;
  int refreshing_page_sent = 0;
  int inline_progress_started = 0;
  sstring browser_name;
  double browser_version = 0;
  sstring browser_os;
  int old_netscape_bug = 0;
  int view_output_active = 0;
  int build_database = 0;
  int pinned = 1;  // cleared for a configuration that is not resident

  // Clean-up (cleanup).
  int last_temp_cleanup = 0;  // when this record last cleaned the temporary folders
};

// Every live globals_struct, in construction order.
extern std::vector<globals_struct*> all_globals;
