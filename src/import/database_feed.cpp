// database_feed: accepted entries into the database. See database_feed.h.
#include "import/database_feed.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "core/byte_counts.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/add_hits.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/raw_session_data.h"
#include "database/superitems.h"
#include "database/write_buffers.h"
#include "import/log_entry.h"

namespace {

// The entry's per-field chains or walks, reused by every entry of the thread.
thread_local std::vector<uint32_t> entry_chains;
// Views, not copies: they serve only between database_field_views and field_chains in one call,
// and are stale afterwards.
thread_local std::vector<std::string_view> entry_values;
// Filled only when leaf aggregation is off; entry_chains takes its place when it is on. Both are
// indexed by database field number.
thread_local std::vector<SuperItems*> entry_walks;

// Returns before building any text when the debug stream is off, so an ordinary import pays one
// test per entry.
void debug_marking(thread_struct* ctx, LogEntry* entry, int fields) {
  if (!debug_stream(ctx, DEBUG_DATABASE)) return;
  std::string line = "Marking hits on: ";
  auto& list = *field_model_of(ctx)->database_fields;
  for (int f = 0; f < fields; f++) {
    line += list[size_t(f)]->name.c_str();
    line += "=";
    line += entry->database_field_value(ctx, f);
    line += ", ";
  }
  line += "\n";
  write_debug_line(ctx, DEBUG_DATABASE, line.c_str());
}

// The first-level item of the entry's date/time value (the raw session key).
uint32_t date_time_key(thread_struct* ctx, int field, bool aggregated) {
  // Reads the array the current mode filled, so the entry's chains or walks must be ready before
  // this is called.
  if (aggregated) return chain_first_item(ctx, field, entry_chains[size_t(field)]);
  SuperItems* walk = entry_walks[size_t(field)];
  // The key is the first level's item, so the walk is put back to its start before the number is
  // read.
  walk->rewind();
  int item = walk->item_number();
  PROPAGATE(ctx, 0);
  // Zero and negative numbers both give key 0; a plain cast would turn -1 into 4294967295.
  return item > 0 ? uint32_t(item) : 0;
}

// Without session fields this succeeds and writes nothing. Otherwise it ties the date/time key,
// seconds, visitor and page item together in one record.
bool add_raw_session(thread_struct* ctx, LogEntry* entry, int visitor, bool aggregated) {
  FieldRoles* roles = field_roles_of(ctx);
  if (!roles->has_session_fields) return true;
  long long seconds = entry->date_time_seconds(ctx);
  PROPAGATE(ctx, false);
  int page_field = roles->entry_field_indices[page_database_field];
  // The log field is preferred as the source of the page text; a negative index means there is
  // none, and the database field's value is used.
  int page_log = roles->derived_field_indices[page_log_field];
  std::string_view page_value =
      page_log >= 0 ? entry->field_view(ctx, page_log) : entry->database_field_view(ctx, page_field);
  PROPAGATE(ctx, false);
  int page = remembered_item_number(ctx, page_field, page_value);
  PROPAGATE(ctx, false);
  int date_field = roles->entry_field_indices[date_time_database_field];
  uint32_t key = date_time_key(ctx, date_field, aggregated);
  PROPAGATE(ctx, false);
  // Negative seconds are raised to 0 before the unsigned conversion, where -1 would become 2^64 -
  // 1.
  RawSessionRecord record{key, uint64_t(std::max(seconds, 0LL)), uint32_t(visitor), uint32_t(page)};
  return append_raw_session_record(ctx, record);
}

// The entry's size and visitor, in line in the feed (a call each per entry
// cost more than the few tests they make).
[[gnu::always_inline]] inline uint64_t bytes_of_entry(thread_struct* ctx, LogEntry* entry) {
  if (!ctx->config || !ctx->config->count_bandwidth) return 0;
  int size_field = field_roles_of(ctx)->derived_field_indices[size_log_field];
  if (size_field < 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_SIZE_FIELD}");
    return 0;
  }
  std::string_view value = entry->field_view(ctx, size_field);
  PROPAGATE(ctx, 0);
  uint64_t bytes;
  // A line whose size does not fit was refused before the feed (size_does_not_fit).
  (void)read_byte_count(value, bytes);
  return bytes;
}

