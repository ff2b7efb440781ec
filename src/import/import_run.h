// import_run: ImportRun, what one run of the import shares between its line
// reader and its entry stages: the entry pool, the run's flags, the
// accepted-entries file, the hand-off of accepted entries to the database, and
// the record of bad lines (counted; the first few kept with their line number
// and reason). The counters of entries and bytes live in the globals record as
// atomics; the kept bad lines are guarded by bad_lines_mutex. Nothing here
// touches the database itself.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/sstring.h"
#include "filters/log_filter.h"  // the verdicts: FILTER_ACCEPT_PAGE_VIEW ...

struct thread_struct;
struct globals_struct;
struct LogEntry;
struct LogEntryPool;
struct ImportPipeline;
struct HostNaming;
struct LogScanRecord;


// Bad lines whose number and reason are kept; the rest are only counted.
constexpr int KEPT_BAD_LINES = 10;
// The first lines of the data kept as read, and how much of each: the report
// of a run that accepts nothing shows its first rejected line and names the
// format that would read it.
constexpr int KEPT_FIRST_LINES = 10;
constexpr size_t KEPT_FIRST_LINE_BYTES = 300;
// Longest log line the reader assembles. A longer line is rejected whole as a
// bad line: a log line of a megabyte is damage, not data, and the reader's
// buffer must not grow without bound on hostile input.
constexpr long long DEFAULT_MAX_LOG_LINE_LENGTH = 1 << 20;

struct BadLine {
  long long line_number = 0;  // in the data read, from 1
  sstring reason;
};

// Adds an accepted entry's hits to the database (the verdict says page view or
// hit). Errors leave the error pending.
using EntryFeed = void (*)(thread_struct* ctx, LogEntry* entry, int store_hits, int verdict);

struct ImportRun {
  globals_struct* globals = nullptr;  // holds the counters
  LogEntryPool* pool = nullptr;       // not owned
  int add_to_database = 1;
  int sample_mode = 0;
  int update_mode = 0;
  int multi_threaded = 0;
  int feed_on_another_thread = 0;  // the final stage and the feed run on different threads
  // Single-threaded into a database: the reader takes a database writer step
  // after each block, so that buffer files are merged as the run goes on.
  int steps_database_writer = 0;
  ImportPipeline* pipeline = nullptr;  // the threads of a multi-threaded run; not owned
  int date_range_in_force = 0;  // reject_entries_before or _after differs from its default
  FILE* accepted_entries_file = nullptr;  // owned by read_log_data
  EntryFeed feed = nullptr;               // null: accepted entries are only counted
  HostNaming* hosts = nullptr;            // host names of IP numbers; owned by read_log_data
  LogScanRecord* scan = nullptr;          // a scan's record (the globals'); not owned
  long long max_line_length = DEFAULT_MAX_LOG_LINE_LENGTH;
  // Written by the reader for every line: on a cache line of its own, so that
  // the stages' reads of the fields above, on every line and on every worker,
  // do not miss each time the reader counts a line.
  alignas(64) long long lines_read = 0;  // every line of the data, whatever it turned out to be
  // The names of the logs read so far, in order, added by the reader; the
  // entries point at them (a deque moves none of them as it grows).
  std::deque<std::string> log_names;

  // Written by the reader thread only, read once the run's threads ended.
  std::vector<std::string> first_lines;  // lines 1 to KEPT_FIRST_LINES, cut
  // Where each log's lines begin in the numbering of the data read: the
  // number of its first line read, the lines before it that an update
  // skipped as processed, and its name (a text of log_names).
  struct LogStart {
    long long first_read;
    long long lines_skipped;
    const char* name;
  };
  std::vector<LogStart> log_starts;
  long long first_entry_line = 0;        // the first line taken as an entry; 0: none

  std::atomic<long long> bad_line_count{0};
  // Entries the log filters accepted, for sampling after the filters.
  std::atomic<long long> filtered_entries{0};
  std::mutex bad_lines_mutex;
  // The KEPT_BAD_LINES of lowest line number, in line order (threads may
  // find them in any order); guarded by bad_lines_mutex.
  std::vector<BadLine> bad_lines;
};

// The run's entry counters (atomics of the globals record).
void count_entry_processed(ImportRun* run);
void count_entry_accepted(ImportRun* run);

// Counts a bad line and keeps it when it is among the KEPT_BAD_LINES of
// lowest line number so far; with the log-parsing debug category on, writes
// it at once.
void record_bad_line(thread_struct* ctx, ImportRun* run, long long line_number,
                     const char* reason);

// "N lines could not be read (line 12: reason; ...)." with the kept lines, or
// "" when every line was readable. Plain text; the reasons are literal.
sstring bad_lines_summary(ImportRun* run);
