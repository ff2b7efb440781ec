// database_feed: where an accepted log entry becomes hits in the database: its
// database fields' items (made on first sight), its bytes and visitor, a raw
// session record for page views, and its totals on every level combination of
// every cross-reference group (database/add_hits). Called by every feeding
// thread at once; each works on its own buffers (database/write_buffers), so
// no lock is taken here. Must not keep pointers into the entry.
#pragma once

#include <cstdint>

struct thread_struct;
struct LogEntry;

// Adds one accepted entry (filter_result: ACCEPT_AS_PAGE_VIEW or
// ACCEPT_AS_HIT). With store_hits off, items and relations are made but no
// totals stored. Errors stay pending ({ERROR_NO_SIZE_FIELD}, file errors).
bool add_log_entry_to_database(thread_struct* ctx, LogEntry* entry, bool store_hits, int filter_result);
// The entry's size in bytes: 0 with count_bandwidth off, or when the value is
// empty, holds anything but digits or passes 2^64 - 1 (the parse stage
// rejects such a line first). {ERROR_NO_SIZE_FIELD} (and 0) when bandwidth is
// counted and the log has no size field.
uint64_t entry_size_bytes(thread_struct* ctx, LogEntry* entry);
