// run_log_filters: the import pipeline's door to the filter lists: runs the
// profile's log filters or log parsing filters on one LogEntry and gives the
// verdict. Shows the entry to the filters layer through a constant table of
// operations (no start-up installation). No state of its own; the entry is the
// calling thread's, the compiled filters are shared read-only.
#pragma once

struct thread_struct;
struct LogEntry;

// Compiles both filter lists of ctx's profile (log filters first). Run once
// before the filtering threads start: compiling may add log fields. The first
// error stays pending.
bool prepare_log_filters(thread_struct* ctx);

// Walks the log filters (parsing false) or the log parsing filters on entry:
// -99 accept as a page view, -98 accept as a hit, -97 reject. When no filter
// decides: reject for the parsing filters of a profile that parses only with
// filters, else accept as a page view. The verdict is also stored in
// entry->filter_verdict. On any error (a filter that does not compile, a bad
// regular expression, a goto loop past its bound) -97 with the error pending.
int run_log_filters(thread_struct* ctx, LogEntry* entry, bool parsing);