// Gives 0 when the database has no visitor field; otherwise the item number of the visitor's text,
// taken from the log field if there is one.
[[gnu::always_inline]] inline int visitor_of_entry(thread_struct* ctx, LogEntry* entry) {
  FieldRoles* roles = field_roles_of(ctx);
  int field = roles->entry_field_indices[visitor_id_database_field];
  if (field < 0) return 0;
  int log_field = roles->derived_field_indices[visitor_id_log_field];
  std::string_view value =
      log_field >= 0 ? entry->field_view(ctx, log_field) : entry->database_field_view(ctx, field);
  PROPAGATE(ctx, 0);
  return remembered_item_number(ctx, field, value);
}

}  // namespace

uint64_t entry_size_bytes(thread_struct* ctx, LogEntry* entry) { return bytes_of_entry(ctx, entry); }

// Visitor, items and bytes are resolved before any session record or total is written, so a
// missing size field stops the entry while its totals are still untouched.
bool add_log_entry_to_database(thread_struct* ctx, LogEntry* entry, bool store_hits, int filter_result) {
  FieldModel* model = field_model_of(ctx);
  int fields = model && model->database_fields ? int(model->database_fields->size()) : 0;
  debug_marking(ctx, entry, fields);
  int visitor = visitor_of_entry(ctx, entry);
  PROPAGATE(ctx, false);
  // Read once and passed on, so that every later step uses the array this entry filled, not one
  // left from an earlier entry.
  bool aggregated = leaf_aggregation_enabled();
  ThreadBuffers* buffers = nullptr;
  if (aggregated) {
    buffers = thread_buffers(ctx);
    PROPAGATE(ctx, false);
    entry_chains.resize(size_t(fields));
    entry_values.resize(size_t(fields));
    entry->database_field_views(ctx, fields, entry_values.data());
    PROPAGATE(ctx, false);
    field_chains(ctx, *buffers, entry_values.data(), fields, entry_chains.data());
    PROPAGATE(ctx, false);
  } else {
    entry_walks.resize(size_t(fields));
    for (int f = 0; f < fields; f++) {
      const char* value = entry->database_field_value(ctx, f);
      PROPAGATE(ctx, false);
      entry_walks[size_t(f)] = superitems_for_field(ctx, f, value, true, true);
      PROPAGATE(ctx, false);
      // A null walk without a pending error is turned into one here, because date_time_key would
      // dereference it.
      if (!entry_walks[size_t(f)]) {
        RAISE_INTERNAL_ERROR(ctx);
        return false;
      }
    }
  }
  uint64_t bytes = bytes_of_entry(ctx, entry);
  PROPAGATE(ctx, false);
  // Must follow the filling of chains or walks, from which the session key is read. Plain hits
  // leave no session record.
  if (ctx->config->track_session_information && filter_result == ACCEPT_AS_PAGE_VIEW) {
    add_raw_session(ctx, entry, visitor, aggregated);
    PROPAGATE(ctx, false);
  }
  // ACCEPT_AS_HIT passes the counts 1 and 0 below, ACCEPT_AS_PAGE_VIEW 1 and 1.
  uint32_t page_view = filter_result == ACCEPT_AS_HIT ? 0 : 1;
  if (aggregated) {
    // With store_hits off the work is already done, since field_chains has run; the other path
    // passes the flag on to each group instead.
    if (store_hits) {
      add_entry_to_leaves(ctx, *buffers, entry_chains.data(), 1, page_view, bytes, visitor, filter_result);
      PROPAGATE(ctx, false);
    }
    return true;
  }
  // The same walks serve each group in turn. An error ends the loop, and nothing here takes back
  // what earlier groups received.
  for (size_t g = 0; g < model->xref_groups.size(); g++) {
    add_hit_on_items(ctx, entry_walks.data(), 1, page_view, bytes, visitor, int(g), store_hits,
                     filter_result);
    PROPAGATE(ctx, false);
  }
  return true;
}
