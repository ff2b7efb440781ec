// add_hits: counting entries on every level combination, directly or through
// the leaf aggregation. See add_hits.h.
#include "database/add_hits.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "core/byte_counts.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/smalloc.h"
#include "core/sstring.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/integer_lists.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "database/value_memo.h"
#include "database/write_buffers.h"
#include "database/xref_group.h"

namespace {

std::atomic<bool> aggregate_at_leaves{true};
std::atomic<double> memo_limit_override{0};

int date_time_field(thread_struct* ctx) {
  FieldRoles* roles = ctx->globals ? field_roles_of(ctx) : nullptr;
  return roles ? roles->entry_field_indices[date_time_database_field] : -1;
}

int page_field(thread_struct* ctx) {
  FieldRoles* roles = ctx->globals ? field_roles_of(ctx) : nullptr;
  return roles ? roles->entry_field_indices[page_database_field] : -1;
}

bool storing(thread_struct* ctx, bool store_hits) {
  config_struct* c = ctx->config;
  return store_hits && c && (c->count_hits || c->count_page_views || c->count_bandwidth || c->count_visitors);
}

bool skips_page_level(thread_struct* ctx, int filter_result) {
  return filter_result == ACCEPT_AS_HIT && ctx->config && ctx->config->tally_hits_on_directories_only;
}

void debug_hit(thread_struct* ctx, const XrefGroup& group, const int* key) {
  if (!debug_stream(ctx, DEBUG_DATABASE_DETAIL)) return;
  std::string line = "Adding hit on:  ((";
  for (size_t i = 0; i < group.fields.size(); i++) {
    if (i) line += ", ";
    line += get_item_text(ctx, group.fields[i], key[i]);
    line += " (" + std::to_string(key[i]);
    if (group.fields.size() == 1) line += "/" + std::to_string(group.fields[i]);
    line += ")";
  }
  reset_error_state(ctx);  // a debug line never fails the count
  line += "))\n";
  write_debug_line(ctx, DEBUG_DATABASE_DETAIL, line.c_str());
}

// A leaf key word: a field's chain, with this bit set when the entry skips the
// chain's first item (a hit that counts on the page's directories only).
constexpr uint32_t SKIP_BIT = 0x80000000u;

// Totals keyed by k 32-bit words, in insertion order, with an open-addressing
// index over them. Each combination is one record (its key words, then its
// totals), so that a lookup touches the index and one record. Visitor sets are
// lists of one IntegerLists (list = entry + 1).
//
// The tables are made and freed at every flush, on threads that come and go:
// their large blocks are mappings of their own, given back at once (records
// by LargeBlockAllocator, the index by allocate_block: zero pages, not zeroed
// again). A record is written whole when added, so its room is never zeroed
// before. An index entry is one word: entry + 1 in its low bits (a table holds
// at most half as many entries as its index has slots), the top bits of the
// key's hash above them, so that most probes of other keys are told apart
// without reading their record.
//
// Leaf totals of one field (k = 1) are keyed by a chain number, and a field's
// chains are numbered densely from 0: they are found by direct indexing
// instead (no hashing, no probing), as long as the chain numbers seen stay
// within a small multiple of the records held; past that the table changes to
// its hash index for good.
class FlatTotals {
 public:
  using Totals = BufferTotals;  // visitor_list: list number, 0 none

  FlatTotals(thread_struct* ctx, int k, bool chain_keys = false)
      : k_(k), key_bytes((size_t(k) * 4 + 7) / 8 * 8), stride(key_bytes + sizeof(Totals)), lists(ctx, 1) {
    direct = chain_keys && k == 1;
    if (!direct) rebuild_index(64);
  }

  // The record of a one-word key, found or added (by direct indexing while
  // the table is indexed directly).
  size_t find_or_add_chain(uint32_t word) {
    // (A key of two words' room: the compiler cannot see that k is 1 here.)
    uint32_t words[2] = {word, 0};
    if (!direct) return find_or_add(words);
    size_t d = size_t(word & ~SKIP_BIT) * 2 + (word >> 31);
    if (d >= slot_of_chain.size()) {
      if (d >= 16 * (count + 1024)) {
        // Sparse chain numbers: the hash index takes less memory.
        direct = false;
        slot_of_chain.clear();
        slot_of_chain.shrink_to_fit();
        size_t size = 64;
        while (size < 2 * (count + 1)) size *= 2;
        rebuild_index(size);
        return find_or_add(words);
      }
      slot_of_chain.resize(std::max(d + 1, slot_of_chain.size() * 2));
    }
    if (uint32_t held = slot_of_chain[d]) return held - 1;
    size_t added = add_record(words);
    slot_of_chain[d] = uint32_t(added + 1);
    return added;
  }

  size_t size() const { return count; }
  int k() const { return k_; }
  const uint32_t* key(size_t n) const { return reinterpret_cast<const uint32_t*>(record(n)); }
  Totals& at(size_t n) { return *reinterpret_cast<Totals*>(record(n) + key_bytes); }
  TotalsRecords records_view() const { return {records.data, count, stride, key_bytes, k_}; }
  void reserve(size_t n) {
    if (n > capacity) grow_records(n);
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    if (size > index_size) rebuild_index(size);
  }
  IntegerLists& visitor_lists() { return lists; }
  // What fills the leaves' share. A flush earlier or later changes the bytes
  // of the buffer files and of the database, so an index slot counts the 8
  // bytes it has always been counted, not the 4 it takes.
  double memory_bytes() const {
    return double(capacity * stride) + double(index_size) * 8 + double(slot_of_chain.capacity()) * 4 +
           double(lists.memory_bytes());
  }

