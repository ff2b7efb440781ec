// log_entry_pool: LogEntryPool, the free entries of one import run. Entries
// are taken and returned at the back; all pool state is guarded by the pool's
// mutex, and waiters sleep on its condition variable. Stopping the pool wakes
// every waiter, so a worker waiting for an entry that will never be returned
// (collected entries can hold the whole pool) ends instead of stalling.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

struct thread_struct;
struct LogEntry;

struct LogEntryPool {
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<LogEntry*> free_entries;  // guarded by mutex
  size_t created = 0;                   // guarded by mutex
  bool stopping = false;                // guarded by mutex
  bool waits = false;                   // acquire waits for a return (multi-threaded runs)
  bool grows = false;  // an empty pool makes a new entry (parsing only with filters)
};

// A pool of count entries holding empty lines; waits as acquire_log_entry
// describes. Null with the error pending when an entry cannot be made.
LogEntryPool* create_log_entry_pool(thread_struct* ctx, int count, bool waits, bool grows);
// A free entry, or null: when the pool is stopping, or when it is empty and
// does not wait (nor grow). Errors (a new entry that cannot be made) leave the
// error pending and return null.
LogEntry* acquire_log_entry(thread_struct* ctx, LogEntryPool* pool);
void release_log_entry(LogEntryPool* pool, LogEntry* entry);
// From now on acquire returns null; every waiting acquire returns at once.
void stop_log_entry_pool(LogEntryPool* pool);
// Number of entries in the pool now.
size_t free_log_entry_count(LogEntryPool* pool);
// Deletes the pool and the entries it holds; entries still out are the
// holder's.
void destroy_log_entry_pool(LogEntryPool* pool);
