// hit_queries: the totals of the log entries a report page selects
// (count_hits), answered from the segment files of the first cross-reference
// group holding every restricted field: one key lookup per combination of the
// allowed items, through a two-generation read cache per group. A query holds
// its group's shared lock (FieldModel::group_locks) while it reads; the caches,
// segment readers and visitor-list readers belong to the calling thread
// context (no lock) and are dropped when the model's segments_generation
// moves. Never writes a database file.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "database/xref_table.h"

struct thread_struct;
struct FieldModel;
class PageDescriptor;

// The totals of the entries matching page's field limits, counting only the
// totals whose option (count_hits, count_page_views, count_bandwidth,
// count_visitors) is on. A page restricting fields that no group holds
// together, or a limit that allows no item, gives zeros. Several combinations
// count the distinct visitors of all of them together. Requires the profile's
// database to be initialised ({ERROR_INTERNAL_MISC} otherwise); read errors of
// the segment files stay pending (zeros returned).
XrefTotals count_hits(thread_struct* ctx, PageDescriptor* page);

// Broadens the field's limit of page to its nearest common super-item, again
// and again, until the page's totals grow (more hits or more bytes): 1 then,
// with the limit left at the broader items; 0 when the limit no longer
// restricts the field (its whole-database root). Errors as count_hits; 0 with
// the error pending.
int broaden_until_totals_change(thread_struct* ctx, PageDescriptor* page, int field);

// The group a query on page reads: the first one holding every field page
// restricts; -1 when none does.
int choose_query_group(thread_struct* ctx, PageDescriptor* page);

// The totals of one key (an item number per field of group, in the group's
// field order) through this thread's read cache: enabled totals only, zeros
// for a key the database does not hold. The caller holds the group's shared
// lock (count_hits does).
XrefTotals lookup_hits(thread_struct* ctx, int group, const int* key);

// What this thread's queries did since its state was made.
struct HitQueryStats {
  uint64_t lookups = 0;        // key lookups (combinations)
  uint64_t new_hits = 0;       // answered by the new cache generation
  uint64_t old_hits = 0;       // answered by the old generation
  uint64_t segment_reads = 0;  // answered by a segment file
  uint64_t swaps = 0;          // generation swaps
};
HitQueryStats hit_query_stats(thread_struct* ctx);

// Entries in this thread's new and old cache generations of group (0 when it
// has none yet).
uint32_t read_cache_entries(thread_struct* ctx, int group, bool old_generation);

// The exclusive side of a group's lock, for code that replaces or removes the
// group's segment files; on release every thread's readers and caches of the
// model are dropped at their next query.
class GroupWriteLock {
 public:
  GroupWriteLock(FieldModel* model, int group);
  ~GroupWriteLock();
  GroupWriteLock(const GroupWriteLock&) = delete;
  GroupWriteLock& operator=(const GroupWriteLock&) = delete;

 private:
  FieldModel* model;
  std::unique_lock<std::shared_mutex> hold;
};

// The database of ctx's field model changed as a whole (connected, erased,
// rebuilt): every thread's readers and caches are dropped at their next query.
void note_segments_changed(thread_struct* ctx);

// Frees this thread's query state now (it is also freed with the context).
void free_hit_query_state(thread_struct* ctx);