  uint64_t hash_of(const uint32_t* key) const { return key_hash(key); }
  // Starts loading the index slot where the key of hash h is looked up first:
  // callers with several keys at hand overlap their memory waits.
  void prefetch(uint64_t h) const { __builtin_prefetch(&index[size_t(h) & (index_size - 1)]); }

  size_t find_or_add(const uint32_t* key) { return find_or_add(key, key_hash(key)); }
  // The same with the key's hash_of. Inline as far as the first index slot
  // (which holds most keys looked up): a call cost as much as the probe.
  [[gnu::always_inline]] size_t find_or_add(const uint32_t* key, uint64_t h) {
    uint32_t e = index[size_t(h) & (index_size - 1)];
    if (e && (e & tag_mask) == (uint32_t(h >> 32) & tag_mask)) {
      size_t n = size_t(e & ~tag_mask) - 1;
      if (same_key(this->key(n), key)) return n;
    }
    return probe_or_add(key, h);
  }

  bool add_visitor(thread_struct* ctx, size_t n, int visitor) {
    Totals& t = at(n);
    if (!t.visitor_list) t.visitor_list = uint32_t(n + 1);
    return lists.add(ctx, t.visitor_list, visitor);
  }

  bool merge_visitors(thread_struct* ctx, size_t n, const IntegerLists& other, uint32_t list) {
    Totals& t = at(n);
    if (!t.visitor_list) t.visitor_list = uint32_t(n + 1);
    if (t.visitor_list >= lists.slot_count()) {
      lists.grow_slots(ctx, t.visitor_list);
      PROPAGATE(ctx, false);
    }
    return lists.merge_list(ctx, t.visitor_list, other, list);
  }

 private:
  // find_or_add past its first slot (which it reads again).
  size_t probe_or_add(const uint32_t* key, uint64_t h) {
    uint32_t tag = uint32_t(h >> 32) & tag_mask;
    size_t mask = index_size - 1;
    for (size_t s = size_t(h) & mask;; s = (s + 1) & mask) {
      uint32_t e = index[s];
      if (!e) {
        size_t added = add_record(key);
        index[s] = tag | uint32_t(added + 1);
        if (count * 2 > index_size) rebuild_index(index_size * 2);
        return added;
      }
      if ((e & tag_mask) == tag) {
        size_t n = size_t(e & ~tag_mask) - 1;
        if (same_key(this->key(n), key)) return n;
      }
    }
  }

  size_t add_record(const uint32_t* key) {
    if (count == capacity) grow_records(std::max<size_t>(1, capacity * 2));
    size_t added = count++;
    std::byte* fresh = record(added);
    memcpy(fresh, key, size_t(k_) * 4);
    new (fresh + key_bytes) Totals{};
    return added;
  }
  void grow_records(size_t n) {
    LargeBlockAllocator<std::byte> allocator;
    std::byte* grown = allocator.allocate(n * stride);
    if (count) memcpy(grown, records.data, count * stride);
    records.reset();
    records.data = grown;
    records.bytes = n * stride;
    capacity = n;
  }
  std::byte* record(size_t n) { return records.data + n * stride; }
  const std::byte* record(size_t n) const { return records.data + n * stride; }

  // Most groups are of two fields: their keys compare as one word.
  bool same_key(const uint32_t* held, const uint32_t* key) const {
    if (k_ == 2) {
      uint64_t a, b;
      memcpy(&a, held, 8);
      memcpy(&b, key, 8);
      return a == b;
    }
    for (int i = 0; i < k_; i++)
      if (held[i] != key[i]) return false;
    return true;
  }

  // Keys of one or two words (most groups') are mixed as one word. (The
  // hash only places records in the index: their order, and so what is
  // written, does not depend on it.)
  uint64_t key_hash(const uint32_t* key) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    if (k_ <= 2) {
      uint64_t word = key[0];
      if (k_ == 2) memcpy(&word, key, 8);
      return mix_hash_bits(h ^ word);
    }
    for (int i = 0; i < k_; i++) h = (h ^ key[i]) * 0xbf58476d1ce4e5b9ull;
    return mix_hash_bits(h);
  }

  // size: a power of two. A large index's pages are mapped writable at once
  // (a probe reads a slot before it writes it). From half a mapped block on,
  // an index takes a whole one: a huge page, one fault for its 2 MB, given
  // back at once, rather than a fault for each page of 1 to 2 MB of a thread's
  // heap, left there as a hole when freed.
  void rebuild_index(size_t size) {
    size_t bytes = size * 4 >= MAPPED_BLOCK_BYTES / 2 ? std::max(size * 4, MAPPED_BLOCK_BYTES) : size * 4;
    BlockPtr<uint32_t> fresh(static_cast<uint32_t*>(allocate_block(bytes, true)));
    if (!fresh) throw std::bad_alloc();
    index = std::move(fresh);
    index_size = size;
    tag_mask = uint32_t(~(uint64_t(size) - 1));  // the bits above every entry + 1
    size_t mask = size - 1;
    for (size_t n = 0; n < count; n++) {
      uint64_t h = key_hash(key(n));
      size_t s = size_t(h) & mask;
      while (index[s]) s = (s + 1) & mask;
      index[s] = (uint32_t(h >> 32) & tag_mask) | uint32_t(n + 1);
    }
  }

  int k_;
  size_t key_bytes;  // the key words, rounded up to 8 bytes so the totals stay aligned
  size_t stride;
  size_t count = 0;
  size_t capacity = 0;  // records with room: doubled when full, or reserved
  // The records' room, as a LargeVector's but never zeroed.
  struct Room {
    std::byte* data = nullptr;
    size_t bytes = 0;
    Room() = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room() { reset(); }
    void reset() {
      if (data) LargeBlockAllocator<std::byte>().deallocate(data, bytes);
      data = nullptr;
    }
  } records;
  BlockPtr<uint32_t> index;  // hash tag | entry + 1; 0 empty
  size_t index_size = 0;     // slots
  uint32_t tag_mask = 0;
  bool direct = false;
  LargeVector<uint32_t> slot_of_chain;  // [chain * 2 + skip bit]: entry + 1, 0 none
  IntegerLists lists;
};

