// add_hits: counting entries on every level combination, directly or through
// the leaf aggregation. See add_hits.h.
#include "database/add_hits.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/integer_lists.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "database/write_buffers.h"
#include "database/xref_group.h"

namespace {

std::atomic<bool> aggregate_at_leaves{true};

int page_field(thread_struct* ctx) {
  FieldRoles* roles = ctx->globals ? ctx->globals->field_roles : nullptr;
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

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

uint64_t text_hash(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  memcpy(&tail, text.data() + i, text.size() - i);
  return mix(h ^ tail);
}

// Totals keyed by k 32-bit words, in insertion order, with an open-addressing
// index over them. Visitor sets are lists of one IntegerLists (list = entry + 1).
class FlatTotals {
 public:
  using Totals = BufferTotals;  // visitor_list: list number, 0 none

  FlatTotals(thread_struct* ctx, int k) : k_(k), lists(ctx, 1) { rebuild_index(64); }

  size_t size() const { return totals.size(); }
  int k() const { return k_; }
  const uint32_t* key(size_t n) const { return &keys[n * size_t(k_)]; }
  const uint32_t* all_keys() const { return keys.data(); }
  const Totals* all_totals() const { return totals.data(); }
  void reserve(size_t n) {
    keys.reserve(n * size_t(k_));
    totals.reserve(n);
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    if (size > index.size()) rebuild_index(size);
  }
  Totals& at(size_t n) { return totals[n]; }
  IntegerLists& visitor_lists() { return lists; }
  double memory_bytes() const {
    return double(keys.capacity()) * 4 + double(totals.capacity()) * sizeof(Totals) +
           double(index.capacity()) * 8 + double(lists.memory_bytes());
  }

  size_t find_or_add(const uint32_t* key) {
    uint64_t h = key_hash(key);
    uint64_t tag = h >> 32 << 32;
    size_t mask = index.size() - 1;
    for (size_t s = size_t(h) & mask;; s = (s + 1) & mask) {
      uint64_t e = index[s];
      if (!e) {
        size_t added = totals.size();
        keys.insert(keys.end(), key, key + k_);
        totals.emplace_back();
        index[s] = tag | uint64_t(added + 1);
        if (totals.size() * 2 > index.size()) rebuild_index(index.size() * 2);
        return added;
      }
      if ((e & ~0xFFFFFFFFull) == tag) {
        size_t n = size_t(uint32_t(e)) - 1;
        const uint32_t* held = &keys[n * size_t(k_)];
        int i = 0;
        while (i < k_ && held[i] == key[i]) i++;
        if (i == k_) return n;
      }
    }
  }

  bool add_visitor(thread_struct* ctx, size_t n, int visitor) {
    Totals& t = totals[n];
    if (!t.visitor_list) t.visitor_list = uint32_t(n + 1);
    return lists.add(ctx, t.visitor_list, visitor);
  }

  bool merge_visitors(thread_struct* ctx, size_t n, const IntegerLists& other, uint32_t list) {
    Totals& t = totals[n];
    if (!t.visitor_list) t.visitor_list = uint32_t(n + 1);
    if (t.visitor_list >= lists.slot_count()) {
      lists.grow_slots(ctx, t.visitor_list);
      PROPAGATE(ctx, false);
    }
    return lists.merge_list(ctx, t.visitor_list, other, list);
  }

  void clear() {
    keys.clear();
    totals.clear();
    lists.release_all();
    keys.shrink_to_fit();
    totals.shrink_to_fit();
    rebuild_index(64);
  }

 private:
  uint64_t key_hash(const uint32_t* key) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < k_; i++) h = (h ^ key[i]) * 0xbf58476d1ce4e5b9ull;
    return mix(h);
  }

  void rebuild_index(size_t size) {
    index.assign(size, 0);
    size_t mask = size - 1;
    for (size_t n = 0; n < totals.size(); n++) {
      uint64_t h = key_hash(&keys[n * size_t(k_)]);
      size_t s = size_t(h) & mask;
      while (index[s]) s = (s + 1) & mask;
      index[s] = (h >> 32 << 32) | uint64_t(n + 1);
    }
  }

  int k_;
  std::vector<uint32_t> keys;
  std::vector<Totals> totals;
  std::vector<uint64_t> index;  // hash tag << 32 | entry + 1; 0 empty
  IntegerLists lists;
};

// One field's chains: chain c is items[starts[c] .. starts[c+1]).
struct FieldChains {
  std::vector<uint32_t> items;
  std::vector<uint32_t> starts{0};
  struct Memo {
    uint64_t hash = 0;
    uint32_t chain = 0;
    bool used = false;
    std::string value;
  };
  std::vector<Memo> memo;  // direct-mapped by hash
  Memo* last = nullptr;    // the memo of the field's previous value
  // Every distinct chain once, keyed by its items' bytes: values that share a
  // chain (times within one kept hour) share their leaf totals.
  std::unordered_map<std::string, uint32_t> by_items;
  struct ItemMemo {
    uint64_t hash = 0;
    int item = 0;
    std::string value;
  };
  std::vector<ItemMemo> item_memo;
};

