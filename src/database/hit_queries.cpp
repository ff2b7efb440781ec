// hit_queries: count_hits and the per-thread read state behind it. Each thread
// context reads the segment files (and their changes files, whose entries
// come first: segment_changes.h) through its own XrefTable readers (own
// descriptor, own access chunks), so concurrent queries share nothing but the
// group's shared lock; a reader opens its file once and keeps reading that
// file even when a writer renames a new one over it, until the generation
// moves. Nothing here takes a lock other than the group locks.
#include "database/hit_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/byte_counts.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/segment_changes.h"
#include "database/visitor_list_file.h"
#include "database/xref_group.h"

namespace {

// One segment file as this thread reads it.
struct SegmentReader {
  bool opened = false;
  bool missing = false;  // no file: a segment that never got an entry
  std::unique_ptr<XrefTable> table;
  std::unique_ptr<VisitorListFile> visitors;
  // The segment's changes file, when it has one: its entries replace the
  // segment's. Its visitor lists are numbered after the segment's own.
  std::unique_ptr<XrefTable> changes;
  std::unique_ptr<VisitorListFile> changes_visitors;
  uint32_t own_lists = 0;
};

struct GroupState {
  XrefTableSettings settings;
  bool settings_known = false;
  std::vector<SegmentReader> segments;
  std::unique_ptr<XrefTable> fresh;  // the new cache generation
  std::unique_ptr<XrefTable> old;    // the old one
};

struct QueryState {
  uint64_t model_serial = 0;
  uint64_t generation = 0;
  int segment_count = 0;
  std::vector<GroupState> groups;
  HitQueryStats stats;
};

// One looked-up key: its totals and where its visitor list is.
struct KeyAnswer {
  XrefTotals totals;
  uint32_t visitor_list = 0;
};

void release_state(void* state) { delete static_cast<QueryState*>(state); }

int segment_count_of(thread_struct* ctx) {
  const DatabaseSettings* settings = database_settings_of(ctx);
  return settings && settings->num_database_segments > 0 ? settings->num_database_segments : 1;
}

// This thread's state for its field model, made or made afresh when the model
// or its generation changed.
QueryState* query_state(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  QueryState* state = static_cast<QueryState*>(ctx->hit_query_state);
  uint64_t generation = model->segments_generation.load();
  int segments = segment_count_of(ctx);
  if (state && (state->model_serial != model->serial || state->generation != generation ||
                state->segment_count != segments ||
                state->groups.size() != model->xref_groups.size())) {
    delete state;
    state = nullptr;
    ctx->hit_query_state = nullptr;
  }
  if (!state) {
    state = new QueryState;
    state->model_serial = model->serial;
    state->generation = generation;
    state->segment_count = segments;
    state->groups.resize(model->xref_groups.size());
    ctx->hit_query_state = state;
    ctx->release_hit_query_state = release_state;
  }
  return state;
}

bool group_settings(thread_struct* ctx, int group, GroupState& g) {
  if (g.settings_known) return true;
  xref_table_settings(ctx, group, g.settings);
  PROPAGATE(ctx, false);
  g.settings_known = true;
  return true;
}

// A reader of the segment file at path: its header, and its visitor lists
// when the profile keeps them.
bool open_segment_file(thread_struct* ctx, int group, int j, const GroupState& g, const std::string& path,
                       std::unique_ptr<XrefTable>& table, std::unique_ptr<VisitorListFile>& visitors) {
  XrefTableSettings settings = g.settings;
  settings.on_disk = true;
  table = std::make_unique<XrefTable>(ctx, j, group, path.c_str(), false, false, settings);
  PROPAGATE(ctx, false);
  table->load_header(ctx);
  PROPAGATE(ctx, false);
  if (settings.visitor_lists) {
    visitors = std::make_unique<VisitorListFile>();
    visitors->open_file(ctx, path.c_str(), table->slot_count(), table->entry_length());
    PROPAGATE(ctx, false);
  }
  return true;
}

// This thread's reader of segment j of group, opened on first use.
SegmentReader* segment_reader(thread_struct* ctx, int group, GroupState& g, int j) {
  if (g.segments.empty()) g.segments.resize(size_t(segment_count_of(ctx)));
  SegmentReader& reader = g.segments[size_t(j)];
  if (reader.opened) return &reader;
  group_settings(ctx, group, g);
  PROPAGATE(ctx, nullptr);
  std::string path = std::string(xref_group_path(ctx, group)) + "/db" + std::to_string(j);
  PROPAGATE(ctx, nullptr);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    reader.opened = reader.missing = true;
    return &reader;
  }
  open_segment_file(ctx, group, j, g, path, reader.table, reader.visitors);
  PROPAGATE(ctx, nullptr);
  std::string changes = segment_changes_path(path);
  if (stat(changes.c_str(), &info) == 0) {
    open_segment_file(ctx, group, j, g, changes, reader.changes, reader.changes_visitors);
    PROPAGATE(ctx, nullptr);
    reader.own_lists = reader.visitors ? reader.visitors->list_count() : 0;
  }
  reader.opened = true;
  return &reader;
}

