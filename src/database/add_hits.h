// add_hits: counting one accepted log entry on every level combination of
// every cross-reference group. Two equivalent ways: the direct one walks the
// combinations per entry (add_hit_on_items, one buffer-table update each); the
// aggregated one counts the entry once at its leaf combination (each field's
// chain of items from its own value up to the root, memoised per value) and
// rolls the totals up to every ancestor combination, one field at a time, when
// the thread's buffers are flushed. Everything here is the calling thread's
// own (its ThreadBuffers), but for a flush rolled up on a thread of its own,
// which owns the leaves and copies of the chains it was handed and is waited
// for before the next flush; new items and sub-item relations take the item
// tables' locks. Must give exactly the totals of the direct way.
#pragma once

#include <cstdint>
#include <string_view>

struct thread_struct;
struct ThreadBuffers;
struct FeedState;
class SuperItems;
class IntegerLists;

// Filter results of an accepted entry.
constexpr int ACCEPT_AS_PAGE_VIEW = -99;
constexpr int ACCEPT_AS_HIT = -98;

// Counts the entry on every level combination of group through the thread's
// walks of the group's fields (walks[database field], set to the entry's
// values). With store off the items and relations are still made.
bool add_hit_on_items(thread_struct* ctx, SuperItems* const* walks, uint32_t hits, uint32_t page_view,
                      uint64_t bytes, int visitor, int group, bool store, int filter_result);

// Aggregated counting. Whether add_log_entry_to_database uses it (process-wide;
// on by default).
void set_leaf_aggregation(bool on);
bool leaf_aggregation_enabled();

// The chains of fields 0 .. count-1 for values[f], into chains[f], in the
// calling thread's buffers (thread_buffers); false with an error pending. A
// field's chain is the list of its items for the value (walked on first sight,
// with sub-item recording, and remembered by the thread: date/time values by
// the leading characters that decide their kept levels). The chains and
// remembered values stay from flush to flush until they pass the thread's memo
// limit (its buffer share, between 8 and 64 MB).
// set_feed_memo_limit replaces that limit for every thread (0: the usual).
bool field_chains(thread_struct* ctx, ThreadBuffers& buffers, const std::string_view* values, int count,
                  uint32_t* chains);
void set_feed_memo_limit(double bytes);
// The first item of a chain (the value's own item at the finest kept level), 0
// when the chain is empty.
uint32_t chain_first_item(thread_struct* ctx, int field, uint32_t chain);
// The item number of value in field (made when new), remembered per thread.
int remembered_item_number(thread_struct* ctx, int field, std::string_view value);
// Counts one entry whose fields have the given chains (chains[database field])
// at the leaf combination of every group, in the calling thread's buffers.
bool add_entry_to_leaves(thread_struct* ctx, ThreadBuffers& buffers, const uint32_t* chains, uint32_t hits,
                         uint32_t page_view, uint64_t bytes, int visitor, int filter_result);
// Rolls the thread's leaf totals up and hands them to its buffer tables, then
// forgets the chains.
bool flush_leaf_aggregations(thread_struct* ctx, ThreadBuffers& buffers);
// The same in parts: the groups (each may be rolled up by another thread at
// the same time), then forgetting the chains once every group is done.
size_t leaf_group_count(ThreadBuffers& buffers);
// The records rolling group up is expected to make (its leaves times the
// combinations per leaf last seen): an order for the groups' roll-ups.
double leaf_group_work(ThreadBuffers& buffers, size_t group);
bool roll_up_leaf_group(thread_struct* ctx, ThreadBuffers& buffers, size_t group);
void finish_leaf_flush(ThreadBuffers& buffers);
// A flush that fills the thread's share while feeding rolls up on a thread of
// its own as the feeding goes on (one at a time per feeding thread; the next
// flush, and any of the above, wait for it first). Waits for the thread's
// one, if any; false with its error raised when it failed.
bool wait_for_leaf_flush(thread_struct* ctx, ThreadBuffers& buffers);
void free_feed_state(FeedState* feed);
