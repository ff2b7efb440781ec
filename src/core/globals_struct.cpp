// Process-wide statics with their accessors, the lifecycle of globals_struct and
// FieldModel, and the status-page store. Each static text and counter is used
// only under its lock record; all_globals under thread_counter_lock; a record's
// status_buffers under its status_lock. No file I/O and no error reports except
// the allocation failure of a status-page copy.
#include "core/globals_struct.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <iostream>

#include "database/database_field_info.h"
#include "core/errors.h"
#include "core/page_buffer.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

sstring default_config_pathname;
sstring log_analysis_info_dir;
sstring program_path;
static std::atomic<int> process_clock_seconds{0};
sstring stack_trace_intro;
sstring icon_right, icon_down, icon_check, icon_uncheck;
std::vector<globals_struct*> all_globals;
int active_request_count = 0;
int completed_request_count = 0;

LockRecord default_config_lock;
LockRecord regex_lock;
LockRecord output_lock;
LockRecord progress_lock;
LockRecord ip_cache_init_lock;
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

FieldModel::FieldModel(globals_struct* o) : owner(o) {
  work = new WorkRecord{new unsigned char[16](), 3};
}

FieldModel::~FieldModel() {
  delete[] work->block;
  delete work;
  if (database_fields)
    for (DatabaseFieldInfo* field : *database_fields) delete field;
  delete database_fields;
}

int database_field_count(globals_struct* globals) {
  if (!globals->field_model || !globals->field_model->database_fields) return 0;
  return int(globals->field_model->database_fields->size());
}

sstring format_processed_filenames(const FieldModel& model) {
  return sstring("processed_filenames \"") + model.processed_filenames + "\"\n";
}

void set_saved_state_value(FieldModel& model, thread_struct*, const sstring& key,
                           const sstring& value) {
  if (key == "processed_filenames") model.processed_filenames = value;
}

globals_struct::globals_struct(config_struct* c) : config(c) {
  for (sem_t* sem : {&free_entries_sem, &parse_queue_sem, &filter_queue_sem, &feed_queue_sem,
                     &connection_queue_sem})
    sem_init(sem, 0, 0);
  field_model = new FieldModel(this);
  pipeline_threads = new std::vector<thread_struct*>;
  module_cache = new std::map<sstring, LanguageVariableMap*>;
  form_variables = new std::map<sstring, sstring>;
  run_output_stream = &std::cout;
  reset_entry_field_indices();
  for (int& index : derived_field_indices) index = -1;
  reset_derived_field_indices();
  task_start_time = update_process_clock();
  MutexLockHolder hold(main_context, &thread_counter_lock);
  all_globals.push_back(this);
}

globals_struct::~globals_struct() {
  {
    MutexLockHolder hold(main_context, &thread_counter_lock);
    auto found = std::find(all_globals.begin(), all_globals.end(), this);
    if (found != all_globals.end()) all_globals.erase(found);
  }
  if (status_buffers) {
    for (auto& entry : *status_buffers) delete entry.second;
    delete status_buffers;
  }
  delete form_variables;
  if (module_cache) {
    for (auto& entry : *module_cache) delete entry.second;  // the cache owns its modules
    delete module_cache;
  }
  delete failed_module_map;
  delete pipeline_threads;
  if (field_model && field_model->owner == this) delete field_model;
  free_thread_handle(main_thread_handle);
  delete capture_buffer;
  delete debug_file;
  for (sem_t* sem : {&free_entries_sem, &parse_queue_sem, &filter_queue_sem, &feed_queue_sem,
                     &connection_queue_sem})
    sem_destroy(sem);
}

void globals_struct::reset_entry_field_indices() {
  for (int& index : entry_field_indices) index = -1;
}

void globals_struct::reset_derived_field_indices() {
  for (int i = 0; i < DERIVED_FIELD_INDICES_RESET; i++) derived_field_indices[i] = -1;
  derived_counters[0] = derived_counters[1] = 0;
}

void globals_struct::set_status_page_buffer(TaskId task_id, PageBuffer* buffer) {
  MutexLockHolder hold(main_context, &status_lock);
  if (!status_buffers) status_buffers = new std::map<TaskId, PageBuffer*>;
  PageBuffer*& slot = (*status_buffers)[task_id];
  delete slot;
  slot = buffer;
}

char* globals_struct::copy_status_page_buffer(thread_struct* ctx, TaskId task_id,
                                              sstring& content_type) {
  MutexLockHolder hold(ctx, &status_lock);
  if (!status_buffers) status_buffers = new std::map<TaskId, PageBuffer*>;
  PageBuffer* buffer = (*status_buffers)[task_id];
  if (!buffer) return nullptr;
  content_type = buffer->content_type;
  int size = buffer->size();
  char* copy = static_cast<char*>(SMALLOC(ctx, size + 1, "copying status page buffer"));
  PROPAGATE(ctx, nullptr);
  memcpy(copy, buffer->text(), size_t(size) + 1);
  return copy;
}