// The visitor lists of an answer from reader (list numbered as read_from_segment numbers them).
bool append_visitor_runs(thread_struct* ctx, SegmentReader& reader, uint32_t list, VisitorRuns& runs) {
  if (reader.changes_visitors && list > reader.own_lists)
    return reader.changes_visitors->append_runs(ctx, list - reader.own_lists, runs);
  return !reader.visitors || reader.visitors->append_runs(ctx, list, runs);
}

// The key's entry in table (null when absent).
const unsigned char* find_entry(thread_struct* ctx, XrefTable& table, const int* key) {
  unsigned char* probe = table.encode_key(ctx, key, table.key_fields());
  PROPAGATE(ctx, nullptr);
  if (!probe) return nullptr;
  const unsigned char* entry = table.lookup_or_insert(ctx, probe, false);
  PROPAGATE(ctx, nullptr);
  return entry && entry[0] ? entry : nullptr;
}

KeyAnswer read_entry(const XrefTable& table, const unsigned char* entry) {
  int k = table.key_fields();
  KeyAnswer answer;
  answer.totals.hits = table.read_record_field(entry, k + XrefTable::HITS);
  answer.totals.page_views = table.read_record_field(entry, k + XrefTable::PAGE_VIEWS);
  answer.totals.bytes = table.read_record_field64(entry, k + XrefTable::BYTES);
  answer.totals.visitors = table.read_record_field(entry, k + XrefTable::VISITORS);
  answer.visitor_list = table.read_record_field(entry, k + XrefTable::VISITOR_LIST);
  return answer;
}

KeyAnswer read_from_segment(thread_struct* ctx, int group, GroupState& g, const int* key) {
  int k = int(field_model_of(ctx)->xref_groups[size_t(group)].fields.size());
  int j = segment_of_key(key, k, segment_count_of(ctx));
  SegmentReader* reader = segment_reader(ctx, group, g, j);
  PROPAGATE(ctx, KeyAnswer());
  if (reader->missing) return KeyAnswer();
  if (reader->changes) {
    const unsigned char* changed = find_entry(ctx, *reader->changes, key);
    PROPAGATE(ctx, KeyAnswer());
    if (changed) {
      KeyAnswer answer = read_entry(*reader->changes, changed);
      if (answer.visitor_list) answer.visitor_list += reader->own_lists;
      return answer;
    }
  }
  const unsigned char* entry = find_entry(ctx, *reader->table, key);
  PROPAGATE(ctx, KeyAnswer());
  return entry ? read_entry(*reader->table, entry) : KeyAnswer();
}

std::unique_ptr<XrefTable> make_cache_table(thread_struct* ctx, int group, GroupState& g) {
  group_settings(ctx, group, g);
  PROPAGATE(ctx, nullptr);
  XrefTableSettings settings = g.settings;
  settings.on_disk = false;
  auto table = std::make_unique<XrefTable>(ctx, -1, group, "", true, false, settings);
  PROPAGATE(ctx, nullptr);
  return table;
}

// Only the totals whose option is on are counted, wherever the answer came
// from, so a repeated query gives the same answer as the first.
void mask_totals(thread_struct* ctx, XrefTotals& totals) {
  const config_struct* config = ctx->config;
  if (!config->count_hits) totals.hits = 0;
  if (!config->count_page_views) totals.page_views = 0;
  if (!config->count_bandwidth) totals.bytes = 0;
  if (!config->count_visitors) totals.visitors = 0;
}