// A field's chains as the roll-up reads them: chain c is
// items[starts[c] .. starts[c+1]).
struct ChainLists {
  LargeVector<uint32_t> items;
  LargeVector<uint32_t> starts{0};
};

// One field's chains: chain c is items[starts[c] .. starts[c+1]). The
// chains and the memos stay from flush to flush (item numbers never change
// while the thread's buffers live); they are dropped after a flush when they
// hold more memory than the thread may keep.
struct FieldChains : ChainLists {
  ValueMemo chain_of_value;
  // Every distinct chain once (open addressing over chain + 1, 0 empty, by
  // the hash of its items): values that share a chain (times within one kept
  // hour) share their leaf totals.
  std::vector<uint32_t> chain_index;
  size_t chain_count() const { return starts.size() - 1; }
  ValueMemo item_of_value;  // remembered_item_number
  // Date/time fields: the first level the walk of a full date and time stops
  // at (-1 until one was walked), and the chains of the leading characters
  // that decide it (a new second of the same kept hour is no new walk).
  int date_level = -1;
  ValueMemo chain_of_date_prefix;
  ValueMemo item_of_parent;  // the walks' (SuperItems::use_parent_memo)

  double memory_bytes() const {
    return double(items.capacity() + starts.capacity() + chain_index.capacity()) * 4 +
           chain_of_value.memory_bytes() + item_of_value.memory_bytes() + chain_of_date_prefix.memory_bytes() +
           item_of_parent.memory_bytes();
  }
  void clear_chains() {
    items.clear();
    items.shrink_to_fit();
    starts.assign(1, 0);
    starts.shrink_to_fit();
    chain_index.clear();
    chain_index.shrink_to_fit();
    chain_of_value.clear();
    chain_of_date_prefix.clear();
    item_of_parent.clear();
  }
};

// A field's memo lookup between its start and its end.
struct StartedLookup {
  int field;
  ValueMemo* memo;
  std::string_view key;
  uint64_t hint;
};

}  // namespace

struct LeafFlushJob;

struct FeedState {
  std::vector<FieldChains> fields;
  std::vector<StartedLookup> started_lookups;  // field_chains' own
  std::vector<std::unique_ptr<FlatTotals>> leaves;  // per group
  // The layout of the entry's leaf keys, made by plan_leaf_keys, and each
  // group's run. Most entries fall on the leaves of the entry before in most
  // groups: a group looks its leaf up only when its key changes, and its
  // leaf's totals are added when its run of entries ends, or at a flush
  // (settle_run): the running totals of every entry since the leaves were
  // made, less those when the run began.
  //
  // A group of one field is keyed by that field's chain (chain_groups). The
  // others (keyed_groups) have their keys built into key, one after another
  // (the database field of each key word in key_words), where the run's key
  // stays until the next entry. A run's key is NO_KEY while it has no leaf:
  // no key word is, as long as a field has fewer than 2^31 chains.
  struct ChainGroup {
    uint32_t group;
    int field;
    uint32_t page_bits;  // SKIP_BIT for the page field, else 0
    uint32_t run_key;
  };
  std::vector<ChainGroup> chain_groups;
  struct KeyedGroup {
    uint32_t group;
    uint32_t first_word;
    uint32_t words;
  };
  std::vector<KeyedGroup> keyed_groups;
  struct KeyWord {
    int field;
    uint32_t page_bits;  // SKIP_BIT for the page field, else 0
  };
  std::vector<KeyWord> key_words;
  std::vector<uint32_t> key;
  static constexpr uint32_t NO_KEY = UINT32_MAX;
  // The keyed groups whose key changes at the entry, and their keys' hashes.
  std::vector<uint32_t> changed_keyed;
  std::vector<uint64_t> key_hashes;
  struct Run {
    size_t record = NO_RUN;  // the run's leaf
    BufferTotals start;      // the running totals when it began
  };
  static constexpr size_t NO_RUN = SIZE_MAX;
  std::vector<Run> runs;  // per group
  BufferTotals running;
  // Per group: final combinations per leaf combination, as last seen.
  std::vector<double> expansion;
  uint32_t entries_since_check = 0;
  // Whether every group's leaf totals are made (they are dropped at each
  // flush and made again at the entry after it).
  bool leaves_made = false;
  // The flush rolling up earlier leaves on another thread, if any.
  std::unique_ptr<LeafFlushJob> flushing;
};

void set_leaf_aggregation(bool on) { aggregate_at_leaves = on; }
bool leaf_aggregation_enabled() { return aggregate_at_leaves; }
void set_feed_memo_limit(double bytes) { memo_limit_override = bytes; }

// ---- The direct way.