constexpr size_t MEMO_SLOTS = 1 << 14;
constexpr size_t ITEM_MEMO_SLOTS = 1 << 14;
constexpr uint32_t SKIP_BIT = 0x80000000u;

}  // namespace

struct FeedState {
  std::vector<FieldChains> fields;
  std::vector<std::unique_ptr<FlatTotals>> leaves;  // per group
  std::vector<uint32_t> key;
  // Per group: final combinations per leaf combination, as last seen.
  std::vector<double> expansion;
  uint32_t entries_since_check = 0;
};

void free_feed_state(FeedState* feed) { delete feed; }

void set_leaf_aggregation(bool on) { aggregate_at_leaves = on; }
bool leaf_aggregation_enabled() { return aggregate_at_leaves; }

// ---- The direct way.

bool add_hit_on_items(thread_struct* ctx, SuperItems* const* walks, uint32_t hits, uint32_t page_view,
                      double bytes, int visitor, int group_number, bool store_hits, int filter_result) {
  FieldModel* model = ctx->globals->field_model;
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

FeedState& feed_of(ThreadBuffers& buffers) {
  if (!buffers.feed) buffers.feed = new FeedState;
  return *buffers.feed;
}

FieldChains& chains_of(FeedState& feed, int field) {
  if (feed.fields.size() <= size_t(field)) feed.fields.resize(size_t(field) + 1);
  FieldChains& chains = feed.fields[size_t(field)];
  if (chains.memo.empty()) chains.memo.resize(MEMO_SLOTS);
  return chains;
}

}  // namespace

int64_t field_chain(thread_struct* ctx, int field, std::string_view value) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, -1);
  FieldChains& chains = chains_of(feed_of(*buffers), field);
  // Neighbouring entries often repeat a value (the same second, page, host).
  if (chains.last && chains.last->used && chains.last->value == value) return chains.last->chain;
  uint64_t h = text_hash(value);
  FieldChains::Memo& memo = chains.memo[h & (MEMO_SLOTS - 1)];
  chains.last = &memo;
  if (memo.used && memo.hash == h && memo.value == value) return memo.chain;
  std::string text(value);
  SuperItems* walk = superitems_for_field(ctx, field, text.c_str(), true, true);
  PROPAGATE(ctx, -1);
  if (!walk) {
    RAISE_INTERNAL_ERROR(ctx);
    return -1;
  }
  size_t begin = chains.items.size();
  for (int item = walk->item_number(); item != -1; walk->next(), item = walk->item_number()) {
    PROPAGATE(ctx, -1);
    chains.items.push_back(uint32_t(item));
  }
  PROPAGATE(ctx, -1);
  std::string bytes(reinterpret_cast<const char*>(chains.items.data() + begin),
                    (chains.items.size() - begin) * sizeof(uint32_t));
  auto [known, added] = chains.by_items.emplace(std::move(bytes), uint32_t(chains.starts.size() - 1));
  uint32_t chain = known->second;
  if (added)
    chains.starts.push_back(uint32_t(chains.items.size()));
  else
    chains.items.resize(begin);
  memo.used = true;
  memo.hash = h;
  memo.chain = chain;
  memo.value = std::move(text);
  return chain;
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
  if (chains.item_memo.empty()) chains.item_memo.resize(ITEM_MEMO_SLOTS);
  uint64_t h = text_hash(value);
  FieldChains::ItemMemo& memo = chains.item_memo[h & (ITEM_MEMO_SLOTS - 1)];
  if (memo.item > 0 && memo.hash == h && memo.value == value) return memo.item;
  std::string text(value);
  int item = get_item_number(ctx, field, text.c_str());
  PROPAGATE(ctx, 0);
  memo.hash = h;
  memo.item = item;
  memo.value = std::move(text);
  return item;
}

namespace {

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
  for (auto& chains : feed.fields) held += double(chains.items.capacity()) * 4;
  double budget = buffers.budget > 0 ? buffers.budget : 10.0 * 1024 * 1024;
  return held + largest > budget;
}

}  // namespace