KeyAnswer lookup_key(thread_struct* ctx, int group, const int* key) {
  QueryState* state = query_state(ctx);
  GroupState& g = state->groups[size_t(group)];
  state->stats.lookups++;
  const DatabaseSettings* settings = database_settings_of(ctx);
  int cache_size = settings ? settings->database_read_cache_size : 0;
  KeyAnswer answer;
  if (cache_size <= 0) {
    state->stats.segment_reads++;
    answer = read_from_segment(ctx, group, g, key);
    PROPAGATE(ctx, KeyAnswer());
    mask_totals(ctx, answer.totals);
    return answer;
  }
  if (!g.fresh) {
    g.fresh = make_cache_table(ctx, group, g);
    PROPAGATE(ctx, KeyAnswer());
    g.old = make_cache_table(ctx, group, g);
    PROPAGATE(ctx, KeyAnswer());
  }
  // Half of the group's share per generation: a full generation is dropped
  // wholesale at the next swap instead of ageing each entry.
  uint32_t capacity = uint32_t(cache_size) / uint32_t(state->groups.size()) / 2;
  if (g.fresh->entry_count() > capacity) {
    std::swap(g.fresh, g.old);
    g.fresh->clear_entries();
    state->stats.swaps++;
  }
  const unsigned char* entry = find_entry(ctx, *g.fresh, key);
  PROPAGATE(ctx, KeyAnswer());
  if (entry) {
    state->stats.new_hits++;
    answer = read_entry(*g.fresh, entry);
    mask_totals(ctx, answer.totals);
    return answer;
  }
  entry = find_entry(ctx, *g.old, key);
  PROPAGATE(ctx, KeyAnswer());
  if (entry) {
    state->stats.old_hits++;
    answer = read_entry(*g.old, entry);
  } else {
    state->stats.segment_reads++;
    answer = read_from_segment(ctx, group, g, key);
    PROPAGATE(ctx, KeyAnswer());
  }
  // Misses are kept too (zero totals), so a key the database lacks costs one
  // segment read per generation.
  unsigned char* probe = g.fresh->encode_key(ctx, key, g.fresh->key_fields());
  PROPAGATE(ctx, KeyAnswer());
  unsigned char* slot = g.fresh->lookup_or_insert(ctx, probe, true);
  PROPAGATE(ctx, KeyAnswer());
  const XrefTotals& t = answer.totals;
  g.fresh->add_totals(ctx, slot, t.hits, t.page_views, t.bytes, t.visitors);
  PROPAGATE(ctx, KeyAnswer());
  if (answer.visitor_list) {
    g.fresh->add_to_record_field(ctx, slot, g.fresh->key_fields() + XrefTable::VISITOR_LIST,
                                 answer.visitor_list);
    PROPAGATE(ctx, KeyAnswer());
  }
  mask_totals(ctx, answer.totals);
  return answer;
}

// Whether the field's limit restricts it: anything but exactly the field's
// whole-database root item.
bool restricts(thread_struct* ctx, PageDescriptor* page, int field) {
  FieldLimit* limit = page->field_limit(field);
  if (limit->item_count() != 1) return true;
  int root = get_root_item(ctx, field, 1);
  PROPAGATE(ctx, true);
  return limit->first_item() != unsigned(root);
}

// "  Tallying hits on: [text (n), text (n)]" on the database debug category.
void trace_key(thread_struct* ctx, const XrefGroup& group, const int* key) {
  if (!debug_stream(ctx, DEBUG_DATABASE)) return;
  const char* label = expand_text(ctx, "{MSG_TALLYING_HITS_ON}");
  PROPAGATE(ctx);
  std::string line = std::string("  ") + label + " [";
  for (size_t i = 0; i < group.fields.size(); i++) {
    if (i) line += ", ";
    const char* text = get_item_text(ctx, group.fields[i], key[i]);
    PROPAGATE(ctx);
    line += std::string(text) + " (" + std::to_string(key[i]) + ")";
  }
  line += "]\n";
  write_debug_line(ctx, DEBUG_DATABASE, line.c_str());
}

void trace_found(thread_struct* ctx, uint32_t hits) {
  if (!debug_stream(ctx, DEBUG_DATABASE)) return;
  set_language_variable(ctx, "PARAM1", std::to_string(hits).c_str());
  const char* line = expand_text(ctx, "{MSG_FOUND_HITS}");
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_DATABASE, line);
}

// The number of distinct values covered by runs (sorted and merged here).
uint32_t count_distinct(VisitorRuns& runs) {
  std::sort(runs.begin(), runs.end());
  uint64_t total = 0;
  uint64_t covered_to = 0;  // values up to here are counted
  for (const auto& [first, last] : runs) {
    uint64_t from = std::max<uint64_t>(first, covered_to + 1);
    if (last >= from) {
      total += last - from + 1;
      covered_to = last;
    }
  }
  return total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
}

}  // namespace

int choose_query_group(thread_struct* ctx, PageDescriptor* page) {
  FieldModel* model = field_model_of(ctx);
  int fields = page->field_count();
  std::vector<int> restricted;
  for (int field = 0; field < fields; field++) {
    bool r = restricts(ctx, page, field);
    PROPAGATE(ctx, -1);
    if (r) restricted.push_back(field);
  }
  for (size_t g = 0; g < model->xref_groups.size(); g++) {
    const XrefGroup& group = model->xref_groups[g];
    bool covers = std::all_of(restricted.begin(), restricted.end(),
                              [&](int field) { return xref_group_has_field(group, field); });
    if (covers && !group.fields.empty()) return int(g);
  }
  return -1;
}

XrefTotals lookup_hits(thread_struct* ctx, int group, const int* key) {
  FieldModel* model = field_model_of(ctx);
  if (!model || group < 0 || size_t(group) >= model->xref_groups.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return XrefTotals();
  }
  KeyAnswer answer = lookup_key(ctx, group, key);
  PROPAGATE(ctx, XrefTotals());
  return answer.totals;
}

