// log_entry_pool: making, lending and taking back the entries of an import
// run. Everything under the pool's own mutex when threads share the pool;
// entries are made outside it.
#include "import/log_entry_pool.h"

#include <algorithm>

#include "core/debug_output.h"
#include "core/errors.h"
#include "import/log_entry.h"

namespace {

// The pool's lock, held when threads share the pool. A single-threaded run's
// pool goes without: a lock and a wake-up per entry cost that run about 200
// instructions a line (inlined for the same reason).
[[gnu::always_inline]] inline std::unique_lock<std::mutex> lock_pool(LogEntryPool* pool) {
  std::unique_lock<std::mutex> hold(pool->mutex, std::defer_lock);
  if (pool->shared) hold.lock();
  return hold;
}

void unlock_pool(std::unique_lock<std::mutex>& hold) {
  if (hold.owns_lock()) hold.unlock();
}

void relock_pool(LogEntryPool* pool, std::unique_lock<std::mutex>& hold) {
  if (pool->shared) hold.lock();
}

LogEntry* new_empty_entry(thread_struct* ctx) {
  auto* entry = new LogEntry();
  entry->reset(ctx, "");
  if (error_is_pending(ctx)) {
    delete entry;
    PROPAGATE(ctx, nullptr);
  }
  return entry;
}

// Whether an empty pool makes a new entry rather than waiting: always when it
// grows, and while the entries lent to the collected-entries table leave the
// import less than its share.
bool makes_new_entry(const LogEntryPool* pool) {
  return pool->grows || pool->created - pool->collected < pool->size;
}

// The entries the pool has yet to make before it holds its size for the
// import (the mutex held).
size_t makeable(const LogEntryPool* pool) {
  size_t kept = pool->created - pool->collected;
  return kept < pool->size ? pool->size - kept : 0;
}

// A new entry counted as the pool's; the caller holds hold (lock_pool),
// which is released.
LogEntry* make_entry_unlocked(thread_struct* ctx, LogEntryPool* pool,
                              std::unique_lock<std::mutex>& hold) {
  pool->created++;
  unlock_pool(hold);
  LogEntry* entry = new_empty_entry(ctx);
  if (!entry) {
    std::unique_lock<std::mutex> again = lock_pool(pool);
    pool->created--;
  }
  PROPAGATE(ctx, nullptr);
  return entry;
}

}  // namespace

LogEntryPool* create_log_entry_pool(thread_struct*, int count, bool shared, bool grows) {
  // The entries are made as the import first asks for them: a short log
  // never pays for the thousands a long one keeps on the road.
  auto* pool = new LogEntryPool();
  pool->shared = shared;
  pool->grows = grows;
  pool->size = count > 0 ? size_t(count) : 0;
  return pool;
}

LogEntry* acquire_log_entry(thread_struct* ctx, LogEntryPool* pool) {
  std::unique_lock<std::mutex> hold = lock_pool(pool);
  for (;;) {
    if (pool->stopping) return nullptr;
    if (!pool->free_entries.empty()) {
      LogEntry* entry = pool->free_entries.back();
      pool->free_entries.pop_back();
      return entry;
    }
    if (makes_new_entry(pool)) return make_entry_unlocked(ctx, pool, hold);
    if (!pool->shared) return nullptr;
    pool->returned.wait(hold);
  }
}

size_t acquire_log_entries(thread_struct* ctx, LogEntryPool* pool, size_t most,
                           std::vector<LogEntry*>& out) {
  std::unique_lock<std::mutex> hold = lock_pool(pool);
  for (;;) {
    if (pool->stopping) return 0;
    if (!pool->free_entries.empty()) {
      size_t count = std::min(most, pool->free_entries.size());
      out.insert(out.end(), pool->free_entries.end() - long(count), pool->free_entries.end());
      pool->free_entries.resize(pool->free_entries.size() - count);
      return count;
    }
    if (makes_new_entry(pool)) {
      // As many as the pool still has to make, up to most, made outside
      // the lock; after a failure the ones made are free entries.
      size_t count = std::max<size_t>(1, std::min(most, makeable(pool)));
      pool->created += count;
      unlock_pool(hold);
      size_t first = out.size();
      for (size_t made = 0; made < count && !error_is_pending(ctx); made++)
        if (LogEntry* entry = new_empty_entry(ctx)) out.push_back(entry);
      if (!error_is_pending(ctx)) return count;
      relock_pool(pool, hold);
      pool->created -= count - (out.size() - first);
      pool->free_entries.insert(pool->free_entries.end(), out.begin() + long(first), out.end());
      out.resize(first);
      PROPAGATE(ctx, 0);
    }
    if (!pool->shared) return 0;
    pool->returned.wait(hold);
  }
}

void release_log_entry(LogEntryPool* pool, LogEntry* entry) {
  if (!pool->shared) {
    pool->free_entries.push_back(entry);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(pool->mutex);
    pool->free_entries.push_back(entry);
  }
  pool->returned.notify_one();
}

void release_log_entries(LogEntryPool* pool, std::vector<LogEntry*>& entries) {
  if (entries.empty()) return;
  {
    std::unique_lock<std::mutex> hold = lock_pool(pool);
    pool->free_entries.insert(pool->free_entries.end(), entries.begin(), entries.end());
  }
  entries.clear();
  if (pool->shared) pool->returned.notify_all();
}

LogEntry* lend_log_entry(thread_struct* ctx, LogEntryPool* pool) {
  std::unique_lock<std::mutex> hold = lock_pool(pool);
  pool->collected++;
  if (!pool->free_entries.empty()) {
    LogEntry* entry = pool->free_entries.back();
    pool->free_entries.pop_back();
    return entry;
  }
  LogEntry* entry = make_entry_unlocked(ctx, pool, hold);
  if (!entry) {
    std::unique_lock<std::mutex> again = lock_pool(pool);
    pool->collected--;
  }
  PROPAGATE(ctx, nullptr);
  return entry;
}

void end_log_entry_loan(LogEntryPool* pool) {
  std::unique_lock<std::mutex> hold = lock_pool(pool);
  if (pool->collected > 0) pool->collected--;
}

void stop_log_entry_pool(LogEntryPool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->mutex);
    pool->stopping = true;
  }
  pool->returned.notify_all();
}

size_t free_log_entry_count(LogEntryPool* pool) {
  std::unique_lock<std::mutex> hold = lock_pool(pool);
  return pool->free_entries.size() + makeable(pool);
}

void destroy_log_entry_pool(LogEntryPool* pool) {
  if (!pool) return;
  for (LogEntry* entry : pool->free_entries) delete entry;
  delete pool;
}
