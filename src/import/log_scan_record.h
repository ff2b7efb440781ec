// log_scan_record: LogScanRecord, what a scan of a profile's log source finds
// for the database information page: the run's counts and, for each database
// field, the deepest hierarchy its values reached and the first value that
// reached it. The caller makes the record and attaches it to the globals
// (scan_record) before it runs read_log_data without adding to the database;
// the run's final stage fills the depths (under the record's mutex: with
// threads the final stage runs on several workers) and the run's end the
// counts.
#pragma once

#include <mutex>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct LogEntry;

struct LogScanRecord {
  long long entries = 0;   // entries processed
  double bytes = 0;        // bytes read
  long long accepted = 0;  // entries accepted
  std::mutex mutex;        // guards the two lists while the run goes on
  std::vector<int> maximum_depth;       // one per database field
  std::vector<sstring> deepest_value;   // one per database field
};

// Empties the depths: one 0 and one empty value per database field of ctx.
void start_log_scan(thread_struct* ctx, LogScanRecord* record);
// Records the depths of entry's database-field values (each value's number of
// hierarchy levels). Errors (a field's walk) leave the error pending.
void scan_entry_depths(thread_struct* ctx, LogScanRecord* record, LogEntry* entry);