bool add_hit_on_items(thread_struct* ctx, SuperItems* const* walks, uint32_t hits, uint32_t page_view,
                      uint64_t bytes, int visitor, int group_number, bool store_hits, int filter_result) {
  FieldModel* model = field_model_of(ctx);
  if (group_number < 0 || size_t(group_number) >= model->xref_groups.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  const XrefGroup& group = model->xref_groups[size_t(group_number)];
  bool store = storing(ctx, store_hits);
  int page = page_field(ctx);
  bool skip = skips_page_level(ctx, filter_result);
  int k = int(group.fields.size());
  int key[64];
  if (k < 1 || k > 64) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  auto start = [&](int i) {
    SuperItems* walk = walks[group.fields[size_t(i)]];
    walk->rewind();
    if (skip && group.fields[size_t(i)] == page) {
      walk->item_number();
      walk->next();
    }
  };
  for (int i = 0; i < k; i++) start(i);
  for (;;) {
    for (int i = 0; i < k; i++) {
      key[i] = walks[group.fields[size_t(i)]]->item_number();
      PROPAGATE(ctx, false);
    }
    bool finished = false;
    for (int i = 0; i < k; i++)
      if (key[i] == -1) finished = true;  // a skipped page with no level above it
    if (finished) break;
    debug_hit(ctx, group, key);
    if (store) {
      add_hit_to_thread_buffer(ctx, group_number, key, hits, page_view, bytes, visitor, nullptr, 0);
      PROPAGATE(ctx, false);
    }
    int i = 0;
    for (; i < k; i++) {
      SuperItems* walk = walks[group.fields[size_t(i)]];
      walk->next();
      if (walk->item_number() != -1) break;
      PROPAGATE(ctx, false);
      if (i == k - 1) return true;
      start(i);
    }
  }
  return true;
}

// ---- The aggregated way.

namespace {

[[gnu::noinline]] FeedState* new_feed_state() { return new FeedState; }

// Inline, with the state made out of line: called for every entry.
FeedState& feed_of(ThreadBuffers& buffers) {
  if (!buffers.feed) [[unlikely]]
    buffers.feed = new_feed_state();
  return *buffers.feed;
}

FieldChains& chains_of(FeedState& feed, int field) {
  if (feed.fields.size() <= size_t(field)) feed.fields.resize(size_t(field) + 1);
  return feed.fields[size_t(field)];
}

uint64_t items_hash(const uint32_t* items, size_t count) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ count;
  for (size_t i = 0; i < count; i++) h = (h ^ items[i]) * 0xbf58476d1ce4e5b9ull;
  return mix_hash_bits(h);
}

// The number of the chain items[begin ..] (the chain just walked, at the end
// of items): an equal earlier chain's, when there is one (the new copy is then
// dropped), else a new number.
uint32_t number_chain(FieldChains& chains, size_t begin) {
  if ((chains.chain_count() + 1) * 2 > chains.chain_index.size()) {
    // Double the index and place every chain again.
    chains.chain_index.assign(std::max<size_t>(64, chains.chain_index.size() * 2), 0);
    size_t mask = chains.chain_index.size() - 1;
    for (uint32_t c = 0; c < chains.chain_count(); c++) {
      const uint32_t* items = chains.items.data() + chains.starts[c];
      size_t s = size_t(items_hash(items, chains.starts[c + 1] - chains.starts[c])) & mask;
      while (chains.chain_index[s]) s = (s + 1) & mask;
      chains.chain_index[s] = c + 1;
    }
  }
  const uint32_t* walked = chains.items.data() + begin;
  size_t length = chains.items.size() - begin;
  size_t mask = chains.chain_index.size() - 1;
  size_t s = size_t(items_hash(walked, length)) & mask;
  for (; chains.chain_index[s]; s = (s + 1) & mask) {
    uint32_t c = chains.chain_index[s] - 1;
    uint32_t start = chains.starts[c];
    if (chains.starts[c + 1] - start == length &&
        std::equal(walked, walked + length, chains.items.data() + start)) {
      chains.items.resize(begin);
      return c;
    }
  }
  uint32_t chain = uint32_t(chains.chain_count());
  chains.chain_index[s] = chain + 1;
  chains.starts.push_back(uint32_t(chains.items.size()));
  return chain;
}

// A NUL-ended copy of a value for the walks and item tables, reused.
thread_local std::string value_copy;

}  // namespace

namespace {

// The memo that remembers value's chain, and value's key in it: date/time
// values are remembered by the characters that decide their chain, the
// others whole.
struct MemoKey {
  ValueMemo* memo;
  std::string_view key;
};
[[gnu::always_inline]] inline MemoKey chain_memo(FieldChains& chains, std::string_view value, bool date_time) {
  size_t deciding = date_time ? date_time_deciding_length(value, chains.date_level) : 0;
  if (!deciding) return {&chains.chain_of_value, value};
  return {&chains.chain_of_date_prefix, value.substr(0, deciding)};
}

// The chain of a value memo has not seen under key: walked, numbered and
// remembered.
int64_t walk_chain(thread_struct* ctx, FieldChains& chains, int field, std::string_view value, bool date_time,
                   ValueMemo& memo, std::string_view key) {
  value_copy.assign(value);
  SuperItems* walk = superitems_for_field(ctx, field, value_copy.c_str(), true, true);
  PROPAGATE(ctx, -1);
  if (!walk) {
    RAISE_INTERNAL_ERROR(ctx);
    return -1;
  }
  walk->use_parent_memo(&chains.item_of_parent);
  if (date_time && chains.date_level < 0 && is_full_date_time(value)) {
    // Only the date/time walk's levels are known here; another kind of walk
    // keeps whole values.
    constexpr int WHOLE_VALUES = 99;
    chains.date_level = dynamic_cast<SuperItemsDateTime*>(walk) ? walk->level() : WHOLE_VALUES;
  }
  size_t begin = chains.items.size();
  for (int item = walk->item_number(); item != -1; walk->next(), item = walk->item_number()) {
    PROPAGATE(ctx, -1);
    chains.items.push_back(uint32_t(item));
  }
  PROPAGATE(ctx, -1);
  uint32_t chain = number_chain(chains, begin);
  memo.add(key, chain);
  return chain;
}

// Settles field f's chain by its memo's last text, or starts its hashed
// lookup in lookups[started++]. Inline: field_chains runs it for every field
// of every entry.
[[gnu::always_inline]] inline void check_last(int f, MemoKey memo, uint32_t* chains, StartedLookup* lookups,
                                              size_t& started) {
  if (const uint32_t* last = memo.memo->find_last(memo.key)) {
    chains[f] = *last;
    return;
  }
  lookups[started++] = {f, memo.memo, memo.key, memo.memo->start_hashed_find(memo.key)};
}

}  // namespace

