// entry_stages: the road of one log entry after the reader made it: the parse
// stage (readable date/time, date range, log parsing filters), the filter
// stage (log filters and the counting rule) and the final stage
// (database-field values, then the accepted-entries file or the database).
// On a single-threaded run the reading thread runs the whole road. Every
// entry ends returned to the run's pool. Shares only the pool (own lock) and
// the run's counters (atomics); must not keep any entry.
#pragma once

struct thread_struct;
struct LogEntry;
struct ImportRun;

// The parse stage of entry and the rest of its road: the entry is rejected
// (counted as processed, unreadable lines also as bad lines) or handed to
// add_entry_to_database; either way it is back in the pool on return, also
// when an error is left pending.
void process_log_entry(thread_struct* ctx, ImportRun* run, LogEntry* entry);

// The final stage of an accepted entry (verdict ENTRY_ACCEPT_PAGE_VIEW or
// ENTRY_ACCEPT_HIT): makes the database-field values, then writes the line to
// the accepted-entries file when one is open (not counted), or hands the
// entry to the run's feed and counts it as accepted and processed. Returns the
// entry to the pool. {ERROR_INTERNAL_MISC} when the run neither adds nor
// writes entries.
void add_entry_to_database(thread_struct* ctx, ImportRun* run, LogEntry* entry, int verdict);

// Whether a date/time value is one the database can count: the shape
// "dd/Mon/yyyy hh:mm:ss" (digits, slashes and colons where they belong).
bool is_countable_date_time(const char* value);
