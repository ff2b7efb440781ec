// process_record: see process_record.h.
#include "core/process_record.h"

#include <cstring>
#include <ctime>

#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

// Builds the process-wide record on the first call, once even when several threads arrive
// together, and gives narrow ways into it. Status pages, paths and the request count are reached
// under a MutexLockHolder, which unlocks on every return; the clock is a lone atomic. The graphics
// lock outlasts a call: lock_graphics takes it, a later unlock_graphics gives it back.
ProcessRecord& process_record() {
  // Never destroyed: threads may still read it while the process exits.
  static ProcessRecord* record = new ProcessRecord;
  return *record;
}

void store_status_page(thread_struct* ctx, TaskId task_id, PageBuffer* buffer,
                       const TaskRequester& owner) {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(ctx, &process.status_lock);
  StoredStatusPage& slot = process.status_pages[task_id];
  // For a new id this is null, and deleting null does nothing. buffer must not be the page already
  // stored, which is destroyed here.
  delete slot.page;
  slot.page = buffer;
  slot.owner = owner;
}

char* copy_status_page(thread_struct* ctx, TaskId task_id, sstring& content_type,
                       const TaskRequester& requester) {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(ctx, &process.status_lock);
  // Indexing adds an empty entry for an unknown id, so even this lookup changes the map and needs
  // the lock.
  const StoredStatusPage& slot = process.status_pages[task_id];
  PageBuffer* buffer = slot.page;
  if (!buffer || !requester_may_reach(requester, slot.owner)) return nullptr;
  content_type = buffer->content_type;
  int size = buffer->size();
  // Copied while status_lock is held, because store_status_page may delete the page afterwards.
  // The extra byte carries the terminator: 10 characters take 11 bytes.
  char* copy = static_cast<char*>(SMALLOC(ctx, size + 1, "copying status page buffer"));
  PROPAGATE(ctx, nullptr);
  memcpy(copy, buffer->text(), size_t(size) + 1);
  return copy;
}

int process_clock() { return process_record().clock_seconds.load(std::memory_order_relaxed); }

void set_process_clock(int seconds) {
  process_record().clock_seconds.store(seconds, std::memory_order_relaxed);
}

int update_process_clock() {
  int now = int(time(nullptr));
  set_process_clock(now);
  return now;
}

void set_log_analysis_info_dir(const sstring& path) {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(main_context, &process.log_analysis_info_lock);
  process.log_analysis_info_dir = path;
}

sstring get_log_analysis_info_dir() {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(main_context, &process.log_analysis_info_lock);
  // The default is stored, not just returned; setting an empty path brings it back at the next
  // read.
  if (process.log_analysis_info_dir.empty()) process.log_analysis_info_dir = "LogAnalysisInfo/";
  return process.log_analysis_info_dir;
}

void set_default_config_pathname(const sstring& path) {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(main_context, &process.default_config_lock);
  process.default_config_pathname = path;
}

sstring get_default_config_pathname() {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(main_context, &process.default_config_lock);
  return process.default_config_pathname;
}

// lock must be the record that guards count. There is no floor: a delta of -1 turns 2 into 1, and
// 0 into -1.
static void add_to_count(LockRecord* lock, int* count, int delta) {
  MutexLockHolder hold(main_context, lock);
  *count += delta;
}

static int read_count(LockRecord* lock, const int* count) {
  MutexLockHolder hold(main_context, lock);
  return *count;
}

void increment_active_request_count() {
  ProcessRecord& process = process_record();
  add_to_count(&process.active_request_lock, &process.active_request_count, 1);
}
void decrement_active_request_count() {
  ProcessRecord& process = process_record();
  add_to_count(&process.active_request_lock, &process.active_request_count, -1);
}
int get_active_request_count() {
  ProcessRecord& process = process_record();
  return read_count(&process.active_request_lock, &process.active_request_count);
}

// Only the outermost of nested calls takes and gives back the lock, which the
// lock analysis cannot follow.
void lock_graphics(thread_struct* ctx) NO_THREAD_SAFETY_ANALYSIS {
  // The mutex is not recursive: without this test a nested call would wait forever for a lock its
  // own context holds.
  if (ctx->globals->graphics_held) return;
  acquire_lock(ctx, &process_record().graphics_lock);
  ctx->globals->graphics_held = 1;
}

void unlock_graphics(thread_struct* ctx) NO_THREAD_SAFETY_ANALYSIS {
  // Without this test, a call that holds nothing could unlock the mutex under another context.
  if (!ctx->globals->graphics_held) return;
  release_lock(&process_record().graphics_lock);
  ctx->globals->graphics_held = 0;
}