bool field_chains(thread_struct* ctx, ThreadBuffers& buffers, const std::string_view* values, int count,
                  uint32_t* chains) {
  FeedState& feed = feed_of(buffers);
  if (feed.fields.size() < size_t(count)) feed.fields.resize(size_t(count));
  if (feed.started_lookups.size() < size_t(count)) feed.started_lookups.resize(size_t(count));
  FieldChains* fields = feed.fields.data();
  int date_time = date_time_field(ctx);
  // Most values are their field's value of the entry before, settled at once
  // by the memo's check against its last text. The lookups of the others are
  // all started before the first one ends, so that their memory waits
  // overlap. Each field has its own memos, so a lookup stays valid while the
  // fields before it are looked up (and walked). The date/time field, whose
  // memo depends on its value, is taken between the fields before and after
  // it, in field order as the others.
  StartedLookup* lookups = feed.started_lookups.data();
  size_t started = 0;
  int before = unsigned(date_time) < unsigned(count) ? date_time : count;
  for (int f = 0; f < before; f++) check_last(f, {&fields[f].chain_of_value, values[f]}, chains, lookups, started);
  if (before < count) check_last(before, chain_memo(fields[before], values[before], true), chains, lookups, started);
  for (int f = before + 1; f < count; f++)
    check_last(f, {&fields[f].chain_of_value, values[f]}, chains, lookups, started);
  for (size_t n = 0; n < started; n++) {
    const StartedLookup& lookup = lookups[n];
    int f = lookup.field;
    if (const uint32_t* known = lookup.memo->find(lookup.key, lookup.hint)) {
      chains[f] = *known;
      continue;
    }
    int64_t chain = walk_chain(ctx, fields[f], f, values[f], f == date_time, *lookup.memo, lookup.key);
    PROPAGATE(ctx, false);
    chains[f] = uint32_t(chain);
  }
  return true;
}

uint32_t chain_first_item(thread_struct* ctx, int field, uint32_t chain) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, 0);
  FieldChains& chains = chains_of(feed_of(*buffers), field);
  if (chain + 1 >= chains.starts.size() || chains.starts[chain] == chains.starts[chain + 1]) return 0;
  return chains.items[chains.starts[chain]];
}

int remembered_item_number(thread_struct* ctx, int field, std::string_view value) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, 0);
  FieldChains& chains = chains_of(feed_of(*buffers), field);
  if (const uint32_t* known = chains.item_of_value.find(value)) return int(*known);
  value_copy.assign(value);
  int item = get_item_number(ctx, field, value_copy.c_str());
  PROPAGATE(ctx, 0);
  if (item > 0) chains.item_of_value.add(value, uint32_t(item));
  return item;
}

namespace {

double memo_bytes(const FeedState& feed) {
  double bytes = 0;
  for (const FieldChains& chains : feed.fields) bytes += chains.memory_bytes();
  return bytes;
}

// What a thread's chains and memos may hold: its buffer share, within limits
// that keep them useful with a small share and bounded with a large one. The
// floor counts once per feeding thread: at 6 MB seven threads hold about 14 MB
// less at a 10 M-line build's peak than at 8 MB, for the same CPU time.
double memo_limit(const ThreadBuffers& buffers) {
  if (double set = memo_limit_override.load(); set > 0) return set;
  constexpr double LEAST = 6.0 * 1024 * 1024, MOST = 64.0 * 1024 * 1024;
  return std::min(std::max(buffers.budget, LEAST), MOST);
}

// The leaf totals a thread may hold: its buffer share, less what the roll-up
// will make of them.
bool leaves_full(ThreadBuffers& buffers, FeedState& feed) {
  // The leaves and chains stay while the groups are rolled up one at a time,
  // so the largest group's roll-up is what comes on top of them.
  double held = 0, largest = 0;
  for (size_t g = 0; g < feed.leaves.size(); g++) {
    if (!feed.leaves[g]) continue;
    double bytes = feed.leaves[g]->memory_bytes();
    held += bytes;
    double expansion = g < feed.expansion.size() ? feed.expansion[g] : 8;
    largest = std::max(largest, bytes * std::max(expansion, 1.0));
  }
  double budget = buffers.budget > 0 ? buffers.budget : 10.0 * 1024 * 1024;
  double memos = memo_bytes(feed);
  buffers.feed_bytes = held + memos;
  publish_buffered_bytes(buffers);
  // The chains and memos are kept apart from the leaves, up to their own
  // limit; a flush drops them when they pass it.
  return held + largest > budget || memos > memo_limit(buffers);
}

}  // namespace

