// collected_entries: the process-wide table of entries built from several log
// lines that share a key, filled by the collecting filter statements and
// emptied when a statement hands an entry on or the data ends. Entries come
// from the import run's pool and go back to it. Every table operation is
// atomic under the table's mutex; handing an entry on happens outside it.
#pragma once

#include <cstddef>
#include <string_view>

struct thread_struct;
struct LogEntry;
struct LogEntryPool;

// What an entry handed on goes through: the rest of the import road of the
// run (which returns the entry to the pool).
using CollectedEntryHandOn = void (*)(thread_struct* ctx, void* run, LogEntry* entry);

// The import run that collects from now on: its pool and its road.
void begin_collecting_entries(LogEntryPool* pool, CollectedEntryHandOn hand_on, void* run);
// End of data: every entry still collected goes back to the pool (none is
// left waiting for a line that will never come) and the run is forgotten.
// Returns how many were left.
size_t end_collecting_entries(thread_struct* ctx);

// Sets slot of the entry collected under key, taking a fresh entry (an empty
// line) when the key has none. {ERROR_INTERNAL_MISC} outside a run and for
// a slot outside the log fields.
void collect_field(thread_struct* ctx, std::string_view key, int slot, std::string_view value);
// The entry collected under key, or null; with remove the key is erased and
// the entry marked collected (it is then the caller's).
LogEntry* find_collected_entry(std::string_view key, bool remove);
// Takes the key's entry, presets its verdict to accept as a hit and hands it
// on; false when the key has none.
bool accept_collected_entry(thread_struct* ctx, std::string_view key);
