// Process-wide statics with their accessors and the lifecycle of globals_struct
// (with the installed record handlers). Each static text and counter is used
// only under its lock record; all_globals under thread_counter_lock. No file
// I/O and no error reports.
#include "core/globals_struct.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "core/errors.h"
#include "core/page_buffer.h"
#include "core/thread_struct.h"

sstring default_config_pathname;
sstring log_analysis_info_dir;
sstring program_path;
sstring invocation_directory;
static std::atomic<int> process_clock_seconds{0};
sstring icon_right, icon_down, icon_check, icon_uncheck;
std::vector<globals_struct*> all_globals;
int active_request_count = 0;
int completed_request_count = 0;

LockRecord default_config_lock;
LockRecord regex_lock;
LockRecord output_lock;
LockRecord progress_lock;
LockRecord language_load_lock;
LockRecord active_request_lock;
LockRecord completed_request_lock;
LockRecord log_analysis_info_lock;
LockRecord graphics_lock;

int process_clock() { return process_clock_seconds.load(std::memory_order_relaxed); }

void set_process_clock(int seconds) {
  process_clock_seconds.store(seconds, std::memory_order_relaxed);
}

int update_process_clock() {
  int now = int(time(nullptr));
  set_process_clock(now);
  return now;
}

void set_log_analysis_info_dir(const sstring& path) {
  MutexLockHolder hold(main_context, &log_analysis_info_lock);
  log_analysis_info_dir = path;
}

sstring get_log_analysis_info_dir() {
  MutexLockHolder hold(main_context, &log_analysis_info_lock);
  if (log_analysis_info_dir.empty()) log_analysis_info_dir = "LogAnalysisInfo/";
  return log_analysis_info_dir;
}

void set_default_config_pathname(const sstring& path) {
  MutexLockHolder hold(main_context, &default_config_lock);
  default_config_pathname = path;
}

sstring get_default_config_pathname() {
  MutexLockHolder hold(main_context, &default_config_lock);
  return default_config_pathname;
}

static void add_to_count(LockRecord* lock, int* count, int delta) {
  MutexLockHolder hold(main_context, lock);
  *count += delta;
}

static int read_count(LockRecord* lock, const int* count) {
  MutexLockHolder hold(main_context, lock);
  return *count;
}

void increment_active_request_count() { add_to_count(&active_request_lock, &active_request_count, 1); }
void decrement_active_request_count() { add_to_count(&active_request_lock, &active_request_count, -1); }
int get_active_request_count() { return read_count(&active_request_lock, &active_request_count); }
void increment_completed_request_count() {
  add_to_count(&completed_request_lock, &completed_request_count, 1);
}
void decrement_completed_request_count() {
  add_to_count(&completed_request_lock, &completed_request_count, -1);
}
int get_completed_request_count() {
  return read_count(&completed_request_lock, &completed_request_count);
}

namespace {
FormValueReader form_value_reader = nullptr;
}  // namespace

void install_form_value_reader(FormValueReader reader) { form_value_reader = reader; }
FormValueReader installed_form_value_reader() { return form_value_reader; }

sstring get_cgi_parameter(thread_struct* ctx, const char* name) {
  const sstring* value = form_value_reader ? form_value_reader(ctx->globals, name) : nullptr;
  return value ? *value : sstring();
}

const char* script_name(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  if (globals->cached_script_name.empty()) {
    globals->cached_script_name = globals->program_name;
    if (globals->web_server_mode) globals->cached_script_name.replace_all(ctx, ".exe", "");
    PROPAGATE(ctx, empty_text);
  }
  return globals->cached_script_name.c_str();
}

namespace {

constexpr int MAX_GLOBALS_RECORD_HANDLERS = 16;
GlobalsRecordHandlers record_handlers[MAX_GLOBALS_RECORD_HANDLERS];
int record_handler_count = 0;

}  // namespace

void install_globals_record_handlers(const GlobalsRecordHandlers& handlers) {
  for (int i = 0; i < record_handler_count; i++)
    if (record_handlers[i].make == handlers.make && record_handlers[i].release == handlers.release)
      return;
  if (record_handler_count == MAX_GLOBALS_RECORD_HANDLERS) abort();  // a start-up fault
  record_handlers[record_handler_count++] = handlers;
}

void lock_graphics(thread_struct* ctx) {
  if (ctx->globals->graphics_held) return;
  acquire_lock(ctx, &graphics_lock);
  ctx->globals->graphics_held = 1;
}

void unlock_graphics(thread_struct* ctx) {
  if (!ctx->globals->graphics_held) return;
  release_lock(&graphics_lock);
  ctx->globals->graphics_held = 0;
}

globals_struct::globals_struct(config_struct* c) : config(c) {
  pipeline_threads = new std::vector<thread_struct*>;
  run_output_stream = &std::cout;
  task_start_time = update_process_clock();
  for (int i = 0; i < record_handler_count; i++)
    if (record_handlers[i].make) record_handlers[i].make(this);
  MutexLockHolder hold(main_context, &thread_counter_lock);
  all_globals.push_back(this);
}

globals_struct::~globals_struct() {
  {
    MutexLockHolder hold(main_context, &thread_counter_lock);
    auto found = std::find(all_globals.begin(), all_globals.end(), this);
    if (found != all_globals.end()) all_globals.erase(found);
  }
  for (int i = record_handler_count - 1; i >= 0; i--)
    if (record_handlers[i].release) record_handlers[i].release(this);
  delete pipeline_threads;
  delete capture_buffer;
}