namespace {

bool start_leaf_flush(thread_struct* ctx, ThreadBuffers& buffers);

// Lays out the entry's leaf keys of every group (FeedState's chain_groups
// and keyed_groups). The groups stay as they are while a thread's buffers
// live (so do the leaves made for them).
void plan_leaf_keys(thread_struct* ctx, FeedState& feed) {
  FieldModel* model = field_model_of(ctx);
  size_t groups = model->xref_groups.size();
  feed.leaves.resize(groups);
  feed.expansion.resize(groups, 8);
  feed.chain_groups.clear();
  feed.keyed_groups.clear();
  feed.key_words.clear();
  int page = page_field(ctx);
  for (uint32_t g = 0; g < groups; g++) {
    const std::vector<int>& fields = model->xref_groups[g].fields;
    if (fields.size() == 1) {
      feed.chain_groups.push_back({g, fields[0], fields[0] == page ? SKIP_BIT : 0, FeedState::NO_KEY});
      continue;
    }
    feed.keyed_groups.push_back({g, uint32_t(feed.key_words.size()), uint32_t(fields.size())});
    for (int field : fields) feed.key_words.push_back({field, field == page ? SKIP_BIT : 0});
  }
  feed.key.resize(feed.key_words.size());
  feed.changed_keyed.resize(feed.keyed_groups.size());
  feed.key_hashes.resize(feed.keyed_groups.size());
  feed.leaves_made = false;
}

// Makes the leaf totals of every group that has none: every entry counts in
// every group, so that the entries need not check theirs one by one. No
// group has a run yet.
void make_leaves(thread_struct* ctx, FeedState& feed) {
  const std::vector<XrefGroup>& groups = field_model_of(ctx)->xref_groups;
  for (size_t g = 0; g < feed.leaves.size(); g++)
    if (!feed.leaves[g]) feed.leaves[g] = std::make_unique<FlatTotals>(ctx, int(groups[g].fields.size()), true);
  feed.runs.assign(feed.leaves.size(), FeedState::Run{});
  for (FeedState::ChainGroup& group : feed.chain_groups) group.run_key = FeedState::NO_KEY;
  std::fill(feed.key.begin(), feed.key.end(), FeedState::NO_KEY);
  // A group of no fields has one leaf, whose key never changes.
  uint32_t no_words[2] = {0, 0};
  for (const FeedState::KeyedGroup& group : feed.keyed_groups)
    if (!group.words) feed.runs[group.group].record = feed.leaves[group.group]->find_or_add(no_words);
  feed.running = BufferTotals{};
  feed.leaves_made = true;
}

// Adds the totals of a run so far to its leaf's.
[[gnu::always_inline]] inline void add_run(const FeedState::Run& run, BufferTotals& leaf,
                                           const BufferTotals& running) {
  leaf.hits += running.hits - run.start.hits;
  leaf.page_views += running.page_views - run.start.page_views;
  leaf.bytes = add_bytes(leaf.bytes, running.bytes - run.start.bytes);
}

// Settles group g's run and starts it again: touches group g's run and
// leaves only (groups are rolled up by several threads at once).
void settle_run(FeedState& feed, size_t g) {
  FeedState::Run& run = feed.runs[g];
  if (run.record == FeedState::NO_RUN || !feed.leaves[g]) return;
  add_run(run, feed.leaves[g]->at(run.record), feed.running);
  run.start = feed.running;
}

void settle_runs(FeedState& feed) {
  for (size_t g = 0; g < feed.runs.size(); g++) settle_run(feed, g);
}

// Group g's run ends at the entry: its leaf is now record n of table.
[[gnu::always_inline]] inline void start_run(FeedState& feed, FlatTotals& table, uint32_t g, size_t n) {
  FeedState::Run& run = feed.runs[g];
  if (run.record != FeedState::NO_RUN) add_run(run, table.at(run.record), feed.running);
  run.record = n;
  run.start = feed.running;
}

}  // namespace

bool add_entry_to_leaves(thread_struct* ctx, ThreadBuffers& buffers, const uint32_t* chains, uint32_t hits,
                         uint32_t page_view, uint64_t bytes, int visitor, int filter_result) {
  if (buffers.tables.empty()) {
    open_buffer_tables(ctx, buffers);
    PROPAGATE(ctx, false);
  }
  FeedState& feed = feed_of(buffers);
  if (feed.leaves.size() != field_model_of(ctx)->xref_groups.size()) plan_leaf_keys(ctx, feed);
  if (!feed.leaves_made) make_leaves(ctx, feed);
  uint32_t page_bits = skips_page_level(ctx, filter_result) ? SKIP_BIT : 0;
  if (!ctx->config || !ctx->config->count_visitors) visitor = 0;
  // The running totals: saturated bytes would make the runs' differences
  // wrong, so every run is settled first and all start again from 0.
  uint64_t bytes_after;
  if (__builtin_add_overflow(feed.running.bytes, bytes, &bytes_after)) [[unlikely]] {
    settle_runs(feed);
    for (FeedState::Run& run : feed.runs) run.start = BufferTotals{};
    feed.running = BufferTotals{};
    bytes_after = bytes;
  }
  // The keys of the groups of several fields that changed, their hashes,
  // and their index slots prefetched first; then the lookups, so that the
  // groups' memory waits overlap. (The arrays are taken once: nothing below
  // changes them.)
  std::unique_ptr<FlatTotals>* leaves = feed.leaves.data();
  uint32_t* key = feed.key.data();
  const FeedState::KeyWord* key_words = feed.key_words.data();
  const FeedState::KeyedGroup* keyed = feed.keyed_groups.data();
  uint32_t* changed_keyed = feed.changed_keyed.data();
  uint64_t* hashes = feed.key_hashes.data();
  size_t changed_count = 0;
  for (size_t i = 0, count = feed.keyed_groups.size(); i < count; i++) {
    // The key's word w, and whether it changed. (Most groups are of two
    // fields: their loop is unrolled.)
    auto differs = [&](uint32_t w) {
      uint32_t word = chains[key_words[w].field] | (key_words[w].page_bits & page_bits);
      uint32_t differ = word ^ key[w];
      key[w] = word;
      return differ;
    };
    uint32_t first = keyed[i].first_word, words = keyed[i].words;
    uint32_t differ = 0;
    if (words == 2) {
      differ = differs(first) | differs(first + 1);
    } else {
      for (uint32_t w = first; w < first + words; w++) differ |= differs(w);
    }
    if (!differ) continue;
    const FlatTotals& table = *leaves[keyed[i].group];
    hashes[changed_count] = table.hash_of(key + keyed[i].first_word);
    table.prefetch(hashes[changed_count]);
    changed_keyed[changed_count++] = uint32_t(i);
  }
  for (FeedState::ChainGroup& group : feed.chain_groups) {
    uint32_t word = chains[group.field] | (group.page_bits & page_bits);
    if (word == group.run_key) continue;
    group.run_key = word;
    FlatTotals& table = *leaves[group.group];
    start_run(feed, table, group.group, table.find_or_add_chain(word));
  }
  for (size_t c = 0; c < changed_count; c++) {
    const FeedState::KeyedGroup& group = keyed[changed_keyed[c]];
    FlatTotals& table = *leaves[group.group];
    start_run(feed, table, group.group, table.find_or_add(key + group.first_word, hashes[c]));
  }
  feed.running.hits += hits;
  feed.running.page_views += page_view;
  feed.running.bytes = bytes_after;
  if (visitor > 0) {
    for (size_t g = 0; g < feed.runs.size(); g++) {
      leaves[g]->add_visitor(ctx, feed.runs[g].record, visitor);
      PROPAGATE(ctx, false);
    }
  }
  if (++feed.entries_since_check < 256) return true;
  feed.entries_since_check = 0;
  int freshness = ctx->config ? ctx->config->database_freshness : 0;
  if (leaves_full(buffers, feed) || (freshness && process_clock() - buffers.last_full_flush > freshness)) {
    start_leaf_flush(ctx, buffers);
    PROPAGATE(ctx, false);
  }
  return true;
}

