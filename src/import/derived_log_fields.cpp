// Dispatch of derived slots to their derivers, one row per deriver in the
// order their roles are tested; each row's function reads its sources from the
// entry and stores one or two slots. Values are kept in thread_local buffers
// between the deriver and the store (the entry copies them).
#include "import/derived_log_fields.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "database/field_roles.h"
#include "import/derived_fields.h"
#include "import/derived_values.h"
#include "import/log_entry.h"

namespace {

const int* derived_field_indices_of(thread_struct* ctx) {
  return field_roles_of(ctx) ? field_roles_of(ctx)->derived_field_indices : nullptr;
}

// The deriver of each low slot, per thread, for the roles it was made from:
// derive_log_field runs several times per line, and a test of every row
// against the slot would cost more than the derivers it picks. Plain data, so
// that a thread's first use needs no construction and no later use a guard.
struct DeriverIndex {
  static constexpr int SLOTS = 256;  // higher slots are looked up row by row
  int roles[DERIVED_FIELD_INDEX_COUNT];
  uint64_t version;  // of the roles it was made from (0: not made)
  SlotDeriver by_slot[SLOTS];  // null: no deriver
};
thread_local DeriverIndex deriver_index;

// For a deriver: it is reached only through the deriver index, which was
// checked against the globals record's roles before it was called: their
// copy in the index is read (one load instead of three).
int role_slot(thread_struct*, DerivedFieldRole role) { return deriver_index.roles[role]; }

// The value of a source field as the line gave it (derived first when it is
// itself derived); "unknown" when the profile has no such field. This and
// normalised_source are always inlined: each deriver reads a source or two
// per line, and a call each cost about as much as the read.
[[gnu::always_inline]] inline std::string_view raw_source(LogEntry* entry, thread_struct* ctx,
                                                          DerivedFieldRole role) {
  int slot = role_slot(ctx, role);
  if (slot < 0) return UNKNOWN_FIELD_TEXT;
  return log_entry_stored_value(entry, ctx, slot);
}

// The normalised value of a source field (a date/time in "dd/Mon/yyyy
// hh:mm:ss"), NUL-terminated; its length comes with it (agents are long).
// Mostly normalised already: then read from the slot without field_view's
// other checks.
[[gnu::always_inline]] inline std::string_view normalised_source(LogEntry* entry,
                                                                 thread_struct* ctx,
                                                                 DerivedFieldRole role) {
  int slot = role_slot(ctx, role);
  if (unsigned(slot) < entry->slot_count) {
    const LogFieldSlot& s = entry->slots[slot];
    if (s.set & s.normalised) return std::string_view(s.text, s.length);
  }
  return entry->field_view(ctx, slot);
}

// Writes the found-value debug line of a stored value: out of line, so that
// store, inlined into every deriver, stays small.
[[gnu::noinline, gnu::cold]] void debug_stored_value(thread_struct* ctx, int slot,
                                                     std::string_view value) {
  sstring name = log_field_name(ctx, slot);
  write_found_field_debug(ctx, std::string_view(name.c_str(), size_t(name.size())), value);
}

// Stores value in the slot of role (nothing when the profile lacks it) and
// writes the found-value debug line. plain: value is known to hold no "%" (a
// remembered value, looked at when it was made), and is not looked at again.
[[gnu::always_inline]] inline void store(LogEntry* entry, thread_struct* ctx,
                                         DerivedFieldRole role, std::string_view value,
                                         bool plain = false) {
  int slot = role_slot(ctx, role);
  if (slot < 0) return;
  // A derived value seldom holds a "%" and is then mostly normal already: its
  // reads need no decoding pass nor the check for one.
  entry->set_derived_value(ctx, slot, value, plain, role_slot(ctx, date_time_log_field));
  PROPAGATE(ctx);
  // The entry asked whether log parsing is debugged when its line began: the
  // question is not asked again for every value.
  if (entry->debug_tokens) [[unlikely]]
    debug_stored_value(ctx, slot, value);
}

thread_local std::string value_text, second_text;

void derive_date_time(LogEntry* entry, thread_struct* ctx) {
  // Normalising the empty value composes it from the date and time fields.
  entry->set_field_value(ctx, role_slot(ctx, date_time_log_field), "");
}

void derive_hour_of_day(LogEntry* entry, thread_struct* ctx) {
  std::string_view date_time = normalised_source(entry, ctx, date_time_log_field);
  PROPAGATE(ctx);
  // The labels of the hours hold no "%"; their views are kept per thread
  // (hour_of_day_label guards its texts on every call).
  thread_local std::string_view labels[24];
  int hour = hour_of_date_time(date_time);
  if (hour < 0) {
    store(entry, ctx, hour_of_day_log_field, hour_of_day_view(ctx, date_time));
    return;
  }
  if (labels[hour].empty()) labels[hour] = hour_of_day_label(hour);
  store(entry, ctx, hour_of_day_log_field, labels[hour], true);
}

void derive_day_of_week(LogEntry* entry, thread_struct* ctx) {
  std::string_view date_time = normalised_source(entry, ctx, date_time_log_field);
  PROPAGATE(ctx);
  std::string_view weekday = day_of_week_view(ctx, date_time);
  PROPAGATE(ctx);
  store(entry, ctx, day_of_week_log_field, weekday);
}

void derive_day_or_week_of_year(LogEntry* entry, thread_struct* ctx) {
  std::string_view date_time = normalised_source(entry, ctx, date_time_log_field);
  PROPAGATE(ctx);
  day_of_year_value(date_time, value_text);
  store(entry, ctx, day_of_year_log_field, value_text);
  PROPAGATE(ctx);
  week_of_year_value(date_time, value_text);
  store(entry, ctx, week_of_year_log_field, value_text);
}

void derive_domain_description(LogEntry* entry, thread_struct* ctx) {
  std::string_view host = raw_source(entry, ctx, host_log_field);
  PROPAGATE(ctx);
  bool plain = false;
  std::string_view description = remembered_domain_description(ctx, host, &plain);
  store(entry, ctx, domain_description_log_field, description, plain);
}

void derive_referrer_description(LogEntry* entry, thread_struct* ctx) {
  std::string_view referrer = raw_source(entry, ctx, referrer_log_field);
  PROPAGATE(ctx);
  referrer_description_value(ctx, referrer, value_text);
  store(entry, ctx, referrer_description_log_field, value_text);
}

void derive_search_engine_and_phrase(LogEntry* entry, thread_struct* ctx) {
  std::string_view referrer = raw_source(entry, ctx, referrer_log_field);
  PROPAGATE(ctx);
  SearchEngineViews found;
  remembered_search_engine(ctx, referrer, found);
  PROPAGATE(ctx);
  store(entry, ctx, search_engine_log_field, found.engine, found.plain);
  PROPAGATE(ctx);
  store(entry, ctx, search_phrase_log_field, found.phrase, found.plain);
}

void derive_file_type(LogEntry* entry, thread_struct* ctx) {
  std::string_view page = raw_source(entry, ctx, page_log_field);
  PROPAGATE(ctx);
  bool plain = false;
  std::string_view type = remembered_file_type(ctx, page, &plain);
  store(entry, ctx, file_type_log_field, type, plain);
}

void derive_screen_fields(LogEntry* entry, thread_struct* ctx) {
  screen_values(ctx, entry->screen_query ? entry->screen_query : "", value_text, second_text);
  store(entry, ctx, screen_dimensions_log_field, value_text);
  PROPAGATE(ctx);
  store(entry, ctx, screen_depth_log_field, second_text);
}

// This and store_spider are always inlined: the web browser's deriver runs
// both on every line.
[[gnu::always_inline]] inline const AgentFieldValues* analysed_agent(LogEntry* entry,
                                                                     thread_struct* ctx) {
  std::string_view agent = normalised_source(entry, ctx, agent_log_field);
  PROPAGATE(ctx, nullptr);
  return agent_field_values(ctx, agent, role_slot(ctx, spider_log_field) >= 0);
}

// Stores the spider field; the agent's analysis, null with the error pending.
[[gnu::always_inline]] inline const AgentFieldValues* store_spider(LogEntry* entry,
                                                                   thread_struct* ctx) {
  const AgentFieldValues* agent = analysed_agent(entry, ctx);
  PROPAGATE(ctx, nullptr);
  if (agent->is_spider) entry->is_spider = 1;
  store(entry, ctx, spider_log_field, agent->spider, agent->plain);
  PROPAGATE(ctx, nullptr);
  return agent;
}

void derive_spider(LogEntry* entry, thread_struct* ctx) { store_spider(entry, ctx); }

void derive_worm(LogEntry* entry, thread_struct* ctx) {
  int slot = role_slot(ctx, worm_log_field);
  if (entry->is_worm) {
    entry->slots[slot].set = 1;  // already named; the value stays
    return;
  }
  std::string_view page = raw_source(entry, ctx, page_log_field);
  PROPAGATE(ctx);
  bool is_worm = false, plain = false;
  std::string_view worm = remembered_worm(ctx, page, is_worm, &plain);
  PROPAGATE(ctx);
  if (is_worm) entry->is_worm = 1;
  store(entry, ctx, worm_log_field, worm, plain);
}

void derive_browser_and_os(LogEntry* entry, thread_struct* ctx) {
  int spider = role_slot(ctx, spider_log_field);
  // The spider field's analysis is the one wanted here: the agent is looked up once.
  const AgentFieldValues* agent = spider >= 0 && !entry->slots[spider].set
                                      ? store_spider(entry, ctx)
                                      : analysed_agent(entry, ctx);
  PROPAGATE(ctx);
  int agent_slot = role_slot(ctx, agent_log_field);
  if (agent_slot >= 0) {
    entry->set_field_value(ctx, agent_slot, agent->agent_summary);
    PROPAGATE(ctx);
  }
  store(entry, ctx, operating_system_log_field, agent->operating_system, agent->plain);
  PROPAGATE(ctx);
  if (spider >= 0 && entry->is_spider) {
    value_text = derived_field_text(ctx, SPIDER_TEXT).c_str();
    store(entry, ctx, web_browser_log_field, value_text,
          derived_field_text_is_plain(ctx, SPIDER_TEXT));
  } else {
    store(entry, ctx, web_browser_log_field, agent->web_browser, agent->plain);
  }
}

void derive_size_range(LogEntry* entry, thread_struct* ctx) {
  if (role_slot(ctx, size_log_field) < 0) return;
  std::string_view size = raw_source(entry, ctx, size_log_field);
  PROPAGATE(ctx);
  store(entry, ctx, size_range_log_field, size_range_of_size(size));
}

// The name the log source gave the data the line was read from (a file's
// path, "command", "stdin").
void derive_log_filename(LogEntry* entry, thread_struct* ctx) {
  store(entry, ctx, log_filename_log_field, entry->log_name);
}

struct DeriverRow {
  DerivedFieldRole role, second_role;  // second_role == role when one slot
  SlotDeriver derive;
};

// In the order the slot is tested against them.
const DeriverRow derivers[] = {
    {log_filename_log_field, log_filename_log_field, derive_log_filename},
    {date_time_log_field, date_time_log_field, derive_date_time},
    {hour_of_day_log_field, hour_of_day_log_field, derive_hour_of_day},
    {day_of_week_log_field, day_of_week_log_field, derive_day_of_week},
    {week_of_year_log_field, day_of_year_log_field, derive_day_or_week_of_year},
    {domain_description_log_field, domain_description_log_field, derive_domain_description},
    {referrer_description_log_field, referrer_description_log_field,
     derive_referrer_description},
    {search_phrase_log_field, search_engine_log_field, derive_search_engine_and_phrase},
    {file_type_log_field, file_type_log_field, derive_file_type},
    {screen_depth_log_field, screen_dimensions_log_field, derive_screen_fields},
    {spider_log_field, spider_log_field, derive_spider},
    {worm_log_field, worm_log_field, derive_worm},
    {operating_system_log_field, web_browser_log_field, derive_browser_and_os},
    {size_range_log_field, size_range_log_field, derive_size_range},
};

// The row of the derivers that computes slot (>= 0) under roles, or -1.
int find_deriver_row(const FieldRoles& field_roles, int slot) {
  const int* roles = field_roles.derived_field_indices;
  for (size_t row = 0; row < std::size(derivers); row++) {
    const DeriverRow& r = derivers[row];
    if (slot != roles[r.role] && slot != roles[r.second_role]) continue;
    if (r.role == date_time_log_field &&
        (!field_roles.date_time_derived || slot == roles[date_log_field] ||
         slot == roles[time_log_field]))
      continue;
    return int(row);
  }
  return -1;
}

// Makes the index from the roles.
[[gnu::noinline]] void make_deriver_index(const FieldRoles& field_roles) {
  DeriverIndex& index = deriver_index;
  // The version first: roles written while the index is made give it a new one.
  index.version = field_roles.derived_roles_version.load(std::memory_order_acquire);
  memcpy(index.roles, field_roles.derived_field_indices, sizeof index.roles);
  for (int at = 0; at < DeriverIndex::SLOTS; at++) {
    int row = find_deriver_row(field_roles, at);
    index.by_slot[at] = row >= 0 ? derivers[row].derive : nullptr;
  }
}

// The index, made again when the roles have changed since it was made (the
// check is in line in both callers: it runs twice a line).
[[gnu::always_inline]] inline const DeriverIndex& current_deriver_index(
    const FieldRoles& field_roles) {
  DeriverIndex& index = deriver_index;
  if (index.version != field_roles.derived_roles_version.load(std::memory_order_acquire))
    [[unlikely]] make_deriver_index(field_roles);
  return index;
}

// The deriver of slot (>= 0), or null.
SlotDeriver deriver_of(const FieldRoles& field_roles, int slot) {
  const DeriverIndex& index = current_deriver_index(field_roles);
  if (slot < DeriverIndex::SLOTS) return index.by_slot[slot];
  int row = find_deriver_row(field_roles, slot);
  return row >= 0 ? derivers[row].derive : nullptr;
}

SlotDerivers slot_derivers(thread_struct* ctx) {
  const FieldRoles* field_roles = field_roles_of(ctx);
  if (!field_roles) return {};
  return {current_deriver_index(*field_roles).by_slot, size_t(DeriverIndex::SLOTS)};
}

}  // namespace

