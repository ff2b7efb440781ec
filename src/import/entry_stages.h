// entry_stages: the road of one log entry after the reader made it: the parse
// stage (readable date/time, date range, log parsing filters), the filter
// stage (log filters and the counting rule), the final stage (database-field
// values, then the accepted-entries file) and the feed stage (the database).
// On a single-threaded run the reading thread runs the whole road; the
// pipeline threads of a multi-threaded run run one stage each. Every
// entry ends returned to the run's pool. Shares only the pool (own lock) and
// the run's counters (atomics); must not keep any entry.
#pragma once

#include <string_view>

#include <vector>

struct thread_struct;
struct LogEntry;
struct ImportRun;

// The parse stage of entry and the rest of its road: the entry is rejected
// (counted as processed, unreadable lines also as bad lines), waits for the
// lookup of its host name (single-threaded, see add_waiting_entries) or is
// handed to add_entry_to_database; otherwise it is back in the pool on
// return, also when an error is left pending.
void process_log_entry(thread_struct* ctx, ImportRun* run, LogEntry* entry);

// Single-threaded runs that look host names up: the entries waiting for a
// lookup are looked up together, then each runs the final and feed stages.
// Run when the batch is full, before the reader changes what later lines
// mean, and at the end of the data. With an error pending (or when the lookup
// fails) the entries only go back to the pool.
void add_waiting_entries(thread_struct* ctx, ImportRun* run);

// The final stage of an accepted entry (verdict FILTER_ACCEPT_PAGE_VIEW or
// FILTER_ACCEPT_HIT): final_stage, then feed_stage.
void add_entry_to_database(thread_struct* ctx, ImportRun* run, LogEntry* entry, int verdict);

// The stages one by one, for the threads of a multi-threaded run. Each returns
// true when the entry goes on to the next stage; otherwise it ended here and
// is back in the pool (rejected and counted as processed, written to the
// accepted-entries file, or failed with the error pending). None releases the
// thread's temporary texts: the caller does after each entry.
// Parse stage: log parsing filters (a collected entry keeps its verdict), a
// readable date/time, the date range. verdict: the parsing filters'.
bool parse_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry, int& verdict);
// Filter stage: the log filters (unless host names are looked up before
// filtering: then the final stage runs them, so that they run once) and the
// counting rule. verdict: the log filters'.
bool filter_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry, int& verdict);
// Final stage up to the feed: the database-field values, then the
// accepted-entries file ({ERROR_WRITE_FILE}), or the verdict stored in the
// entry for feed_stage. {ERROR_INTERNAL_MISC} when the run neither adds nor
// writes entries. On a multi-threaded run every value the feed reads is made
// here.
bool final_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry, int verdict);
// Feed stage: the run's feed adds the entry (its stored verdict); the entry
// returns to the pool and counts as accepted and processed.
void feed_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry);

// What the stages of one thread ended: the entries to return to the pool and
// the counts to add to the run's counters.
struct EntryEnds {
  std::vector<LogEntry*> entries;
  long long processed = 0;
  long long accepted = 0;
};
// From now on the entries the stages end on the calling thread, and their
// counts, go into ends instead of to the pool and the counters one by one;
// null: back to one by one.
void gather_entry_ends(EntryEnds* ends);
// Returns the gathered entries to the pool and adds the counts to the run's
// counters; ends is empty afterwards.
void hand_over_entry_ends(ImportRun* run, EntryEnds& ends);

// Whether a date/time value is one the database can count: "dd/Mon/yyyy
// hh:mm:ss" naming a real moment: one of the twelve month abbreviations, a
// day of that month (29 February in leap years only), hours 00 to 23, minutes
// 00 to 59 and seconds 00 to 60 (a leap second). Only the first
// DATE_TEXT_LENGTH characters are read. The answer for the last day is kept
// per thread: consecutive lines mostly fall on the same day.
bool is_countable_date_time(std::string_view value);