namespace {

// Replaces key column i (a chain, with the page-level skip bit) by each item
// of its chain.
std::unique_ptr<FlatTotals> roll_up(thread_struct* ctx, FlatTotals& from, int i, const ChainLists& chains,
                                    bool counting_visitors) {
  auto to = std::make_unique<FlatTotals>(ctx, from.k());
  // At most every leaf times the chains' mean length; merging makes it less.
  double mean = chains.starts.size() > 1 ? double(chains.items.size()) / double(chains.starts.size() - 1) : 1;
  to->reserve(size_t(double(from.size()) * std::min(mean, 4.0)));
  // The rolled-up keys go in batches: each batch's index slots are prefetched
  // before its lookups, so that their memory waits overlap.
  constexpr size_t BATCH = 16;
  size_t k = size_t(from.k());
  std::vector<uint32_t> keys(BATCH * k);
  uint64_t hashes[BATCH];
  size_t sources[BATCH];
  size_t filled = 0;
  auto add_batch = [&]() {
    for (size_t b = 0; b < filled; b++) {
      size_t m = to->find_or_add(&keys[b * k], hashes[b]);
      const FlatTotals::Totals& totals = from.at(sources[b]);
      FlatTotals::Totals& t = to->at(m);
      t.hits += totals.hits;
      t.page_views += totals.page_views;
      t.bytes = add_bytes(t.bytes, totals.bytes);
      if (counting_visitors && totals.visitor_list) {
        to->merge_visitors(ctx, m, from.visitor_lists(), totals.visitor_list);
        PROPAGATE(ctx, false);
      }
    }
    filled = 0;
    return true;
  };
  for (size_t n = 0; n < from.size(); n++) {
    const uint32_t* key = from.key(n);
    uint32_t chain = key[i] & ~SKIP_BIT;
    uint32_t begin = chains.starts[chain] + ((key[i] & SKIP_BIT) ? 1 : 0);
    uint32_t end = chains.starts[chain + 1];
    for (uint32_t c = begin; c < end; c++) {
      uint32_t* made = &keys[filled * k];
      memcpy(made, key, k * 4);
      made[i] = chains.items[c];
      hashes[filled] = to->hash_of(made);
      to->prefetch(hashes[filled]);
      sources[filled] = n;
      if (++filled == BATCH && !add_batch()) return nullptr;
    }
  }
  if (!add_batch()) return nullptr;
  return to;
}

}  // namespace

namespace {

// Rolls a group's leaves up through the chains of its fields and writes the
// result to the thread's buffer files; sets expansion to the combinations
// made per leaf.
bool roll_up_and_write(thread_struct* ctx, ThreadBuffers& buffers, size_t g, std::unique_ptr<FlatTotals> current,
                       const ChainLists* const* chains, double& expansion) {
  FieldModel* model = field_model_of(ctx);
  if (!current || current->size() == 0 || g >= model->xref_groups.size()) return true;
  bool counting_visitors = ctx->config && ctx->config->count_visitors;
  const XrefGroup& group = model->xref_groups[g];
  double leaves = double(current->size());
  for (size_t i = 0; i < group.fields.size(); i++) {
    current = roll_up(ctx, *current, int(i), *chains[group.fields[i]], counting_visitors);
    PROPAGATE(ctx, false);
  }
  expansion = double(current->size()) / leaves;
  if (!storing(ctx, true)) return true;
  write_totals_to_buffer_files(ctx, buffers, int(g), current->records_view(),
                               counting_visitors ? &current->visitor_lists() : nullptr);
  PROPAGATE(ctx, false);
  return true;
}

}  // namespace