bool add_entry_to_leaves(thread_struct* ctx, const uint32_t* chains, uint32_t hits, uint32_t page_view,
                         double bytes, int visitor, int filter_result) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, false);
  if (buffers->tables.empty()) {
    open_buffer_tables(ctx, *buffers);
    PROPAGATE(ctx, false);
  }
  FeedState& feed = feed_of(*buffers);
  FieldModel* model = ctx->globals->field_model;
  size_t groups = model->xref_groups.size();
  if (feed.leaves.size() != groups) {
    feed.leaves.resize(groups);
    feed.expansion.resize(groups, 8);
  }
  int page = page_field(ctx);
  uint32_t page_skip = skips_page_level(ctx, filter_result) ? SKIP_BIT : 0;
  bool visitors = ctx->config && ctx->config->count_visitors && visitor > 0;
  for (size_t g = 0; g < groups; g++) {
    const XrefGroup& group = model->xref_groups[g];
    int k = int(group.fields.size());
    if (!feed.leaves[g]) feed.leaves[g] = std::make_unique<FlatTotals>(ctx, k);
    feed.key.resize(size_t(k));
    for (int i = 0; i < k; i++) {
      int field = group.fields[size_t(i)];
      feed.key[size_t(i)] = chains[field] | (field == page ? page_skip : 0);
    }
    FlatTotals& leaves = *feed.leaves[g];
    size_t n = leaves.find_or_add(feed.key.data());
    FlatTotals::Totals& t = leaves.at(n);
    t.hits += hits;
    t.page_views += page_view;
    t.bytes += bytes;
    if (visitors) {
      leaves.add_visitor(ctx, n, visitor);
      PROPAGATE(ctx, false);
    }
  }
  int freshness = ctx->config ? ctx->config->database_freshness : 0;
  if (++feed.entries_since_check < 256) return true;
  feed.entries_since_check = 0;
  if (leaves_full(*buffers, feed) ||
      (freshness && process_clock() - buffers->last_full_flush > freshness)) {
    flush_leaf_aggregations(ctx, *buffers);
    PROPAGATE(ctx, false);
  }
  return true;
}

namespace {

// Replaces key column i (a chain, with the page-level skip bit) by each item
// of its chain.
std::unique_ptr<FlatTotals> roll_up(thread_struct* ctx, FlatTotals& from, int i, const FieldChains& chains,
                                    bool counting_visitors) {
  auto to = std::make_unique<FlatTotals>(ctx, from.k());
  // At most every leaf times the chains' mean length; merging makes it less.
  double mean = chains.starts.size() > 1 ? double(chains.items.size()) / double(chains.starts.size() - 1) : 1;
  to->reserve(size_t(double(from.size()) * std::min(mean, 4.0)));
  std::vector<uint32_t> key(size_t(from.k()));
  for (size_t n = 0; n < from.size(); n++) {
    memcpy(key.data(), from.key(n), key.size() * 4);
    uint32_t chain = key[size_t(i)] & ~SKIP_BIT;
    uint32_t begin = chains.starts[chain] + ((key[size_t(i)] & SKIP_BIT) ? 1 : 0);
    uint32_t end = chains.starts[chain + 1];
    FlatTotals::Totals totals = from.at(n);
    for (uint32_t c = begin; c < end; c++) {
      key[size_t(i)] = chains.items[c];
      size_t m = to->find_or_add(key.data());
      FlatTotals::Totals& t = to->at(m);
      t.hits += totals.hits;
      t.page_views += totals.page_views;
      t.bytes += totals.bytes;
      if (counting_visitors && totals.visitor_list) {
        to->merge_visitors(ctx, m, from.visitor_lists(), totals.visitor_list);
        PROPAGATE(ctx, nullptr);
      }
    }
  }
  return to;
}

}  // namespace

size_t leaf_group_count(ThreadBuffers& buffers) { return buffers.feed ? buffers.feed->leaves.size() : 0; }

bool roll_up_leaf_group(thread_struct* ctx, ThreadBuffers& buffers, size_t g) {
  if (!buffers.feed || g >= buffers.feed->leaves.size()) return true;
  FeedState& feed = *buffers.feed;
  FieldModel* model = ctx->globals->field_model;
  if (!feed.leaves[g] || feed.leaves[g]->size() == 0 || g >= model->xref_groups.size()) return true;
  bool counting_visitors = ctx->config && ctx->config->count_visitors;
  const XrefGroup& group = model->xref_groups[g];
  std::unique_ptr<FlatTotals> current = std::move(feed.leaves[g]);
  double leaves = double(current->size());
  for (size_t i = 0; i < group.fields.size(); i++) {
    current = roll_up(ctx, *current, int(i), feed.fields[size_t(group.fields[i])], counting_visitors);
    PROPAGATE(ctx, false);
  }
  // Each group has its own slot: groups may be rolled up at once.
  feed.expansion[g] = double(current->size()) / leaves;
  if (!storing(ctx, true)) return true;
  write_totals_to_buffer_files(ctx, buffers, int(g), current->k(), current->size(), current->all_keys(),
                               current->all_totals(), counting_visitors ? &current->visitor_lists() : nullptr);
  PROPAGATE(ctx, false);
  return true;
}

void finish_leaf_flush(ThreadBuffers& buffers) {
  if (!buffers.feed) return;
  FeedState& feed = *buffers.feed;
  // The chains are referred to only by the leaf totals just rolled up.
  for (FieldChains& chains : feed.fields) {
    chains.items.clear();
    chains.starts.assign(1, 0);
    chains.by_items.clear();
    for (auto& memo : chains.memo) memo.used = false;
  }
  for (auto& leaves : feed.leaves) leaves.reset();
  buffers.last_full_flush = process_clock();
}

bool flush_leaf_aggregations(thread_struct* ctx, ThreadBuffers& buffers) {
  for (size_t g = 0; g < leaf_group_count(buffers); g++) {
    roll_up_leaf_group(ctx, buffers, g);
    PROPAGATE(ctx, false);
  }
  finish_leaf_flush(buffers);
  return true;
}