void derive_log_field(LogEntry* entry, thread_struct* ctx, int slot) {
  const FieldRoles* field_roles = field_roles_of(ctx);
  if (slot < 0 || !field_roles) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (SlotDeriver derive = deriver_of(*field_roles, slot)) {
    derive(entry, ctx);
    PROPAGATE(ctx);
    return;
  }
  extract_fields_from_tokens(entry, ctx, slot);
  PROPAGATE(ctx);
}

void install_derived_log_fields() {
  install_derive_field_handler(derive_log_field, slot_derivers);
}

void find_screen_query(LogEntry* entry, thread_struct* ctx) {
  const int* roles = derived_field_indices_of(ctx);
  if (!roles || roles[page_log_field] < 0) return;
  entry->screen_query = nullptr;
  std::string_view page = log_entry_stored_value(entry, ctx, roles[page_log_field]);
  PROPAGATE(ctx);
  // Most pages are shorter than the picture's path: no search, no call.
  if (page.size() < SCREEN_INFO_PICTURE.size()) return;
  std::string_view query;
  bool use_query_field = false;
  if (!screen_query_of_page(page, query, use_query_field)) return;
  if (use_query_field) {
    if (roles[query_log_field] < 0) return;
    query = log_entry_stored_value(entry, ctx, roles[query_log_field]);
    PROPAGATE(ctx);
  }
  char* copy = temp_string_alloc(ctx, unsigned(query.size()));
  PROPAGATE(ctx);
  if (!query.empty()) memcpy(copy, query.data(), query.size());
  copy[query.size()] = 0;
  entry->screen_query = copy;
}
