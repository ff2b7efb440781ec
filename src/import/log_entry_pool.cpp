// log_entry_pool: making, lending and taking back the entries of an import
// run. Everything under the pool's own mutex; entries are made outside it.
#include "import/log_entry_pool.h"

#include "core/debug_output.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "import/log_entry.h"

namespace {

LogEntry* new_empty_entry(thread_struct* ctx) {
  auto* entry = new LogEntry();
  entry->reset(ctx, "");
  if (ctx->error_pending) {
    delete entry;
    PROPAGATE(ctx, nullptr);
  }
  return entry;
}

}  // namespace

LogEntryPool* create_log_entry_pool(thread_struct* ctx, int count, bool waits, bool grows) {
  auto* pool = new LogEntryPool();
  pool->waits = waits;
  pool->grows = grows;
  for (int i = 0; i < count; i++) {
    LogEntry* entry = new_empty_entry(ctx);
    if (!entry) {
      destroy_log_entry_pool(pool);
      PROPAGATE(ctx, nullptr);
    }
    pool->free_entries.push_back(entry);
    pool->created++;
  }
  return pool;
}

LogEntry* acquire_log_entry(thread_struct* ctx, LogEntryPool* pool) {
  std::unique_lock<std::mutex> hold(pool->mutex);
  for (;;) {
    if (pool->stopping) return nullptr;
    if (!pool->free_entries.empty()) {
      LogEntry* entry = pool->free_entries.back();
      pool->free_entries.pop_back();
      return entry;
    }
    if (pool->grows) {
      pool->created++;
      hold.unlock();
      LogEntry* entry = new_empty_entry(ctx);
      PROPAGATE(ctx, nullptr);
      return entry;
    }
    if (!pool->waits) return nullptr;
    pool->returned.wait(hold);
  }
}

void release_log_entry(LogEntryPool* pool, LogEntry* entry) {
  {
    std::lock_guard<std::mutex> hold(pool->mutex);
    pool->free_entries.push_back(entry);
  }
  pool->returned.notify_one();
}

void stop_log_entry_pool(LogEntryPool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->mutex);
    pool->stopping = true;
  }
  pool->returned.notify_all();
}

size_t free_log_entry_count(LogEntryPool* pool) {
  std::lock_guard<std::mutex> hold(pool->mutex);
  return pool->free_entries.size();
}

void destroy_log_entry_pool(LogEntryPool* pool) {
  if (!pool) return;
  for (LogEntry* entry : pool->free_entries) delete entry;
  delete pool;
}