// A flush of a feeding thread's leaves, rolled up on a thread of its own while
// the feeding goes on with new leaves. It reads copies of the chains (the
// feeding thread keeps adding to its own) and touches nothing else of the
// feeding thread's but the fixed number and segment count of its buffers.
struct LeafFlushJob {
  globals_struct* globals = nullptr;
  config_struct* config = nullptr;
  ThreadBuffers* buffers = nullptr;
  std::vector<std::unique_ptr<FlatTotals>> leaves;  // per group
  std::vector<ChainLists> chains;                   // per field
  std::vector<double> expansion;                    // per group; 0: not rolled up
  sstring error;  // the failure's message, read after the join
  ThreadHandle* handle = nullptr;
};

namespace {

void leaf_flush_thread_main(void* argument) {
  LeafFlushJob& job = *static_cast<LeafFlushJob*>(argument);
  thread_struct ctx(job.globals, job.config);
  std::vector<const ChainLists*> of_field;
  for (const ChainLists& lists : job.chains) of_field.push_back(&lists);
  for (size_t g = 0; g < job.leaves.size(); g++) {
    roll_up_and_write(&ctx, *job.buffers, g, std::move(job.leaves[g]), of_field.data(), job.expansion[g]);
    temp_string_reset(&ctx);
    if (ctx.error_pending) {
      take_error_message(&ctx);
      job.error = ctx.error_message;
      reset_error_state(&ctx);
      return;
    }
  }
}

// Waits for the thread's flush on another thread, if any, and takes its
// results; false (with its error raised when ctx is given) when it failed.
bool join_leaf_flush(thread_struct* ctx, FeedState& feed) {
  if (!feed.flushing) return true;
  std::unique_ptr<LeafFlushJob> job = std::move(feed.flushing);
  join_thread(job->handle);
  for (size_t g = 0; g < job->expansion.size() && g < feed.expansion.size(); g++)
    if (job->expansion[g] > 0) feed.expansion[g] = job->expansion[g];
  if (!job->error.empty()) {
    if (ctx) RAISE_ERROR(ctx, job->error.c_str());
    return false;
  }
  return true;
}

// The flush of the leaves once they fill the thread's share: handed to a
// thread of its own (after the previous one has finished), so that rolling
// up and writing overlap the feeding; done here when no thread can start.
bool start_leaf_flush(thread_struct* ctx, ThreadBuffers& buffers) {
  FeedState& feed = *buffers.feed;
  join_leaf_flush(ctx, feed);
  PROPAGATE(ctx, false);
  settle_runs(feed);
  auto job = std::make_unique<LeafFlushJob>();
  job->globals = ctx->globals;
  job->config = ctx->config;
  job->buffers = &buffers;
  job->leaves.swap(feed.leaves);
  job->expansion.assign(job->leaves.size(), 0);
  job->chains.reserve(feed.fields.size());
  for (const FieldChains& chains : feed.fields) job->chains.push_back(ChainLists{chains.items, chains.starts});
  job->handle = create_thread(ctx, leaf_flush_thread_main, 9, job.get());
  if (!job->handle) {
    // Threads are off or none can start.
    reset_error_state(ctx);
    feed.leaves.swap(job->leaves);
    return flush_leaf_aggregations(ctx, buffers);
  }
  feed.flushing = std::move(job);
  feed.leaves.resize(feed.flushing->leaves.size());
  finish_leaf_flush(buffers);
  return true;
}

}  // namespace

void free_feed_state(FeedState* feed) {
  if (!feed) return;
  join_leaf_flush(nullptr, *feed);
  delete feed;
}

bool wait_for_leaf_flush(thread_struct* ctx, ThreadBuffers& buffers) {
  return buffers.feed ? join_leaf_flush(ctx, *buffers.feed) : true;
}

size_t leaf_group_count(ThreadBuffers& buffers) { return buffers.feed ? buffers.feed->leaves.size() : 0; }

double leaf_group_work(ThreadBuffers& buffers, size_t g) {
  if (!buffers.feed || g >= buffers.feed->leaves.size() || !buffers.feed->leaves[g]) return 0;
  const FeedState& feed = *buffers.feed;
  double expansion = g < feed.expansion.size() && feed.expansion[g] > 1 ? feed.expansion[g] : 1;
  return double(feed.leaves[g]->size()) * expansion;
}

bool roll_up_leaf_group(thread_struct* ctx, ThreadBuffers& buffers, size_t g) {
  if (!buffers.feed || g >= buffers.feed->leaves.size()) return true;
  FeedState& feed = *buffers.feed;
  settle_run(feed, g);
  std::vector<const ChainLists*> of_field;
  for (const FieldChains& chains : feed.fields) of_field.push_back(&chains);
  // Each group has its own slots: groups may be rolled up at once.
  return roll_up_and_write(ctx, buffers, g, std::move(feed.leaves[g]), of_field.data(), feed.expansion[g]);
}

void finish_leaf_flush(ThreadBuffers& buffers) {
  if (!buffers.feed) return;
  FeedState& feed = *buffers.feed;
  // The chains are referred to only by the leaf totals just rolled up (or by
  // the copies of a flush on another thread): with those gone, chains and
  // memos past their limit can go too.
  if (memo_bytes(feed) > memo_limit(buffers)) {
    for (FieldChains& chains : feed.fields) {
      chains.clear_chains();
      chains.item_of_value.clear();
    }
  }
  for (auto& leaves : feed.leaves) leaves.reset();
  feed.leaves_made = false;
  buffers.last_full_flush = process_clock();
}

bool flush_leaf_aggregations(thread_struct* ctx, ThreadBuffers& buffers) {
  if (buffers.feed) {
    join_leaf_flush(ctx, *buffers.feed);
    PROPAGATE(ctx, false);
  }
  for (size_t g = 0; g < leaf_group_count(buffers); g++) {
    roll_up_leaf_group(ctx, buffers, g);
    PROPAGATE(ctx, false);
  }
  finish_leaf_flush(buffers);
  return true;
}
