// log_entry_pool: LogEntryPool, the free entries of one import run. Entries
// are taken and returned at the back, one at a time or a batch under one
// lock; the state of a pool that threads share is guarded by the pool's
// mutex, and waiters sleep on its condition variable (a single-threaded run's
// pool is reached by its one thread only, and takes an entry and gives it
// back without either). Entries lent to the collected-entries table are
// counted apart: the reader always finds its share of the pool, however many
// entries the table holds, so a table that holds the whole pool cannot stall
// a run. Stopping the pool wakes every waiter.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

struct thread_struct;
struct LogEntry;

struct LogEntryPool {
  std::mutex mutex;
  std::condition_variable returned;
  // The next three and stopping: guarded by mutex when the pool is shared.
  std::vector<LogEntry*> free_entries;
  size_t created = 0;    // entries made, free or lent
  size_t collected = 0;  // lent to the collected-entries table
  size_t size = 0;       // the entries the pool keeps for the import itself
  bool stopping = false;
  // Threads share the pool (multi-threaded runs): its state is locked, and
  // acquire waits for a return.
  bool shared = false;
  bool grows = false;  // an empty pool makes a new entry (parsing only with filters)
};

// A pool of count entries holding empty lines, made as they are first asked
// for; shared by threads, or used by one thread alone (every call below from
// that thread). Never fails: an entry that cannot be made fails the acquire
// that asks for it.
LogEntryPool* create_log_entry_pool(thread_struct* ctx, int count, bool shared, bool grows);
// A free entry, or null: when the pool is stopping, or when it is empty and
// not shared (nor growing); an empty shared pool waits for a return. An empty
// pool makes a new entry when it grows, or when the collected entries hold
// part of its size. Errors (a new entry that cannot be made) leave the error
// pending and return null.
LogEntry* acquire_log_entry(thread_struct* ctx, LogEntryPool* pool);
// Up to most free entries appended to out under one lock, at least one
// (waiting as acquire_log_entry does, or making up to most of those the pool
// has yet to make); 0 as acquire_log_entry returns null.
size_t acquire_log_entries(thread_struct* ctx, LogEntryPool* pool, size_t most,
                           std::vector<LogEntry*>& out);
void release_log_entry(LogEntryPool* pool, LogEntry* entry);
// Returns every entry of entries and empties it.
void release_log_entries(LogEntryPool* pool, std::vector<LogEntry*>& entries);
// An entry for the collected-entries table: a free one, else a new one; never
// waits. Counted as lent until end_log_entry_loan. Null with the error
// pending when a new entry cannot be made.
LogEntry* lend_log_entry(thread_struct* ctx, LogEntryPool* pool);
// The table gave the entry up (handed on or dropped); it is an ordinary entry
// of the pool again, to be released when its road ends.
void end_log_entry_loan(LogEntryPool* pool);
// From now on acquire returns null; every waiting acquire returns at once.
void stop_log_entry_pool(LogEntryPool* pool);
// Number of entries an acquire takes now without waiting: the free ones and
// those the pool has yet to make.
size_t free_log_entry_count(LogEntryPool* pool);
// Deletes the pool and the entries it holds; entries still out are the
// holder's.
void destroy_log_entry_pool(LogEntryPool* pool);