XrefTotals count_hits(thread_struct* ctx, PageDescriptor* page) {
  XrefTotals result;
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_initialised || page->field_count() != database_field_count(ctx->globals)) {
    RAISE_INTERNAL_ERROR(ctx);
    return result;
  }
  int g = choose_query_group(ctx, page);
  PROPAGATE(ctx, result);
  if (g < 0) return result;
  const XrefGroup& group = model->xref_groups[size_t(g)];
  size_t k = group.fields.size();

  // The items each field of the group allows; an unrestricted field allows
  // its root, which is its limit's one item.
  std::vector<const std::vector<unsigned>*> allowed(k);
  for (size_t i = 0; i < k; i++) {
    allowed[i] = &page->field_limit(group.fields[i])->items;
    if (allowed[i]->empty()) return result;
  }

  std::shared_lock<std::shared_mutex> hold(model->group_locks[g % FieldModel::kGroupLockStripes]);
  bool union_visitors = ctx->config->count_visitors;
  VisitorRuns runs;
  std::vector<size_t> cursor(k, 0);
  std::vector<int> key(k);
  uint64_t combinations = 0;
  for (;;) {
    for (size_t i = 0; i < k; i++) key[i] = int((*allowed[i])[cursor[i]]);
    trace_key(ctx, group, key.data());
    PROPAGATE(ctx, XrefTotals());
    KeyAnswer answer = lookup_key(ctx, g, key.data());
    PROPAGATE(ctx, XrefTotals());
    trace_found(ctx, answer.totals.hits);
    PROPAGATE(ctx, XrefTotals());
    combinations++;
    result.hits += answer.totals.hits;
    result.page_views += answer.totals.page_views;
    result.bytes = add_bytes(result.bytes, answer.totals.bytes);
    result.visitors += answer.totals.visitors;
    if (union_visitors && answer.totals.visitors > 0 && answer.visitor_list) {
      QueryState* state = query_state(ctx);
      GroupState& gs = state->groups[size_t(g)];
      int j = segment_of_key(key.data(), int(k), segment_count_of(ctx));
      SegmentReader* reader = segment_reader(ctx, g, gs, j);
      PROPAGATE(ctx, XrefTotals());
      append_visitor_runs(ctx, *reader, answer.visitor_list, runs);
      PROPAGATE(ctx, XrefTotals());
    }
    // The first field of the group turns fastest.
    size_t i = 0;
    for (; i < k; i++) {
      if (++cursor[i] < allowed[i]->size()) break;
      cursor[i] = 0;
    }
    if (i == k) break;
  }
  // Visitors of several combinations are the distinct visitors of all of
  // their lists together, not the sum of the counts.
  if (combinations > 1) result.visitors = union_visitors ? count_distinct(runs) : 0;
  return result;
}

int broaden_until_totals_change(thread_struct* ctx, PageDescriptor* page, int field) {
  FieldLimit* limit = page->field_limit(field);
  for (;;) {
    XrefTotals before = count_hits(ctx, page);
    PROPAGATE(ctx, 0);
    bool restricting = limit->is_limited(true);
    PROPAGATE(ctx, 0);
    if (!restricting) return 0;
    std::vector<unsigned> narrower = limit->items;
    limit->broaden_to_superitems();
    PROPAGATE(ctx, 0);
    // The apparent root broadens no further.
    if (limit->items == narrower) return 0;
    XrefTotals after = count_hits(ctx, page);
    PROPAGATE(ctx, 0);
    if (after.hits > before.hits || after.bytes > before.bytes) return 1;
  }
}

HitQueryStats hit_query_stats(thread_struct* ctx) {
  QueryState* state = static_cast<QueryState*>(ctx->hit_query_state);
  return state ? state->stats : HitQueryStats();
}

uint32_t read_cache_entries(thread_struct* ctx, int group, bool old_generation) {
  QueryState* state = static_cast<QueryState*>(ctx->hit_query_state);
  if (!state || group < 0 || size_t(group) >= state->groups.size()) return 0;
  const GroupState& g = state->groups[size_t(group)];
  const std::unique_ptr<XrefTable>& table = old_generation ? g.old : g.fresh;
  return table ? table->entry_count() : 0;
}

GroupWriteLock::GroupWriteLock(FieldModel* m, int group)
    : model(m), hold(m->group_locks[group % FieldModel::kGroupLockStripes]) {}

GroupWriteLock::~GroupWriteLock() { model->segments_generation++; }

void note_segments_changed(thread_struct* ctx) {
  if (FieldModel* model = field_model_of(ctx)) model->segments_generation++;
}

void free_hit_query_state(thread_struct* ctx) {
  delete static_cast<QueryState*>(ctx->hit_query_state);
  ctx->hit_query_state = nullptr;
}
