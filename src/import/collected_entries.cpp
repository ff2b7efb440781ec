// collected_entries: the table (key -> LogEntry) under table_mutex, and the
// run it serves (pool and road), set by begin/end_collecting_entries while no
// filtering thread runs.
#include "import/collected_entries.h"

#include <map>
#include <mutex>
#include <string>

#include "core/errors.h"
#include "filters/log_filter.h"
#include "import/log_entry.h"
#include "import/log_entry_pool.h"

namespace {

std::mutex table_mutex;
std::map<std::string, LogEntry*, std::less<>> table;  // guarded by table_mutex
LogEntryPool* run_pool = nullptr;
CollectedEntryHandOn run_hand_on = nullptr;
void* run_record = nullptr;

// An entry lent by the pool (a free one, or a new one when none is free: the
// collected entries may hold all of it), set to an empty line.
LogEntry* fresh_entry(thread_struct* ctx) {
  LogEntry* entry = lend_log_entry(ctx, run_pool);
  PROPAGATE(ctx, nullptr);
  entry->reset(ctx, "");
  if (error_is_pending(ctx)) {
    end_log_entry_loan(run_pool);
    release_log_entry(run_pool, entry);
    PROPAGATE(ctx, nullptr);
  }
  return entry;
}

}  // namespace

void begin_collecting_entries(LogEntryPool* pool, CollectedEntryHandOn hand_on, void* run) {
  std::lock_guard<std::mutex> hold(table_mutex);
  run_pool = pool;
  run_hand_on = hand_on;
  run_record = run;
}

size_t end_collecting_entries(thread_struct*) {
  std::lock_guard<std::mutex> hold(table_mutex);
  size_t left = table.size();
  for (auto& [key, entry] : table) {
    if (!run_pool) {
      delete entry;
      continue;
    }
    end_log_entry_loan(run_pool);
    release_log_entry(run_pool, entry);
  }
  table.clear();
  run_pool = nullptr;
  run_hand_on = nullptr;
  run_record = nullptr;
  return left;
}

void collect_field(thread_struct* ctx, std::string_view key, int slot, std::string_view value) {
  std::lock_guard<std::mutex> hold(table_mutex);
  if (!run_pool) {
    RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}", "collecting entries: no import is running");
    return;
  }
  auto found = table.find(key);
  LogEntry* entry;
  if (found != table.end()) {
    entry = found->second;
  } else {
    entry = fresh_entry(ctx);
    PROPAGATE(ctx);
    table.emplace(std::string(key), entry);
  }
  entry->ensure_field_slots(ctx, slot);
  PROPAGATE(ctx);
  entry->set_field_value_checked(ctx, slot, value);
  PROPAGATE(ctx);
  // A piece of a raw log line: normalised on first read, as a token is.
  entry->slots[slot].normalised = 0;
}

LogEntry* find_collected_entry(std::string_view key, bool remove) {
  std::lock_guard<std::mutex> hold(table_mutex);
  auto found = table.find(key);
  if (found == table.end()) return nullptr;
  LogEntry* entry = found->second;
  if (remove) {
    table.erase(found);
    entry->collected = 1;
    if (run_pool) end_log_entry_loan(run_pool);
  }
  return entry;
}

bool accept_collected_entry(thread_struct* ctx, std::string_view key) {
  CollectedEntryHandOn hand_on;
  void* run;
  LogEntryPool* pool;
  {
    std::lock_guard<std::mutex> hold(table_mutex);
    hand_on = run_hand_on;
    run = run_record;
    pool = run_pool;
  }
  LogEntry* entry = find_collected_entry(key, true);
  if (!entry) return false;
  entry->filter_verdict = FILTER_ACCEPT_HIT;
  if (!hand_on) {  // a run that collects but hands nothing on
    if (pool) release_log_entry(pool, entry);
    else delete entry;
    RAISE_INTERNAL_ERROR(ctx);
    return true;
  }
  hand_on(ctx, run, entry);
  return true;
}
