// log_entry: log entries, the tokenizer over the line buffer, the parsing
// expression, value normalisation and the copy to database fields. Tokens are
// views into the entry's line, stored in place in the entry's copy of it; other
// values are copied once, into their slots. The field map, the match array and
// the last normalised date/time are per thread, the map rebuilt when the
// log-field list changes (index_map_generation); compiled expressions are
// shared and never change after compilation (expression_mutex guards the list,
// regex_lock each compilation). Nothing here blocks on a lock per line.
#include "import/log_entry.h"

#include <atomic>
#include <boost/cregex.hpp>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/value_memo.h"
#include "import/log_date_time.h"

namespace {

// A new slot buffer holds this many bytes.
constexpr unsigned INITIAL_SLOT_SIZE = 50;
// Indices and subindices above these take no token: no real line has that
// many fields, and the map stays small whatever a profile says.
constexpr int MAX_MAPPED_INDEX = 1 << 20;
constexpr int MAX_MAPPED_SUBINDEX = 1 << 12;

DeriveFieldHandler derive_handler = nullptr;
SlotDeriversSource slot_derivers_source = nullptr;

std::vector<LogFieldInfo*>& profile_log_fields(thread_struct* ctx) {
  return *ctx->config->log_fields;
}

int profile_log_field_count(thread_struct* ctx) {
  return ctx->config->log_fields ? int(ctx->config->log_fields->size()) : 0;
}

bool debugging(thread_struct* ctx, DebugCategory category) {
  return debug_stream(ctx, category) != nullptr;
}

// ---------------------------------------------------------------------------
// The map from (index, subindex) of a token to a log field, per thread.

std::atomic<unsigned> index_map_generation{1};

struct LogFieldIndexMap {
  const config_struct* config = nullptr;
  const void* fields = nullptr;
  size_t field_count = 0;
  unsigned generation = 0;
  int max_index = 0;
  int max_subindex = 0;
  std::vector<int> first;            // per index: its first entry in slots
  std::vector<int> slots;            // per index, its subindices 0 ... its highest
  std::vector<char> has_subindexes;  // per index
  // The fields derived from each field (derivedFrom or derivedFrom2): a
  // filter's write of a field unsets just these.
  std::vector<int> dependents_first;  // per field: its first entry in dependents
  std::vector<int> dependents;
  // What the entry code reads of each field for every line, kept together:
  // the LogFieldInfo records themselves are seldom in the cache by then.
  struct FieldTraits {
    int index;         // LogFieldInfo::index
    int derived_from;  // LogFieldInfo::derivedFrom
    // The first two hierarchy dividers of a left-to-right hierarchy (the
    // second may be NUL); none otherwise.
    char default_dividers[2];
  };
  std::vector<FieldTraits> traits;
  // Per index (from 1), side by side for the planned run of tokens, which
  // reads them once per index: the slot of its token (-1 for none; with
  // subindexes, of its first word, which a plain word takes), whether it has
  // subindexes, and its entries in slots (subindex 0 on).
  struct IndexPlan {
    int slot;
    int has_subindexes;
    int words;
    int words_end;
  };
  std::vector<IndexPlan> plan;

  bool current(thread_struct* ctx) const {
    return config == ctx->config && fields == ctx->config->log_fields &&
           field_count == size_t(profile_log_field_count(ctx)) &&
           generation == index_map_generation.load(std::memory_order_acquire);
  }
  int index_has_subindexes(int index) const {
    return index >= 1 && index <= max_index ? has_subindexes[size_t(index)] : 0;
  }
  // The fields derived from the field in slot (0 <= slot < field_count).
  std::pair<const int*, const int*> dependents_of(int slot) const {
    const int* base = dependents.data();
    return {base + dependents_first[size_t(slot)], base + dependents_first[size_t(slot) + 1]};
  }
};

thread_local LogFieldIndexMap index_map;

void rebuild_index_map(thread_struct* ctx) {
  LogFieldIndexMap& map = index_map;
  map.config = ctx->config;
  map.fields = ctx->config->log_fields;
  map.field_count = size_t(profile_log_field_count(ctx));
  map.generation = index_map_generation.load(std::memory_order_acquire);
  map.max_index = map.max_subindex = 0;
  std::vector<int> highest_subindex;
  for (size_t i = 0; i < map.field_count; i++) {
    const LogFieldInfo* field = profile_log_fields(ctx)[i];
    if (field->index < 1 || field->index > MAX_MAPPED_INDEX || field->subindex < 0 ||
        field->subindex > MAX_MAPPED_SUBINDEX)
      continue;
    if (field->index > map.max_index) {
      map.max_index = field->index;
      highest_subindex.resize(size_t(field->index) + 1, -1);
    }
    int& highest = highest_subindex[size_t(field->index)];
    if (field->subindex > highest) highest = field->subindex;
    if (field->subindex > map.max_subindex) map.max_subindex = field->subindex;
  }
  map.first.assign(size_t(map.max_index) + 2, 0);
  for (int index = 1; index <= map.max_index; index++)
    map.first[size_t(index) + 1] = map.first[size_t(index)] + highest_subindex[size_t(index)] + 1;
  map.slots.assign(size_t(map.first[size_t(map.max_index) + 1]), -1);
  map.has_subindexes.assign(size_t(map.max_index) + 1, 0);
  // A later field of the same position takes the token; an index has
  // subindexes when its last field has a subindex.
  for (size_t i = 0; i < map.field_count; i++) {
    const LogFieldInfo* field = profile_log_fields(ctx)[i];
    if (field->index < 1 || field->index > MAX_MAPPED_INDEX || field->subindex < 0 ||
        field->subindex > MAX_MAPPED_SUBINDEX)
      continue;
    map.slots[size_t(map.first[size_t(field->index)] + field->subindex)] = int(i);
    map.has_subindexes[size_t(field->index)] = field->subindex != 0;
  }
  // Counted first, then filled, so that each field's dependents lie together.
  std::vector<int>& first = map.dependents_first;
  first.assign(map.field_count + 2, 0);
  auto each_source = [&map, ctx](auto&& visit) {
    for (size_t i = 0; i < map.field_count; i++) {
      const LogFieldInfo* field = profile_log_fields(ctx)[i];
      int from = field->derivedFrom, from2 = field->derivedFrom2;
      if (from >= 0 && size_t(from) < map.field_count) visit(size_t(from), int(i));
      if (from2 >= 0 && size_t(from2) < map.field_count && from2 != from)
        visit(size_t(from2), int(i));
    }
  };
  each_source([&first](size_t source, int) { first[source + 2]++; });
  for (size_t source = 0; source < map.field_count; source++) first[source + 2] += first[source + 1];
  map.dependents.assign(size_t(first[map.field_count + 1]), 0);
  each_source([&map, &first](size_t source, int dependent) {
    map.dependents[size_t(first[source + 1]++)] = dependent;
  });
  first.pop_back();
  map.plan.assign(size_t(map.max_index) + 1, {-1, 0, 0, 0});
  for (int index = 1; index <= map.max_index; index++) {
    const int words = map.first[size_t(index)], words_end = map.first[size_t(index) + 1];
    const int has_subindexes = map.has_subindexes[size_t(index)];
    const int token = words + (has_subindexes ? 1 : 0);
    map.plan[size_t(index)] = {token < words_end ? map.slots[size_t(token)] : -1, has_subindexes,
                               words, words_end};
  }
  map.traits.resize(map.field_count);
  for (size_t i = 0; i < map.field_count; i++) {
    const LogFieldInfo* field = profile_log_fields(ctx)[i];
    const char* dividers = field->hierarchyDividers.c_str();
    LogFieldIndexMap::FieldTraits& traits = map.traits[i];
    traits.index = field->index;
    traits.derived_from = field->derivedFrom;
    bool left_to_right = field->leftToRightHierarchy && dividers[0];
    traits.default_dividers[0] = left_to_right ? dividers[0] : 0;
    traits.default_dividers[1] = left_to_right ? dividers[1] : 0;
  }
}

inline const LogFieldIndexMap& current_index_map(thread_struct* ctx) {
  LogFieldIndexMap& map = index_map;
  if (!map.current(ctx)) [[unlikely]] rebuild_index_map(ctx);
  return map;
}

// ---------------------------------------------------------------------------
// The log-field slot of each database field, per thread: the fields' cached
// indexes, read together instead of from each DatabaseFieldInfo record (seldom
// in the cache when a line is copied), with each slot's deriver. Taken again
// when the model, its list of fields (its database_fields_version), the
// log-field list or the derived roles change.

// Every table taken gets a version of its own, process-wide: an entry that
// holds the slots of the version at hand need not copy them again (entries
// move between threads, each with its own table).
std::atomic<uint64_t> database_slot_table_versions{0};

struct DatabaseSlotTable {
  const FieldModel* model = nullptr;
  const config_struct* config = nullptr;
  const void* log_fields = nullptr;
  size_t log_field_count = 0;
  unsigned generation = 0;
  uint64_t fields_version = 0;  // the model's database_fields_version
  const FieldRoles* roles = nullptr;
  uint64_t roles_version = 0;  // the roles' derived_roles_version
  uint64_t version = 0;
  std::vector<int> slots;
  // Per database field with a slot, in field order: the slot, whether its log
  // field is derived, its default dividers (as in
  // LogFieldIndexMap::FieldTraits) and the slot's deriver from
  // slot_derivers_source (null: none, or the derive handler's).
  struct CopiedField {
    unsigned slot;
    bool derived;
    char dividers[2];
    SlotDeriver derive;
  };
  std::vector<CopiedField> copied;
  unsigned slot_end = 0;  // the highest slot in copied + 1 (0 for none)
};

thread_local DatabaseSlotTable database_slot_table;

// The table of the database fields of model (which has a field list); null
// with the error pending when a field's log field cannot be found.
const DatabaseSlotTable* current_database_slots(thread_struct* ctx, const FieldModel* model) {
  DatabaseSlotTable& table = database_slot_table;
  const std::vector<DatabaseFieldInfo*>& fields = *model->database_fields;
  uint64_t fields_version = model->database_fields_version.load(std::memory_order_acquire);
  const FieldRoles* roles = field_roles_of(ctx);
  uint64_t roles_version = roles ? roles->derived_roles_version.load(std::memory_order_acquire) : 0;
  if (table.model == model && table.fields_version == fields_version && table.roles == roles &&
      table.roles_version == roles_version && table.config == ctx->config &&
      table.log_fields == ctx->config->log_fields &&
      table.log_field_count == size_t(profile_log_field_count(ctx)) &&
      table.generation == index_map_generation.load(std::memory_order_acquire))
    return &table;
  table.model = nullptr;
  table.slots.clear();
  for (DatabaseFieldInfo* field : fields) {
    table.slots.push_back(field->log_field_index(ctx));
    PROPAGATE(ctx, nullptr);
  }
  // Taken from the map as it stands after the look-ups.
  const LogFieldIndexMap& map = current_index_map(ctx);
  table.copied.clear();
  table.slot_end = 0;
  SlotDerivers derivers;
  if (slot_derivers_source) derivers = slot_derivers_source(ctx);
  for (int slot : table.slots) {
    if (slot < 0) continue;
    SlotDeriver derive = size_t(slot) < derivers.count ? derivers.by_slot[slot] : nullptr;
    DatabaseSlotTable::CopiedField field = {unsigned(slot), false, {0, 0}, derive};
    if (size_t(slot) < map.traits.size()) {
      field.derived = map.traits[size_t(slot)].derived_from != -1;
      field.dividers[0] = map.traits[size_t(slot)].default_dividers[0];
      field.dividers[1] = map.traits[size_t(slot)].default_dividers[1];
    }
    table.copied.push_back(field);
    if (unsigned(slot) >= table.slot_end) table.slot_end = unsigned(slot) + 1;
  }
  // Keyed after the look-ups: finding a log field may have added one. The
  // list's version is the one read before them: a change made since is seen
  // by the next line.
  table.fields_version = fields_version;
  table.roles = roles;
  table.roles_version = roles_version;
  table.config = ctx->config;
  table.log_fields = ctx->config->log_fields;
  table.log_field_count = size_t(profile_log_field_count(ctx));
  table.generation = index_map_generation.load(std::memory_order_acquire);
  table.version = database_slot_table_versions.fetch_add(1, std::memory_order_relaxed) + 1;
  table.model = model;
  return &table;
}

// ---------------------------------------------------------------------------
// Compiled parsing expressions: compiled once per process, matched by any
// thread without a lock (a compiled expression is never changed).

struct CompiledLogExpression {
  std::string text;
  boost::regex_tA compiled;
  bool made = false;  // regcompA succeeded: compiled holds something to free
  ~CompiledLogExpression() {
    if (made) boost::regfreeA(&compiled);
  }
};

std::mutex expression_mutex;
std::vector<std::unique_ptr<CompiledLogExpression>>
    compiled_expressions;  // guarded by expression_mutex

struct ExpressionScratch {
  const CompiledLogExpression* last = nullptr;
  std::vector<boost::regmatch_t> matches;
};
thread_local ExpressionScratch expression_scratch;

// The compiled form of expression; null with the error pending when it does
// not compile.
const CompiledLogExpression* compiled_expression(thread_struct* ctx, std::string_view expression) {
  const CompiledLogExpression* last = expression_scratch.last;
  if (last && last->text == expression) return last;
  std::lock_guard<std::mutex> hold(expression_mutex);
  for (const auto& known : compiled_expressions) {
    if (known->text != expression) continue;
    expression_scratch.last = known.get();
    return known.get();
  }
  auto fresh = std::make_unique<CompiledLogExpression>();
  fresh->text.assign(expression);
  int status;
  {
    MutexLockHolder lock(ctx, &process_record().regex_lock);
    status = boost::regcompA(&fresh->compiled, fresh->text.c_str(), boost::REG_EXTENDED);
  }
  if (status != 0) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_LOG_FORMAT_REGEXP}", expression);
    return nullptr;
  }
  fresh->made = true;
  compiled_expressions.push_back(std::move(fresh));
  expression_scratch.last = compiled_expressions.back().get();
  return expression_scratch.last;
}

bool has_parsing_expression(const config_struct* config) {
  const sstring& expression = config->log_file_format_regular_expression;
  return !expression.empty() && expression != ".*";
}

// ---------------------------------------------------------------------------
// Values.

// Decodes %XX escapes in place, keeping "%00" as it stands so that a value is
// never cut short. Returns the new length.
unsigned decode_value_in_place(char* text, unsigned length) {
  unsigned w = 0;
  for (unsigned r = 0; r < length; r++, w++) {
    char c = text[r];
    if (c == '%' && r + 2 < length && is_hex_digit(text[r + 1]) && is_hex_digit(text[r + 2])) {
      char decoded = hex_pair_to_char(text[r + 1], text[r + 2]);
      if (decoded != 0) {
        text[w] = decoded;
        r += 2;
        continue;
      }
    }
    text[w] = c;
  }
  text[w] = 0;
  return w;
}

// Whether normalize_field_value would leave the set value of slot as it is: a
// token known to hold no escape, not empty, not in double quotes, and not the
// date/time. Most tokens are, and skip the call.
// date_time_slot: the date/time field's slot (-1 for none).
inline bool already_normal(const LogFieldSlot& s, int slot, int date_time_slot) {
  if (!s.no_percent || s.length == 0) return false;
  if (s.length >= 2 && s.text[0] == '"' && s.text[s.length - 1] == '"') return false;
  return slot != date_time_slot;
}

// Appends text to the value of a set slot.
void append_to_slot(LogEntry* entry, thread_struct* ctx, int slot, std::string_view text) {
  LogFieldSlot& s = entry->slots[slot];
  size_t length = s.length + text.size();
  if (s.size < length + 1) {
    char* grown = static_cast<char*>(
        SREALLOC(ctx, s.buffer, int(2 * length + 2), "allocating log entry field buffers"));
    PROPAGATE(ctx);
    if (s.text == s.buffer) s.text = grown;
    s.buffer = grown;
    s.size = unsigned(2 * length + 2);
  }
  // A value used in place in the line's copy moves into the slot's buffer.
  if (s.text != s.buffer) {
    memcpy(s.buffer, s.text, s.length);
    s.text = s.buffer;
  }
  memcpy(s.text + s.length, text.data(), text.size());
  s.length = unsigned(length);
  s.text[length] = 0;
}

// The date_offset option in seconds, computed once per profile.
long long date_offset_seconds(thread_struct* ctx) {
  config_struct* config = ctx->config;
  std::atomic_ref<int> cached(config->date_offset_seconds);
  int seconds = cached.load(std::memory_order_relaxed);
  if (seconds != -1) return seconds;
  const char* text = config->date_offset.c_str();
  const char* end = text + config->date_offset.size();
  while (text < end && (*text == ' ' || *text == '+')) text++;
  double hours = 0;
  std::from_chars(text, end, hours);
  double value = hours * 60 * 60;
  if (!(value > -2147483647.0 && value < 2147483647.0)) value = 0;
  seconds = int(value);
  cached.store(seconds, std::memory_order_relaxed);
  return seconds;
}

// A normalised date/time: its text, whether the date or the time could not be
// read, and the seconds since 1970 when the date offset has been applied (0
// otherwise: they are computed when asked for).
struct NormalisedDateTime {
  char text[32] = {};
  size_t length = 0;
  bool corrupt = false;
  long long shifted_seconds = 0;
};

// Whether the line leaves its date out: its date field reads "-" (the value
// read_log_date already replaces, empty or a placeholder, aside).
bool date_left_out(LogEntry* entry, thread_struct* ctx, int date_slot, std::string_view source) {
  std::string_view own = source.data() ? source : std::string_view(entry->field_value(ctx, date_slot));
  return own == "-";
}

// The date of the entry as parse_log_date reads it, the global date in place
// of a date field that reads "-". A log that gives only times (no date field),
// or whose dates come from date lines or file names that are not there yet
// (a global date expression is in use), dates its entries 1 January of the
// default year. May set the date field to the global date. source: the value
// parse_log_date would read, when the caller has it (else a null view).
// Errors stay pending.
const char* entry_date(LogEntry* entry, thread_struct* ctx, std::string_view source) {
  int date_slot = log_entry_role_slot(ctx, LogEntryRole::date);
  if (date_slot == -1 && log_entry_role_slot(ctx, LogEntryRole::time) != -1)
    return default_year_date(ctx);
  const char* date = source.data() ? read_log_date(ctx, source) : parse_log_date(entry, ctx);
  PROPAGATE(ctx, "");
  // Only a date the line leaves out ("-") takes the global date: a date it
  // writes that names no real day (2026-13-45) is a bad line, not a line of
  // the day a "#Date:" line named.
  if (date[0] == '{' && date_slot != -1 && date_left_out(entry, ctx, date_slot, source)) {
    char global_date[64];
    int n = copy_global_log_date(global_date, int(sizeof global_date));
    if (n > 0) {
      entry->set_field_value(ctx, date_slot, std::string_view(global_date, size_t(n)));
      PROPAGATE(ctx, "");
      date = parse_log_date(entry, ctx);
      PROPAGATE(ctx, "");
    }
  }
  const config_struct* config = ctx->config;
  if ((date[0] == '{' || date[0] == '(') && (!config->global_date_regular_expression.empty() ||
                                             !config->global_date_filename_regular_expression.empty()))
    return default_year_date(ctx);
  return date;
}

// The date/time of the entry from its date and time, shifted by date_offset.
// May set the date field to the global date. source: the value both the date
// and the time are read from, when the caller has it (else a null view).
// Errors stay pending.
void make_date_time(LogEntry* entry, thread_struct* ctx, std::string_view source,
                    NormalisedDateTime& result) {
  const char* date = entry_date(entry, ctx, source);
  PROPAGATE(ctx);
  char* text = result.text;
  size_t date_length = strlen(date);
  memcpy(text, date, date_length);
  bool corrupt = date[0] == '{';
  const char* time = source.data() ? read_log_time(ctx, source) : parse_log_time(entry, ctx);
  PROPAGATE(ctx);
  corrupt = corrupt || time[0] == '{';
  size_t time_length = strlen(time);
  text[date_length] = ' ';
  memcpy(text + date_length + 1, time, time_length);
  size_t length = date_length + 1 + time_length;
  text[length] = 0;
  result.length = length;
  result.corrupt = corrupt;
  result.shifted_seconds = 0;
  if (corrupt) return;
  long long offset = date_offset_seconds(ctx);
  if (offset == 0) return;
  long long seconds = log_date_text_seconds(ctx, std::string_view(text, length));
  PROPAGATE(ctx);
  if (seconds + offset <= 0) return;
  seconds += offset;
  result.shifted_seconds = seconds;
  time_t when = time_t(seconds);
  struct tm t = {};
  if (gmtime_r(&when, &t) && format_date_text(text, sizeof result.text, t) == DATE_TEXT_LENGTH) {
    result.length = size_t(DATE_TEXT_LENGTH);
  } else {
    result.length = strlen(CORRUPT_DATE_TIME_TEXT);
    memcpy(text, CORRUPT_DATE_TIME_TEXT, result.length + 1);
  }
}

// The last date/time this thread normalised from the date/time field alone
// (the profile has no date or time field) with the layouts, default year and
// offset it was read with. Lines come in time order, so consecutive lines
// often carry the same date/time text, and then the same result.
struct DateTimeMemo {
  static constexpr size_t KEY_SIZE = 48;
  bool valid = false;
  int date_code = 0;
  int time_code = 0;
  long long offset = 0;
  bool has_year = false;  // the default year has its four characters
  char year[4] = {};
  size_t key_length = 0;
  char key[KEY_SIZE] = {};
  NormalisedDateTime result;
  // log_date_text_seconds of result's text once an entry has asked for them
  // (0 until then): the next lines of the same second take them from here.
  // midnight: seconds less the time of day, when the text has one that
  // log_date_text_seconds reads as such (0 otherwise): a line of another
  // second in the same day adds its own.
  long long seconds = 0;
  long long midnight = 0;
};
thread_local DateTimeMemo date_time_memo;

// The seconds since midnight of a normalised date/time's "hh:mm:ss" (at
// DATE_HOUR_AT) when log_date_text_seconds reads it as a time of day; -1
// otherwise.
int time_of_day_seconds(const char* text) {
  const char* t = text + DATE_HOUR_AT;
  unsigned h1 = unsigned(t[0] - '0'), h2 = unsigned(t[1] - '0'), m1 = unsigned(t[3] - '0'),
           m2 = unsigned(t[4] - '0'), s1 = unsigned(t[6] - '0'), s2 = unsigned(t[7] - '0');
  if ((h1 > 9) | (h2 > 9) | (m1 > 9) | (m2 > 9) | (s1 > 9) | (s2 > 9) | (t[2] != ':') |
      (t[5] != ':'))
    return -1;
  unsigned hour = h1 * 10 + h2, minute = m1 * 10 + m2, second = s1 * 10 + s2;
  if ((hour >= 24) | (minute >= 60) | (second >= 60)) return -1;
  return int(hour * 3600 + minute * 60 + second);
}

// The common log format's date/time ("dd/Mon/yyyy:hh:mm:ss +zzzz", date and
// time layout 17, no offset) of a line in the same day as the memo's, with
// another time of day: its date is the memo's and its time of day the value's
// eight characters after the colon, as the layouts read them. Takes them into
// the memo and answers true; false (nothing changed) for any other value. A
// log's lines mostly differ from the one before by a second only, and this
// saves both conversions. For a value of the memo's length and settings.
bool takes_new_time_of_day(DateTimeMemo& memo, std::string_view value) {
  constexpr size_t TIME_AT = 12, TIME_END = 20;
  NormalisedDateTime& known = memo.result;
  if (memo.date_code != 17 || memo.time_code != 17 || memo.offset != 0 || known.corrupt ||
      known.length != size_t(DATE_TEXT_LENGTH) || value.size() < TIME_END || value[1] == '/' ||
      value[TIME_AT] == '{' || !same_bytes(memo.key, value.data(), TIME_AT) ||
      !same_bytes(memo.key + TIME_END, value.data() + TIME_END, value.size() - TIME_END))
    return false;
  memcpy(known.text + DATE_HOUR_AT, value.data() + TIME_AT, TIME_END - TIME_AT);
  memcpy(memo.key + TIME_AT, value.data() + TIME_AT, TIME_END - TIME_AT);
  // The seconds move with the time of day (a day whose midnight does not
  // convert is asked again).
  int time_of_day = memo.midnight > 0 ? time_of_day_seconds(known.text) : -1;
  memo.seconds = time_of_day >= 0 ? memo.midnight + time_of_day : 0;
  return true;
}

// The memo's date/time for value (the slot's unquoted, decoded value) under
// the settings in force, or null. memoable: whether value may be memoised at
// all; offset: the date offset read for the check.
const NormalisedDateTime* memoised_date_time(thread_struct* ctx, std::string_view value,
                                             bool& memoable, long long& offset) {
  // The date and time are read from this slot's value unless the profile has
  // a date or time field; an empty value or a placeholder takes the global
  // date, which can change at any line, so those are never memoised.
  memoable = log_entry_role_slot(ctx, LogEntryRole::date) == -1 &&
             log_entry_role_slot(ctx, LogEntryRole::time) == -1 && !value.empty() &&
             value[0] != '(' && value[0] != '{' && value.size() <= DateTimeMemo::KEY_SIZE;
  offset = 0;
  if (!memoable) return nullptr;
  DateTimeMemo& memo = date_time_memo;
  const config_struct* config = ctx->config;
  const sstring& default_year = config->default_log_date_year;
  bool has_year = default_year.size() >= 4;
  offset = date_offset_seconds(ctx);
  bool same_settings =
      memo.valid && memo.key_length == value.size() &&
      memo.date_code == config->log_date_format_code &&
      memo.time_code == config->log_time_format_code && memo.offset == offset &&
      memo.has_year == has_year && (!has_year || memcmp(memo.year, default_year.c_str(), 4) == 0);
  if (same_settings &&
      (same_bytes(memo.key, value.data(), value.size()) || takes_new_time_of_day(memo, value)))
    return &memo.result;
  return nullptr;
}

// Sets slot to the normalised date/time made, with its corruption and shifted
// seconds. Errors: allocation.
void take_date_time(LogEntry* entry, thread_struct* ctx, int slot, const NormalisedDateTime& made) {
  if (made.corrupt) entry->corrupt_date_time = 1;
  if (made.shifted_seconds != 0) entry->date_time_seconds_cache = made.shifted_seconds;
  entry->set_field_value(ctx, slot, std::string_view(made.text, made.length));
}

void normalize_date_time(LogEntry* entry, thread_struct* ctx, int slot) {
  const LogFieldSlot& s = entry->slots[slot];
  std::string_view value(s.text, s.length);
  bool memoable;
  long long offset;
  if (const NormalisedDateTime* known = memoised_date_time(ctx, value, memoable, offset)) {
    take_date_time(entry, ctx, slot, *known);
    return;
  }
  DateTimeMemo& memo = date_time_memo;
  if (memoable) {
    // The key is kept now: making the date/time reads the slot's value.
    memo.valid = false;
    memcpy(memo.key, value.data(), value.size());
    memo.key_length = value.size();
  }
  NormalisedDateTime result;
  // A memoised value is what the date and the time are read from.
  make_date_time(entry, ctx, memoable ? value : std::string_view(), result);
  PROPAGATE(ctx);
  take_date_time(entry, ctx, slot, result);
  PROPAGATE(ctx);
  if (!memoable) return;
  const config_struct* config = ctx->config;
  const sstring& default_year = config->default_log_date_year;
  memo.date_code = config->log_date_format_code;
  memo.time_code = config->log_time_format_code;
  memo.offset = offset;
  memo.has_year = default_year.size() >= 4;
  if (memo.has_year) memcpy(memo.year, default_year.c_str(), 4);
  memo.result = result;
  memo.seconds = memo.midnight = 0;
  memo.valid = true;
}

// normalize_field_value of the date/time slot (set) when the memo answers
// it; false (nothing done) otherwise. Most lines take this way: it skips the
// checks normalize_field_value makes for any field.
bool normalise_date_time_from_memo(LogEntry* entry, thread_struct* ctx, int slot) {
  LogFieldSlot& s = entry->slots[slot];
  // Values normalize_field_value would unquote or decode first.
  if (!s.no_percent || (s.length >= 2 && s.text[0] == '"' && s.text[s.length - 1] == '"'))
    return false;
  bool memoable;
  long long offset;
  const NormalisedDateTime* known =
      memoised_date_time(ctx, std::string_view(s.text, s.length), memoable, offset);
  if (!known) return false;
  take_date_time(entry, ctx, slot, *known);
  return !ctx->error_pending;
}

// Whether text is the memo's normalised date/time.
bool memo_holds(const DateTimeMemo& memo, std::string_view text) {
  return memo.valid && memo.result.length == text.size() &&
         same_bytes(memo.result.text, text.data(), text.size());
}

// The seconds the memo keeps for text (a normalised date/time), or 0.
long long remembered_date_time_seconds(std::string_view text) {
  const DateTimeMemo& memo = date_time_memo;
  return memo.seconds > 0 && memo_holds(memo, text) ? memo.seconds : 0;
}

// Keeps seconds, the log_date_text_seconds of text, in the memo when text is
// its date/time.
void remember_date_time_seconds(std::string_view text, long long seconds) {
  DateTimeMemo& memo = date_time_memo;
  if (seconds <= 0 || !memo_holds(memo, text)) return;
  memo.seconds = seconds;
  int time_of_day = text.size() == size_t(DATE_TEXT_LENGTH) ? time_of_day_seconds(text.data()) : -1;
  memo.midnight = time_of_day >= 0 && seconds - time_of_day > 0 ? seconds - time_of_day : 0;
}

// ---------------------------------------------------------------------------
// The tokenizer.

struct TokenizerOptions {
  bool whitespace;
  bool brackets;
  const char* separator;
  size_t separator_length;
};

TokenizerOptions tokenizer_options(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  TokenizerOptions options;
  options.whitespace = config->log_field_separator.empty();
  options.brackets = config->treat_brackets_as_quotes != 0;
  options.separator = config->log_field_separator.c_str();
  options.separator_length = config->log_field_separator.size();
  return options;
}

// The classes of characters the token scans test, a bit each in one table:
// the token loops test every character after a token, each blank between
// tokens and each token's first character, and one load and bit test costs
// less than three compares; one table keeps one register for all of them.
enum CharClass : unsigned char {
  CHAR_SPACE = 1,    // " " and tab
  CHAR_NEWLINE = 2,  // "\n", a blank that does not close a quoted value
  CHAR_END = 4,      // NUL: the line buffer ends in one and holds none before it
  CHAR_DOUBLE_QUOTE = 8,
  CHAR_SINGLE_QUOTE = 16,
  CHAR_OPEN_BRACKET = 32,
  CHAR_CLOSE_BRACKET = 64,
};
struct CharClasses {
  unsigned char of[256] = {};
  constexpr CharClasses() {
    of[' '] = of['\t'] = CHAR_SPACE;
    of['\n'] = CHAR_NEWLINE;
    of[0] = CHAR_END;
    of['"'] = CHAR_DOUBLE_QUOTE;
    of['\''] = CHAR_SINGLE_QUOTE;
    of['['] = CHAR_OPEN_BRACKET;
    of[']'] = CHAR_CLOSE_BRACKET;
  }
};
constexpr CharClasses char_classes;
// A set of classes (an or of CharClass bits).
using CharMask = unsigned char;
inline bool in_classes(char c, CharMask mask) {
  return (char_classes.of[static_cast<unsigned char>(c)] & mask) != 0;
}
constexpr CharMask BLANKS = CHAR_SPACE | CHAR_NEWLINE;
inline bool is_blank(char c) { return in_classes(c, BLANKS); }
// The characters that open a quoted value in blank mode, without and with
// bracket quoting.
constexpr CharMask QUOTE_OPENS = CHAR_DOUBLE_QUOTE | CHAR_SINGLE_QUOTE,
                   QUOTE_OR_BRACKET_OPENS = QUOTE_OPENS | CHAR_OPEN_BRACKET;
inline CharMask quote_opens(bool brackets) {
  return brackets ? QUOTE_OR_BRACKET_OPENS : QUOTE_OPENS;
}

// Characters a token scan must stop at, by state: outside quotes in blank mode
// (with and without bracket quoting), and inside each quote of an index with
// subindexes (its closing character and the blanks). Every set also stops at
// NUL (the line's end), so the scan needs no length test per character.
constexpr CharMask blank_mode_stops = BLANKS | CHAR_END | QUOTE_OPENS,
                   blank_mode_bracket_stops = blank_mode_stops | CHAR_OPEN_BRACKET;
constexpr CharMask double_quote_word_stops = BLANKS | CHAR_END | CHAR_DOUBLE_QUOTE,
                   single_quote_word_stops = BLANKS | CHAR_END | CHAR_SINGLE_QUOTE,
                   bracket_word_stops = BLANKS | CHAR_END | CHAR_CLOSE_BRACKET,
                   until_bracket_word_stops = BLANKS | CHAR_END | CHAR_OPEN_BRACKET;

// The first position from pos on whose character is in stops: at most n, the
// line's end (line[n] is NUL, which every set of stops holds, and pos <= n).
// The set is a constant: a test against it is then one load and one bit test
// of the table.
template <CharMask stops>
[[gnu::always_inline]] inline int skip_to_stop(const char* line, int pos) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line) + pos;
  const unsigned char* of = char_classes.of;
  // Four characters a round: most tokens are a few characters long, and the
  // loop test then costs as much as the character test.
  for (;;) {
    if (of[p[0]] & stops) break;
    if (of[p[1]] & stops) {
      p += 1;
      break;
    }
    if (of[p[2]] & stops) {
      p += 2;
      break;
    }
    if (of[p[3]] & stops) {
      p += 3;
      break;
    }
    p += 4;
  }
  return int(p - reinterpret_cast<const unsigned char*>(line));
}

int skip_to_char(const char* line, int pos, int n, char c) {
  const void* found = memchr(line + pos, c, size_t(n - pos));
  return found ? int(static_cast<const char*>(found) - line) : n;
}

// The tokenizer's state while a run of tokens is read. It is copied out of the
// entry and back, so that it stays in registers: the copies of values into
// their slots could otherwise change the entry's fields as far as the compiler
// knows, and every character test would reload them.
struct TokenCursor {
  const char* line;
  int n;  // line length; line[n] is NUL
  int pos;
  char quote;
  bool has_subindexes;
  bool end_of_line;
};

TokenCursor load_cursor(const LogEntry* e) {
  return TokenCursor{e->line, int(e->line_length), e->position, e->quote_state,
                     e->has_subindexes != 0, e->end_of_line != 0};
}

void store_cursor(LogEntry* e, const TokenCursor& c) {
  e->position = c.pos;
  e->quote_state = c.quote;
  e->has_subindexes = c.has_subindexes;
  e->end_of_line = c.end_of_line;
}

// The first position at or after pos whose character can change the token in
// the cursor's current state; every character before it is simply part of the
// token.
[[gnu::always_inline]] inline int skip_ordinary(const TokenCursor& c, const TokenizerOptions& o,
                                                int pos) {
  const char* line = c.line;
  const int n = c.n;
  char quote = c.quote;
  if (quote == QUOTE_NONE) {
    if (!o.whitespace) return skip_to_char(line, pos, n, o.separator[0]);
    return o.brackets ? skip_to_stop<blank_mode_bracket_stops>(line, pos)
                      : skip_to_stop<blank_mode_stops>(line, pos);
  }
  if (!c.has_subindexes) {
    char target = quote == QUOTE_UNTIL_BRACKET ? '[' : quote == '[' ? ']' : quote;
    return skip_to_char(line, pos, n, target);
  }
  if (!o.whitespace) return pos;
  return quote == '"'    ? skip_to_stop<double_quote_word_stops>(line, pos)
         : quote == '\'' ? skip_to_stop<single_quote_word_stops>(line, pos)
         : quote == '['  ? skip_to_stop<bracket_word_stops>(line, pos)
                         : skip_to_stop<until_bracket_word_stops>(line, pos);
}

// One token from the cursor's position on: a view into the line (quote
// characters are never part of it), or "(empty)" for an empty quoted pair.
// Out of line: the token loop reads the common tokens itself.
[[gnu::noinline]] std::string_view read_token(TokenCursor& c, const TokenizerOptions& o) {
  const char* line = c.line;
  const int n = c.n;
  int pos = c.pos;
  int start = pos;
  int end;
  for (;;) {
    int skipped = skip_ordinary(c, o, pos);
    if (skipped > pos) {
      pos = skipped;
      if (pos >= n) {  // the token's last character ends the line
        end = pos;
        break;
      }
    }
    if (pos >= n) {
      c.end_of_line = true;
      end = pos;
      break;
    }
    char ch = line[pos++];
    char quote = c.quote;
    if (quote == QUOTE_NONE && o.whitespace &&
        (ch == '"' || ch == '\'' || (ch == '[' && o.brackets))) {
      c.quote = ch;
      start = pos;
      continue;
    }
    if (quote == QUOTE_UNTIL_BRACKET && ch == '[') {
      c.quote = QUOTE_NONE;
      pos--;
      end = pos;
      if (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
      break;
    }
    if ((quote == '"' || quote == '\'' || quote == '[') && ch == (quote == '[' ? ']' : quote)) {
      char next = pos < n ? line[pos] : 0;
      if (!o.whitespace || pos >= n || next == ' ' || next == '\t') {
        c.quote = QUOTE_NONE;
        end = pos - 1;
        if (end == start && end > 0 && line[end - 1] == quote) {
          c.pos = pos;
          return std::string_view(EMPTY_FIELD_TEXT, 7);
        }
        break;
      }
    }
    if (quote == QUOTE_NONE || c.has_subindexes) {
      if (o.whitespace) {
        if (is_blank(ch)) {
          end = pos - 1;
          break;
        }
      } else if (ch == o.separator[0] && size_t(n - (pos - 1)) >= o.separator_length &&
                 memcmp(line + pos - 1, o.separator, o.separator_length) == 0) {
        end = pos - 1;
        pos = pos - 1 + int(o.separator_length);
        break;
      }
    }
    if (pos >= n) {
      end = pos;
      break;
    }
  }
  c.pos = pos;
  return std::string_view(line + start, size_t(end - start));
}

// Readers of the common token shapes of blank mode from pos on, shared by
// read_common_token and the planned run. Each returns the token (a view into
// the line) and moves pos past it, or returns a null view and leaves pos as
// it is for a token of another shape.

// Whether a closing quote character at at (before the line's end) ends its
// value: a space, a tab or the line's end follows it.
inline bool closes_at(const char* line, int at) {
  return in_classes(line[at + 1], CHAR_SPACE | CHAR_END);
}

// A plain word starting at pos, up to a blank (pos moves past it) or the
// line's end; none when a quote (or, with bracket quoting, a bracket) ends
// it, or at the line's end. With bracket quoting when brackets.
template <bool brackets>
[[gnu::always_inline]] inline std::string_view plain_word_at(const char* line, int& pos) {
  int end = skip_to_stop<brackets ? blank_mode_bracket_stops : blank_mode_stops>(line, pos);
  if (end == pos) return std::string_view();
  int next;
  if (is_blank(line[end]))
    next = end + 1;
  else if (in_classes(line[end], CHAR_END))
    next = end;
  else
    return std::string_view();
  std::string_view word(line + pos, size_t(end - pos));
  pos = next;
  return word;
}

// A whole quoted value whose opening character open (a quote or bracket) is
// at pos: what lies before its first closing character, when that closes it
// (closes_at); none for an empty pair or a value not closed so.
[[gnu::always_inline]] inline std::string_view quoted_value_at(const char* line, int n, int& pos,
                                                               char open) {
  const char close = open == '[' ? ']' : open;
  const int from = pos + 1;
  const void* found = memchr(line + from, close, size_t(n - from));
  if (!found) return std::string_view();
  int end = int(static_cast<const char*>(found) - line);
  if (end == from || !closes_at(line, end)) return std::string_view();
  pos = end + 1;
  return std::string_view(line + from, size_t(end - from));
}

// A common-log-format user name: everything from pos up to the date's
// bracket, less the one blank before it; pos moves to the bracket. None
// when there is no bracket, or no blank right before it.
[[gnu::always_inline]] inline std::string_view user_name_at(const char* line, int n, int& pos) {
  const void* found = memchr(line + pos, '[', size_t(n - pos));
  if (!found) return std::string_view();
  int bracket = int(static_cast<const char*>(found) - line);
  if (bracket - pos < 2 || (line[bracket - 1] != ' ' && line[bracket - 1] != '\t'))
    return std::string_view();
  std::string_view name(line + pos, size_t(bracket - 1 - pos));
  pos = bracket;
  return name;
}

// A word of a value in quotes split into words, from pos (inside the quote)
// on: the blanks before it skipped, up to a blank (the quote stays open) or
// up to the closing character close when that closes the value (closes).
// None for an empty word or one a stray closing character ends. stops: the
// blanks, the line's end and close.
template <CharMask stops>
[[gnu::always_inline]] inline std::string_view quote_word_at(const char* line, int& pos,
                                                             char close, bool& closes) {
  int from = pos;
  while (is_blank(line[from])) from++;
  int end = skip_to_stop<stops>(line, from);
  if (end == from) return std::string_view();
  if (is_blank(line[end]))
    closes = false;
  else if (line[end] == close && closes_at(line, end))
    closes = true;
  else
    return std::string_view();
  pos = end + 1;
  return std::string_view(line + from, size_t(end - from));
}

// quote_word_at in a value opened by quote (a quote or "[").
[[gnu::always_inline]] inline std::string_view quote_word_in(const char* line, int& pos,
                                                             char quote, bool& closes) {
  if (quote == '"') return quote_word_at<double_quote_word_stops>(line, pos, '"', closes);
  if (quote == '\'') return quote_word_at<single_quote_word_stops>(line, pos, '\'', closes);
  return quote_word_at<bracket_word_stops>(line, pos, ']', closes);
}

// The next token in the common cases of blank mode, read with fewer tests
// than read_token takes, and the same token, cursor and quote state that
// read_token would give: a plain word (up to a blank or the line's end, with
// no quote in it), a whole quoted value of an index without subindexes
// (closed by its first closing character, followed by a blank or the line's
// end), each word of a quoted value split into subindexes, and a
// common-log-format user name with a blank between it and the date's bracket.
// The blanks before a token are stepped over: outside quotes, and inside a
// quote split into words, each is an empty token that the token loop skips
// without debug output. For anything else (a quote inside a word, an empty
// pair, a closing character inside a value, a value the line's end cuts
// short, a user name right against the bracket) the result has a null data
// pointer and read_token, from the cursor, reads the token.
[[gnu::always_inline]] inline std::string_view read_common_token(TokenCursor& c, bool brackets) {
  const char* line = c.line;
  const int n = c.n;
  int pos = c.pos;
  char quote = c.quote;
  if (quote == QUOTE_NONE) {
    while (is_blank(line[pos])) pos++;
    c.pos = pos;
    char first = line[pos];
    if (!in_classes(first, quote_opens(brackets)))
      return brackets ? plain_word_at<true>(line, c.pos) : plain_word_at<false>(line, c.pos);
    if (!c.has_subindexes) return quoted_value_at(line, n, c.pos, first);
    quote = first;
    pos++;
  } else if (quote == QUOTE_UNTIL_BRACKET) {
    if (c.has_subindexes) return std::string_view();
    std::string_view name = user_name_at(line, n, c.pos);
    if (name.data()) c.quote = QUOTE_NONE;
    return name;
  } else if (!c.has_subindexes) {
    return std::string_view();
  }
  // A word of a quote split into words, which opens at the cursor or goes on.
  bool closes;
  std::string_view word = quote_word_in(line, pos, quote, closes);
  if (!word.data()) return word;
  c.quote = closes ? QUOTE_NONE : quote;
  c.pos = pos;
  return word;
}

// Starts the tokenizer on the entry's line: makes the copy of the line the
// tokens are stored in. Errors: allocation.
[[gnu::always_inline]] inline void start_tokenizer(LogEntry* e, thread_struct* ctx,
                                                const LogFieldIndexMap& map) {
  if (e->line) {
    unsigned needed = e->line_length + 1;
    if (e->values_capacity < needed) {
      char* grown = static_cast<char*>(
          SREALLOC(ctx, e->values, int(e->line_capacity), "allocating log entry value copy"));
      PROPAGATE(ctx);
      e->values = grown;
      e->values_capacity = e->line_capacity;
    }
    memcpy(e->values, e->line, needed);
    if (e->line_has_percent < 0)
      e->line_has_percent = e->line_length > 0 && memchr(e->line, '%', e->line_length) != nullptr;
  }
  e->position = 0;
  e->end_of_line = 0;
  e->quote_state = QUOTE_NONE;
  e->index = 1;
  e->has_subindexes = map.index_has_subindexes(1);
  e->subindex = e->has_subindexes ? 1 : 0;
  e->corrupt_date_time = 0;
  // The index of the date/time field, before which a common-log-format user
  // name runs up to the bracket.
  e->bracket_index = -1;
  int date_time = log_entry_role_slot(ctx, LogEntryRole::date_time);
  e->date_time_slot = date_time;
  if (ctx->config->common_log_format && date_time >= 0 && size_t(date_time) < map.field_count)
    e->bracket_index = map.traits[size_t(date_time)].index;
  e->debug_tokens = debugging(ctx, DEBUG_LOG_PARSING);
  e->common_tokens = !e->debug_tokens && ctx->config->log_field_separator.empty() && e->line;
  e->brackets_quote = ctx->config->treat_brackets_as_quotes != 0;
}

void debug_token(thread_struct* ctx, std::string_view token, int index, int subindex) {
  std::string text = "Got log token: ";
  text += token;
  text += " (index=" + std::to_string(index) + ", subindex=" + std::to_string(subindex) + ")\n";
  write_debug_line(ctx, DEBUG_LOG_PARSING, text.c_str());
}

void debug_assignment(thread_struct* ctx, int slot, std::string_view token) {
  std::string text = "Setting log field ";
  text += profile_log_fields(ctx)[size_t(slot)]->name.c_str();
  text += " to ";
  text += token;
  text += "\n";
  write_debug_line(ctx, DEBUG_LOG_PARSING, text.c_str());
}

// What the token loop reads of the entry and of the field map for every token,
// copied into locals: the stores of slot flags (bytes) could change any memory
// as far as the compiler knows, and it would reload each of them per token.
struct TokenTargets {
  // The map: per index its first entry in slots, whether it has subindexes.
  const int* first;
  const int* slots;
  const char* has_subindexes;
  int max_index;
  // The entry: its copy of the line and its slots, taken again after any
  // value is copied (that may grow the slot array).
  char* values;
  LogFieldSlot* entry_slots;
  unsigned slot_count;
  unsigned char no_percent;
  // The date/time's slot (-1 for none): its token is always normalised.
  int date_time_slot;

  // The slot that takes the token at (index >= 1, subindex >= 0), or -1.
  int slot(int index, int subindex) const {
    if (index > max_index) return -1;
    int at = first[index] + subindex;
    return at < first[index + 1] ? slots[at] : -1;
  }
  bool index_has_subindexes(int index) const {
    return index <= max_index && has_subindexes[index];
  }
  // Whether slot already holds a value (written before the reading reached
  // its token), which the token does not replace.
  bool already_set(int slot) const {
    return unsigned(slot) < slot_count && entry_slots[slot].set;
  }
  void take_entry(const LogEntry* e) {
    values = e->values;
    entry_slots = e->slots;
    slot_count = e->slot_count;
    no_percent = !e->line_has_percent;
  }
};

TokenTargets token_targets(const LogFieldIndexMap& map, const LogEntry* e) {
  TokenTargets t;
  t.first = map.first.data();
  t.slots = map.slots.data();
  t.has_subindexes = map.has_subindexes.data();
  t.max_index = map.max_index;
  t.take_entry(e);
  t.date_time_slot = e->date_time_slot;
  return t;
}

// Stores a token of the line as the value of slot without copying it: the
// value is the token's place in the entry's copy of the line, ended there with
// a NUL. Only for a token whose next character lies before the cursor or is
// the line's end (no later token can include it), and a slot the entry has.
// unquoted: the token is not in double quotes. A slot already set keeps its
// value: a filter may have written it before the reading reached its token.
// values: the entry's copy of the line; no_percent: the line holds no "%".
inline void store_in_place(LogFieldSlot& s, char* values, const char* line, std::string_view token,
                           unsigned char no_percent, bool unquoted, bool date_time) {
  if (s.set) return;
  char* text = values + (token.data() - line);
  text[token.size()] = 0;
  s.text = text;
  s.length = unsigned(token.size());
  s.set = 1;
  s.no_percent = no_percent;
  // A token that normalising would leave as it is (see already_normal) is
  // stored as normalised, so that its reads need not ask; the flag is only
  // ever raised here, as the first read would raise it.
  s.normalised |= no_percent & unquoted & !token.empty() & !date_time;
}

inline void store_in_place(const TokenTargets& t, int slot, std::string_view token,
                           const char* line, bool unquoted) {
  store_in_place(t.entry_slots[slot], t.values, line, token, t.no_percent, unquoted,
                 slot == t.date_time_slot);
}

// Stores a token as the value of slot: in place where it can be; a token the
// cursor stopped right after (a user name running up to the date's bracket),
// one that is not in the line ("(empty)"), or one for a slot the entry does
// not have yet is copied like any value; a slot already set keeps its value.
// Errors: allocation.
inline void store_token(LogEntry* e, thread_struct* ctx, TokenTargets& t, int slot,
                        std::string_view token, const TokenCursor& c) {
  if (t.already_set(slot)) return;
  int end = int(token.data() - c.line) + int(token.size());
  if (token.data() == EMPTY_FIELD_TEXT || !t.values || unsigned(slot) >= t.slot_count ||
      (end >= c.pos && end < c.n)) {
    e->set_field_value(ctx, slot, token);
    t.take_entry(e);
    return;
  }
  bool quoted = token.size() >= 2 && token.front() == '"' && token.back() == '"';
  store_in_place(t, slot, token, c.line, !quoted);
}

// A token without the double quotes around it, as the token loops store it;
// quoted: what is left is still in double quotes (normalising drops them).
inline std::string_view without_double_quotes(std::string_view token, bool& quoted) {
  auto in_quotes = [](std::string_view t) {
    return t.size() > 1 && t.front() == '"' && t.back() == '"';
  };
  if (!in_quotes(token)) {
    quoted = false;
    return token;
  }
  token = token.substr(1, token.size() - 2);
  quoted = in_quotes(token);
  return token;
}

// Moves the tokenizer on to the next index (its first subindex); false when
// no field takes a later token.
inline bool next_index(TokenCursor& c, int& index, int& subindex, const TokenTargets& t,
                       int bracket_index) {
  index++;
  if (bracket_index == index + 1) c.quote = QUOTE_UNTIL_BRACKET;
  if (index > t.max_index) return false;
  c.has_subindexes = t.index_has_subindexes(index);
  subindex = c.has_subindexes ? 1 : 0;
  return true;
}

// Moves the tokenizer past a common token (read_common_token): to the quote's
// next word, or to the next index; false (the cursor marked at the line's
// end) when no field takes a later token.
inline bool step_past_common_token(TokenCursor& c, int& index, int& subindex, const TokenTargets& t,
                                   int bracket_index) {
  if (c.has_subindexes && c.quote != QUOTE_NONE) {
    subindex++;
    return true;
  }
  if (next_index(c, index, subindex, t, bracket_index)) return true;
  c.end_of_line = true;
  return false;
}

// The planned run of tokens from the entry's cursor (run_planned_tokens_for),
// with bracket quoting when brackets, until the slots awaited and
// also_awaited (the same when one is; -1 for both: until the line's end),
// not set when it starts, are set: only
// the run's store at their one position in the line sets them. Each token
// is stored as if it were not the date/time (the caller puts the date/time's
// normalised flag back), and the cursor starts at an index's start, its
// first subindex (1 with subindexes, else 0).
template <bool brackets>
[[gnu::always_inline]] inline bool read_planned_run(LogEntry* e, const LogFieldIndexMap& map,
                                                    int awaited, int also_awaited) {
  const char* const line = e->line;
  char* const values = e->values;
  LogFieldSlot* const slots = e->slots;
  const unsigned char no_percent = !e->line_has_percent;
  const LogFieldIndexMap::IndexPlan* const plan = map.plan.data();
  const LogFieldIndexMap::IndexPlan* step = plan + e->index;
  // The next step that is not an ordinary index: the one whose token runs up
  // to the date's bracket (a common-log-format user name) while the run has
  // yet to read it, then the one past the last index.
  const LogFieldIndexMap::IndexPlan* const end = plan + map.max_index + 1;
  const int name_index = e->bracket_index - 1;
  const LogFieldIndexMap::IndexPlan* const name_step =
      name_index >= 1 && name_index <= map.max_index + 1 ? plan + name_index : nullptr;
  int pos = e->position;
  char quote = e->quote_state;
  const LogFieldIndexMap::IndexPlan* special = quote == QUOTE_UNTIL_BRACKET ? step
                                               : name_step && name_step > step && name_step < end
                                                   ? name_step
                                                   : end;
  // A run until the line's end awaits no slot: it waits on a flag never set.
  static const unsigned char never_set = 0;
  const unsigned char& awaited_set = awaited >= 0 ? slots[awaited].set : never_set;
  const unsigned char& also_awaited_set = also_awaited >= 0 ? slots[also_awaited].set : never_set;
  auto done = [&] { return awaited_set && also_awaited_set; };
  auto store = [&](int slot, std::string_view token, bool unquoted) {
    if (slot >= 0) store_in_place(slots[slot], values, line, token, no_percent, unquoted, false);
  };
  // Writes the cursor back: at step, in quote, its subindexes as
  // has_subindexes, at subindex.
  auto finish = [&](bool result, int has_subindexes, int subindex) {
    e->position = pos;
    e->quote_state = quote;
    e->has_subindexes = has_subindexes;
    e->index = int(step - plan);
    e->subindex = subindex;
    return result;
  };
  // At the start of the index of step.
  auto stop = [&](bool result, int has_subindexes) {
    return finish(result, has_subindexes, has_subindexes ? 1 : 0);
  };
  for (;;) {
    if (step == special) [[unlikely]] {
      // next_index's end and quote state, then the user name.
      if (step == name_step) quote = QUOTE_UNTIL_BRACKET;
      if (step == end) {
        e->end_of_line = 1;
        return stop(true, step[-1].has_subindexes);
      }
      special = end;
      const int has_subindexes = step->has_subindexes;
      if (done()) return stop(true, has_subindexes);
      if (has_subindexes) return stop(false, has_subindexes);
      std::string_view name = user_name_at(line, int(e->line_length), pos);
      if (!name.data()) return stop(false, has_subindexes);
      quote = QUOTE_NONE;
      bool quoted;
      name = without_double_quotes(name, quoted);
      if (name.empty()) return stop(false, has_subindexes);
      store(step->slot, name, !quoted);
      step++;
      continue;
    }
    const int slot = step->slot;
    const int has_subindexes = step->has_subindexes;
    if (done()) return stop(true, has_subindexes);
    bool quoted = false;
    while (is_blank(line[pos])) pos++;
    const char first = line[pos];
    if (!in_classes(first, brackets ? QUOTE_OR_BRACKET_OPENS : QUOTE_OPENS)) {
      // A plain word holds no quote to strip.
      std::string_view word = plain_word_at<brackets>(line, pos);
      if (!word.data()) return stop(false, has_subindexes);
      store(slot, word, true);
    } else if (!has_subindexes) {
      std::string_view value = quoted_value_at(line, int(e->line_length), pos, first);
      if (!value.data()) return stop(false, has_subindexes);
      value = without_double_quotes(value, quoted);
      if (value.empty()) return stop(false, has_subindexes);
      store(slot, value, !quoted);
    } else {
      // One word a subindex; the quote stays open after a word a blank ends.
      const int* const word_slots = map.slots.data() + step->words;
      const int words = step->words_end - step->words;
      int at = pos + 1;
      for (int subindex = 1;; subindex++) {
        bool closes;
        std::string_view word = quote_word_in(line, at, first, closes);
        if (!word.data()) return finish(false, has_subindexes, subindex);
        quote = closes ? QUOTE_NONE : first;
        pos = at;
        word = without_double_quotes(word, quoted);
        if (word.empty()) return finish(false, has_subindexes, subindex);
        store(subindex < words ? word_slots[subindex] : -1, word, !quoted);
        if (closes) break;
        if (done()) return finish(true, has_subindexes, subindex + 1);
      }
    }
    // next_index: its end, quote state and the done test come with the next
    // round.
    step++;
  }
}

// The planned run of tokens from the entry's cursor: the common tokens of
// whole indexes, each read the way its index gives (a plain word or a whole
// quoted value, a common-log-format user name up to the date's bracket, a
// quoted value split into words), with the index's slots taken from the
// map's plan, walked by a pointer, instead of the quote-state tests of
// read_common_token and the token loop's per-token lookups. It reads, stores
// and stops as the common-token loop does, and writes the cursor back: true
// when the slots awaited and also_awaited (the same when one is), neither set
// when it starts, are set or the line has ended; false at the first token it
// does not take, the cursor left where the common-token loop would be before
// that token (the general reader goes on from there). For an entry that reads
// common tokens, has a slot for each field of the map, and whose cursor is at
// the start of an index (a line just started is). Out of line: a run that is
// done skips the general reader's set-up.
[[gnu::noinline]] bool run_planned_tokens_for(LogEntry* e, const LogFieldIndexMap& map,
                                              int awaited, int also_awaited) {
  // The date/time's token is never stored as normalised (its first read
  // makes it "dd/Mon/yyyy hh:mm:ss"): its flag is put back after the run
  // rather than tested for at every token.
  LogFieldSlot* date_time =
      unsigned(e->date_time_slot) < e->slot_count ? &e->slots[e->date_time_slot] : nullptr;
  const unsigned char date_time_normalised = date_time ? date_time->normalised : 0;
  bool done = e->brackets_quote ? read_planned_run<true>(e, map, awaited, also_awaited)
                                : read_planned_run<false>(e, map, awaited, also_awaited);
  if (date_time) date_time->normalised = date_time_normalised;
  return done;
}

// run_planned_tokens_for the slots wanted_slot and other_slot (-1 for none)
// that are not set: true when both are (or the line has ended); false when
// the run stops early or does not start (the entry does not read common
// tokens, its cursor is inside an index, or it lacks a slot for a field of the
// map).
inline bool run_planned_tokens(LogEntry* e, const LogFieldIndexMap& map, int wanted_slot,
                               int other_slot) {
  if (!e->common_tokens || e->end_of_line || e->subindex > 1 ||
      (e->quote_state != QUOTE_NONE && e->quote_state != QUOTE_UNTIL_BRACKET) ||
      e->index > map.max_index || e->slot_count < map.field_count)
    return false;
  int awaited = e->slots[wanted_slot].set ? -1 : wanted_slot;
  int also_awaited =
      other_slot < 0 || other_slot == wanted_slot || e->slots[other_slot].set ? -1 : other_slot;
  if (awaited < 0 && also_awaited < 0) return true;
  if (awaited < 0) awaited = also_awaited;
  if (also_awaited < 0) also_awaited = awaited;
  return run_planned_tokens_for(e, map, awaited, also_awaited);
}

// One step of read_tokens_until_set without its set-up, for the value read
// after the tokenizer stopped right before it (a filter's or the final stage's
// first read of the next field): when the next token is a common one
// (read_common_token) and the map gives it to wanted_slot, which is not set,
// it is stored there and the cursor moves past it (true); otherwise nothing
// changes (false).
[[gnu::noinline]] bool read_next_token_into(LogEntry* e, const LogFieldIndexMap& map,
                                           int wanted_slot) {
  if (!e->common_tokens || e->end_of_line || unsigned(wanted_slot) >= e->slot_count ||
      e->slots[wanted_slot].set)
    return false;
  TokenCursor c = load_cursor(e);
  std::string_view token = read_common_token(c, e->brackets_quote);
  if (!token.data()) return false;
  bool quoted;
  token = without_double_quotes(token, quoted);
  if (token.empty()) return false;
  const TokenTargets targets = token_targets(map, e);
  int index = e->index;
  int subindex = e->subindex;
  if (targets.slot(index, subindex) != wanted_slot) return false;
  store_in_place(targets, wanted_slot, token, c.line, !quoted);
  step_past_common_token(c, index, subindex, targets, e->bracket_index);
  store_cursor(e, c);
  e->index = index;
  e->subindex = subindex;
  return true;
}

// Whether read_planned_value can take a value for wanted_slot: the cursor
// at the start of an index without subindexes, which the plan gives to
// wanted_slot, not set. For an entry that reads common tokens and whose line
// has not ended.
inline bool planned_value_awaited(const LogEntry* e, const LogFieldIndexMap& map,
                                  int wanted_slot) {
  const int index = e->index;
  return e->quote_state == QUOTE_NONE && !e->has_subindexes && index <= map.max_index &&
         map.plan[size_t(index)].slot == wanted_slot && unsigned(wanted_slot) < e->slot_count &&
         !e->slots[wanted_slot].set;
}

// read_next_token_into in the common case, by the plan and with fewer
// loads, when planned_value_awaited: the token a plain word or a whole
// quoted value. Stores it and moves the cursor to the next index (true), or
// changes nothing (false).
[[gnu::noinline]] bool read_planned_value(LogEntry* e, const LogFieldIndexMap& map,
                                          int wanted_slot) {
  const int index = e->index;
  const char* line = e->line;
  const int n = int(e->line_length);
  const bool brackets = e->brackets_quote;
  int pos = e->position;
  while (is_blank(line[pos])) pos++;
  const char first = line[pos];
  bool quoted = false;
  std::string_view token;
  if (!in_classes(first, quote_opens(brackets))) {
    token = brackets ? plain_word_at<true>(line, pos) : plain_word_at<false>(line, pos);
  } else {
    token = quoted_value_at(line, n, pos, first);
    if (token.data()) token = without_double_quotes(token, quoted);
  }
  if (!token.data() || token.empty()) return false;
  store_in_place(e->slots[wanted_slot], e->values, line, token, !e->line_has_percent, !quoted,
                 wanted_slot == e->date_time_slot);
  // next_index.
  const int next = index + 1;
  e->position = pos;
  e->index = next;
  if (e->bracket_index == next + 1) e->quote_state = QUOTE_UNTIL_BRACKET;
  if (next > map.max_index) {
    e->end_of_line = 1;
    return true;
  }
  e->has_subindexes = map.plan[size_t(next)].has_subindexes;
  e->subindex = e->has_subindexes ? 1 : 0;
  return true;
}

// read_planned_value, or else read_next_token_into, for a read of slot: when
// slot is a field read from the line by tokens, the tokenizer has started
// and reads common tokens, and the line has not ended. The value reads call
// it before anything else, the rest of a derivation costing more than the
// step. Inline, its readers out of line: the read of a derived field (one a
// line) gives up at its tests without a call.
[[gnu::always_inline]] inline bool next_token_step(LogEntry* e, thread_struct* ctx, int slot) {
  if (e->position < 0 || e->end_of_line || !e->common_tokens ||
      ctx->config->parse_only_with_filters)
    return false;
  const LogFieldIndexMap& map = current_index_map(ctx);
  if (size_t(slot) >= map.field_count || map.traits[size_t(slot)].derived_from != -1)
    return false;
  return (planned_value_awaited(e, map, slot) && read_planned_value(e, map, slot)) ||
         read_next_token_into(e, map, slot);
}

// Reads tokens into their slots until wanted_slot and other_slot (none when
// -1) are set or the line ends; with wanted_slot -1, until the line ends. With log-parsing debug output only wanted_slot
// is waited for: the output shows how far each value read takes the line.
void read_tokens_until_set(LogEntry* entry, thread_struct* ctx, int wanted_slot,
                           int other_slot = -1) {
  const LogFieldIndexMap& map = current_index_map(ctx);
  if (entry->position < 0) {
    start_tokenizer(entry, ctx, map);
    PROPAGATE(ctx);
  }
  // Whole indexes by the plan first; the general reader goes on where it stops.
  if (wanted_slot >= 0 && run_planned_tokens(entry, map, wanted_slot, other_slot)) return;
  TokenizerOptions options = tokenizer_options(ctx);
  const bool debug = entry->debug_tokens;
  if (debug) other_slot = -1;
  const int bracket_index = entry->bracket_index;
  TokenTargets targets = token_targets(map, entry);
  TokenCursor c = load_cursor(entry);
  int index = entry->index;
  int subindex = entry->subindex;
  // Only a token stored into a slot sets it.
  bool wanted_set = wanted_slot >= 0 && entry->slots[wanted_slot].set;
  bool other_set = other_slot < 0 || entry->slots[other_slot].set;
  // Writes the cursor back into the entry on every way out.
  auto save = [&] {
    store_cursor(entry, c);
    entry->index = index;
    entry->subindex = subindex;
  };
  // Without debug output (which shows each token) the common tokens of blank
  // mode are read directly.
  const bool common_tokens = entry->common_tokens;
  const bool brackets = entry->brackets_quote;
  while (!(wanted_set && other_set) && !c.end_of_line) {
    if (common_tokens) {
      // The common tokens in a loop of their own over a copy of the cursor
      // that stays in registers (the general reader takes the cursor's
      // address): no debug output, and each token is stored in place
      // (read_common_token moves the cursor past it); after a word of a quote
      // split into words, the quote is still open.
      TokenCursor fast = c;
      bool line_done = false;
      for (;;) {
        std::string_view token = read_common_token(fast, brackets);
        if (!token.data()) break;
        bool quoted;
        token = without_double_quotes(token, quoted);
        if (!token.empty()) {
          int slot = targets.slot(index, subindex);
          if (slot >= 0) {
            // A slot beyond the entry's (a field added during the run) is
            // made by the general store.
            if (unsigned(slot) < targets.slot_count) {
              store_in_place(targets, slot, token, fast.line, !quoted);
            } else {
              store_token(entry, ctx, targets, slot, token, fast);
              if (ctx->error_pending) {
                c = fast;
                save();
                PROPAGATE(ctx);
              }
            }
            wanted_set |= slot == wanted_slot;
            other_set |= slot == other_slot;
          }
          if (!step_past_common_token(fast, index, subindex, targets, bracket_index)) {
            line_done = true;
            break;
          }
        }
        if (wanted_set && other_set) {
          line_done = true;
          break;
        }
      }
      c = fast;
      if (line_done) break;
    }
    const std::string_view raw = read_token(c, options);
    bool quoted;
    std::string_view token = without_double_quotes(raw, quoted);
    if (debug) debug_token(ctx, raw, index, subindex);
    if (token.empty() && options.whitespace) continue;
    int slot = targets.slot(index, subindex);
    if (slot >= 0) {
      if (debug && !targets.already_set(slot)) debug_assignment(ctx, slot, token);
      store_token(entry, ctx, targets, slot, token, c);
      if (ctx->error_pending) {
        save();
        PROPAGATE(ctx);
      }
      wanted_set |= slot == wanted_slot;
      other_set |= slot == other_slot;
    }
    bool in_quote = c.quote == '"' || c.quote == '\'' || c.quote == '[';
    bool blank_before = !options.whitespace && c.pos > 0 && c.line[c.pos - 1] == ' ';
    if (c.has_subindexes && (in_quote || blank_before)) {
      subindex++;
      continue;
    }
    if (!next_index(c, index, subindex, targets, bracket_index)) {
      c.end_of_line = true;
      break;
    }
  }
  save();
}

}  // namespace

// ---------------------------------------------------------------------------

LogEntry::~LogEntry() {
  for (unsigned i = 0; i < slot_count; i++) SFREE(slots[i].buffer);
  SFREE(slots);
  SFREE(values);
  SFREE(line);
}

void LogEntry::reset(thread_struct* ctx, std::string_view new_line) {
  const void* nul = new_line.empty() ? nullptr : memchr(new_line.data(), 0, new_line.size());
  if (nul) new_line = new_line.substr(0, size_t(static_cast<const char*>(nul) - new_line.data()));
  reset(ctx, ReadLine{new_line, false});
  line_has_percent = -1;
}

void LogEntry::reset(thread_struct* ctx, ReadLine read_line) {
  std::string_view new_line = read_line.text;
  screen_width[0] = screen_height[0] = screen_depth[0] = 0;
  screen_query = nullptr;
  collected = 0;
  size_t refused_length = 0;
  if (new_line.size() > MAX_LOG_LINE_LENGTH) {
    refused_length = new_line.size();
    new_line = std::string_view();
  }
  line_has_percent = read_line.has_percent && !refused_length;
  position = -1;
  end_of_line = 0;
  quote_state = QUOTE_NONE;
  if (!line || line_capacity < new_line.size() + 1) {
    unsigned capacity = unsigned(2 * new_line.size() + 2);
    char* grown = static_cast<char*>(
        SREALLOC(ctx, line, int(capacity),
                 line ? "Reallocating log entry line buffer" : "Allocating log entry line buffer"));
    PROPAGATE(ctx);
    line = grown;
    line_capacity = capacity;
  }
  if (!new_line.empty()) memcpy(line, new_line.data(), new_line.size());
  line[new_line.size()] = 0;
  line_length = unsigned(new_line.size());

  int fields = profile_log_field_count(ctx);
  if (unsigned(fields) > slot_count) {
    ensure_field_slots(ctx, fields - 1);
    PROPAGATE(ctx);
  }
  // Through locals: the flags are bytes, whose stores could change any member
  // as far as the compiler knows, and the loop would reload both per slot.
  // Unrolled: a profile has some 30 slots, and the loop's own step and test
  // cost three times the store.
  LogFieldSlot* first = slots;
  LogFieldSlot* end = slots + slot_count;
#pragma GCC unroll 4
  for (LogFieldSlot* s = first; s != end; s++) s->set = s->normalised = 0;
  expression_parse_done = rejected_by_expression = 0;
  database_slots_ready = 0;
  date_time_seconds_cache = 0;
  corrupt_date_time = 0;
  is_spider = is_worm = 0;
  line_too_long = refused_length != 0;
  if (refused_length && debugging(ctx, DEBUG_LOG_PARSING)) {
    set_language_variable(ctx, "PARAM1", std::to_string(refused_length).c_str());
    PROPAGATE(ctx);
    set_language_variable(ctx, "PARAM2", std::to_string(MAX_LOG_LINE_LENGTH).c_str());
    PROPAGATE(ctx);
    const char* message = expand_text(ctx, "{MSG_REJECT_LINE_TOO_LONG}");
    PROPAGATE(ctx);
    write_debug_line(ctx, DEBUG_LOG_PARSING, (std::string(message) + "\n").c_str());
  }
}

void LogEntry::grow_field_slots(thread_struct* ctx, int slot) {
  if (slot < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (unsigned(slot) < slot_count) return;
  int fields = profile_log_field_count(ctx);
  if (slot >= fields) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  auto* grown = static_cast<LogFieldSlot*>(
      SREALLOC(ctx, slots, int(sizeof(LogFieldSlot) * size_t(fields)),
               slots ? "reallocating log entry fields" : "allocating log entry fields"));
  PROPAGATE(ctx);
  slots = grown;
  for (unsigned i = slot_count; i < unsigned(fields); i++) slots[i] = LogFieldSlot();
  slot_count = unsigned(fields);
}

void LogEntry::set_field_value_slow(thread_struct* ctx, int slot, std::string_view value) {
  if (slot >= 0 && unsigned(slot) < slot_count && value.data() == slots[slot].text) return;
  ensure_field_slots(ctx, slot);
  PROPAGATE(ctx);
  LogFieldSlot& s = slots[slot];
  if (s.size < value.size() + 1) {
    size_t wanted = 2 * value.size() + 2;
    if (wanted < INITIAL_SLOT_SIZE) wanted = INITIAL_SLOT_SIZE;
    // A value inside the buffer always fits it, so value never points into
    // the block given back here.
    char* grown = static_cast<char*>(
        SREALLOC(ctx, s.buffer, int(wanted), "allocating log entry field buffers"));
    PROPAGATE(ctx);
    s.buffer = grown;
    s.size = unsigned(wanted);
  }
  if (!value.empty()) memmove(s.buffer, value.data(), value.size());
  s.buffer[value.size()] = 0;
  s.text = s.buffer;
  s.length = unsigned(value.size());
  s.set = 1;
  s.no_percent = 0;
}

void LogEntry::set_derived_value_slow(thread_struct* ctx, int slot, std::string_view value,
                                      bool plain) {
  set_field_value_slow(ctx, slot, value);
  PROPAGATE(ctx);
  if (!value.empty() && (plain || !memchr(value.data(), '%', value.size())))
    slots[slot].no_percent = 1;
}

namespace {

// Unsets the fields derived from slot (0 <= slot < map.field_count).
inline void unset_dependents(LogEntry* entry, const LogFieldIndexMap& map, int slot) {
  auto [dependent, end] = map.dependents_of(slot);
  for (; dependent != end; dependent++)
    if (unsigned(*dependent) < entry->slot_count) entry->slots[*dependent].set = 0;
}

// The calling thread's index_map once a set has made it current (null
// before): a plain pointer, which the fast way of a set reads without the
// first-use check of the map itself, whose calls would make it keep registers.
thread_local const LogFieldIndexMap* map_for_sets = nullptr;

// set_field_value_checked in full: the map made current, the slot grown.
__attribute__((noinline)) void set_checked_value_slow(LogEntry* entry, thread_struct* ctx,
                                                      int slot, std::string_view value,
                                                      bool final_value) {
  const LogFieldIndexMap& map = current_index_map(ctx);
  map_for_sets = &map;
  if (slot < 0 || size_t(slot) >= map.field_count) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  entry->set_field_value(ctx, slot, value);
  PROPAGATE(ctx);
  if (final_value) entry->slots[slot].normalised = 1;
  unset_dependents(entry, map, slot);
}

}  // namespace

void LogEntry::set_field_value_checked(thread_struct* ctx, int slot, std::string_view value,
                                       bool final_value) {
  // Most sets (a filter's, on most lines) find the map current and a value
  // from elsewhere (not the slot's text, not in its buffer) that fits the
  // slot: the slot's flags and the fields derived from it are written first
  // and the bytes copied last, so that this path keeps nothing across a call.
  // The rest takes the full way.
  const LogFieldIndexMap* map = map_for_sets;
  if (map && map->current(ctx) && unsigned(slot) < map->field_count && unsigned(slot) < slot_count) {
    LogFieldSlot& s = slots[slot];
    auto from = reinterpret_cast<uintptr_t>(value.data());
    auto buffer = reinterpret_cast<uintptr_t>(s.buffer);
    if (value.size() < s.size && value.data() != s.text &&
        (from + value.size() <= buffer || from >= buffer + s.size)) {
      hold_own_text(s, value.size());
      if (final_value) s.normalised = 1;
      unset_dependents(this, *map, slot);
      if (!value.empty()) memcpy(s.buffer, value.data(), value.size());
      return;
    }
  }
  set_checked_value_slow(this, ctx, slot, value, final_value);
}

const char* LogEntry::field_value_slow(thread_struct* ctx, int slot) {
  if (slot == -1) return UNKNOWN_FIELD_TEXT;
  if (ctx->error_pending) return "";
  ensure_field_slots(ctx, slot);
  PROPAGATE(ctx, "");
  if (!slots[slot].set && !next_token_step(this, ctx, slot)) {
    derive_field_value(this, ctx, slot);
    PROPAGATE(ctx, "");
  }
  if (!slots[slot].set) {
    set_field_value(ctx, slot, EMPTY_FIELD_TEXT);
    PROPAGATE(ctx, "");
  }
  if (!slots[slot].normalised) {
    int date_time = log_entry_role_slot(ctx, LogEntryRole::date_time);
    if (!already_normal(slots[slot], slot, date_time) &&
        !(slot == date_time && normalise_date_time_from_memo(this, ctx, slot))) {
      PROPAGATE(ctx, "");
      normalize_field_value(this, ctx, slot);
      PROPAGATE(ctx, "");
    }
    slots[slot].normalised = 1;
  }
  return slots[slot].text;
}

namespace {

// The slot of the log field a database field is built from (-1 for none); -2
// with the error pending.
inline int database_field_slot(thread_struct* ctx, int database_field) {
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_fields || database_field < 0 ||
      database_field >= int(model->database_fields->size())) {
    RAISE_INTERNAL_ERROR(ctx);
    return -2;
  }
  int slot = (*model->database_fields)[size_t(database_field)]->log_field_index(ctx);
  PROPAGATE(ctx, -2);
  return slot;
}

}  // namespace

const char* LogEntry::database_field_value(thread_struct* ctx, int database_field) {
  if (database_slots_ready && unsigned(database_field) < database_slots.size())
    return field_value(ctx, database_slots[size_t(database_field)]);
  int slot = database_field_slot(ctx, database_field);
  return slot == -2 ? "" : field_value(ctx, slot);
}

std::string_view LogEntry::database_field_view_slow(thread_struct* ctx, int database_field) {
  int slot = database_field_slot(ctx, database_field);
  return slot == -2 ? std::string_view() : field_view(ctx, slot);
}

bool LogEntry::database_field_views_slow(thread_struct* ctx, int first, int count, std::string_view* views) {
  for (int f = first; f < count; f++) {
    views[f] = database_field_view(ctx, f);
    PROPAGATE(ctx, false);
  }
  return true;
}

long long LogEntry::date_time_seconds(thread_struct* ctx) {
  if (date_time_seconds_cache != 0) return date_time_seconds_cache;
  int slot = log_entry_role_slot(ctx, LogEntryRole::date_time);
  if (slot == -1) return 0;
  field_value(ctx, slot);
  PROPAGATE(ctx, 0);
  if (date_time_seconds_cache != 0) return date_time_seconds_cache;
  std::string_view text(slots[slot].text, slots[slot].length);
  long long seconds = remembered_date_time_seconds(text);
  if (seconds == 0) {
    seconds = log_date_text_seconds(ctx, text);
    PROPAGATE(ctx, 0);
    remember_date_time_seconds(text, seconds);
  }
  date_time_seconds_cache = seconds;
  return seconds;
}

// ---------------------------------------------------------------------------

void install_derive_field_handler(DeriveFieldHandler handler, SlotDeriversSource slot_derivers) {
  derive_handler = handler;
  slot_derivers_source = slot_derivers;
}

int log_entry_role_slot(thread_struct* ctx, LogEntryRole role) {
  const FieldRoles* field_roles = field_roles_of(ctx);
  if (!field_roles) return -1;
  const int* roles = field_roles->derived_field_indices;
  switch (role) {
    case LogEntryRole::date_time:
      return roles[date_time_log_field];
    case LogEntryRole::date:
      return roles[date_log_field];
    case LogEntryRole::time:
      return roles[time_log_field];
    case LogEntryRole::host:
      return roles[host_log_field];
  }
  return -1;
}

void derive_field_value(LogEntry* entry, thread_struct* ctx, int slot) {
  // The map holds a record per log field of the profile.
  const LogFieldIndexMap& map = current_index_map(ctx);
  if (slot < 0 || size_t(slot) >= map.field_count) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (map.traits[size_t(slot)].derived_from == -1) {
    extract_fields_from_tokens(entry, ctx, slot);
  } else if (derive_handler) {
    derive_handler(entry, ctx, slot);
  } else if (slot == log_entry_role_slot(ctx, LogEntryRole::date_time)) {
    // Normalising makes it "date time" from the date and time fields.
    entry->set_field_value(ctx, slot, "");
  }
  PROPAGATE(ctx);
}

std::string_view log_entry_stored_value_slow(LogEntry* entry, thread_struct* ctx, int slot) {
  entry->ensure_field_slots(ctx, slot);
  PROPAGATE(ctx, std::string_view());
  if (!entry->slots[slot].set) {
    derive_field_value(entry, ctx, slot);
    PROPAGATE(ctx, std::string_view());
  }
  const LogFieldSlot& s = entry->slots[slot];
  if (!s.set) return EMPTY_FIELD_TEXT;
  return std::string_view(s.text, s.length);
}

void build_log_field_index_map(thread_struct* ctx) {
  index_map_generation.fetch_add(1, std::memory_order_acq_rel);
  if (ctx->config->log_fields) rebuild_index_map(ctx);
}

void extract_fields_from_tokens(LogEntry* entry, thread_struct* ctx, int wanted_slot) {
  if (entry->position >= 0 && entry->end_of_line) return;
  const config_struct* config = ctx->config;
  if (config->parse_only_with_filters) return;
  if (has_parsing_expression(config)) {
    extract_fields_with_regexp(entry, ctx);
    PROPAGATE(ctx);
    return;
  }
  if (wanted_slot < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  entry->ensure_field_slots(ctx, wanted_slot);
  PROPAGATE(ctx);
  // Here, not in read_tokens_until_set: its set-up would cost more than the step.
  if (next_token_step(entry, ctx, wanted_slot)) return;
  read_tokens_until_set(entry, ctx, wanted_slot);
}

void extract_two_fields_from_tokens(LogEntry* entry, thread_struct* ctx, int first, int second) {
  if (entry->position >= 0 && entry->end_of_line) return;
  const config_struct* config = ctx->config;
  if (config->parse_only_with_filters || has_parsing_expression(config)) return;
  // The map holds a record per log field of the profile.
  const LogFieldIndexMap& map = current_index_map(ctx);
  if (unsigned(first) >= map.field_count || unsigned(second) >= map.field_count) return;
  if (map.traits[size_t(first)].derived_from != -1 || map.traits[size_t(second)].derived_from != -1)
    return;
  entry->ensure_field_slots(ctx, first > second ? first : second);
  PROPAGATE(ctx);
  if (entry->slots[first].set || entry->slots[second].set) return;
  // The planned run first, without the general reader's set-up; on a line
  // just started, without the tests of where its cursor is.
  if (entry->position < 0) {
    start_tokenizer(entry, ctx, map);
    PROPAGATE(ctx);
    if (entry->common_tokens && map.max_index >= 1 && entry->slot_count >= map.field_count &&
        run_planned_tokens_for(entry, map, first, second))
      return;
  } else if (run_planned_tokens(entry, map, first, second)) {
    return;
  }
  read_tokens_until_set(entry, ctx, first, second);
}

bool line_ends_inside_quote(LogEntry* entry, thread_struct* ctx) {
  const config_struct* config = ctx->config;
  if (config->parse_only_with_filters || has_parsing_expression(config)) return false;
  if (entry->position < 0 || !entry->end_of_line) {
    const LogFieldIndexMap& map = current_index_map(ctx);
    if (map.max_index < 1) return false;
    entry->ensure_field_slots(ctx, int(map.field_count) - 1);
    PROPAGATE(ctx, false);
    if (entry->position < 0) {
      start_tokenizer(entry, ctx, map);
      PROPAGATE(ctx, false);
    }
    bool planned = entry->common_tokens && !entry->end_of_line && entry->subindex <= 1 &&
                   (entry->quote_state == QUOTE_NONE || entry->quote_state == QUOTE_UNTIL_BRACKET) &&
                   entry->index <= map.max_index;
    if (!(planned && run_planned_tokens_for(entry, map, -1, -1))) {
      read_tokens_until_set(entry, ctx, -1);
      PROPAGATE(ctx, false);
    }
  }
  // The reader leaves the quote state open when the line's end comes before
  // the closing character; a closed value or the last index sets it back.
  const char quote = entry->quote_state;
  return quote == '"' || quote == '\'' || quote == '[';
}

void extract_fields_with_regexp(LogEntry* entry, thread_struct* ctx) {
  if (entry->expression_parse_done) return;
  entry->expression_parse_done = 1;
  const config_struct* config = ctx->config;
  if (!has_parsing_expression(config)) {
    entry->rejected_by_expression = 0;
    return;
  }
  const sstring& text = config->log_file_format_regular_expression;
  const CompiledLogExpression* expression =
      compiled_expression(ctx, std::string_view(text.c_str(), text.size()));
  PROPAGATE(ctx);
  // Sized for the fields the profile has now: header lines can add fields
  // while the run goes on.
  int fields = profile_log_field_count(ctx);
  size_t wanted = size_t(fields > int(entry->slot_count) ? fields : int(entry->slot_count)) + 1;
  std::vector<boost::regmatch_t>& matches = expression_scratch.matches;
  if (matches.size() < wanted) matches.resize(wanted);
  matches[0].rm_so = 0;
  matches[0].rm_eo = boost::regoff_t(entry->line_length);
  int status = boost::REG_NOMATCH;
  if (entry->line_length <= MAX_EXPRESSION_LINE_LENGTH)
    status = boost::regexecA(&expression->compiled, entry->line, wanted, matches.data(),
                             boost::REG_STARTEND);
  if (status != 0) {
    // No match, or the library gave up at its effort limit.
    if (debugging(ctx, DEBUG_LOG_PARSING)) {
      const char* message = expand_text(ctx, "{MSG_REJECT_REGEXP_NOMATCH}");
      PROPAGATE(ctx);
      write_debug_line(ctx, DEBUG_LOG_PARSING, (std::string(message) + "\n").c_str());
    }
    entry->rejected_by_expression = 1;
    return;
  }
  entry->rejected_by_expression = 0;
  entry->ensure_field_slots(ctx, fields - 1);
  PROPAGATE(ctx);
  bool debug = debugging(ctx, DEBUG_LOG_PARSING);
  int limit = int(entry->slot_count) < fields ? int(entry->slot_count) : fields;
  for (int i = 0; i < limit; i++) {
    if (profile_log_fields(ctx)[size_t(i)]->derivedFrom != -1) continue;
    const boost::regmatch_t& group = matches[size_t(i) + 1];
    // A field a filter wrote before the line was parsed keeps its value.
    if (group.rm_so < 0 || group.rm_eo < group.rm_so || entry->slots[i].set) continue;
    std::string_view value(entry->line + group.rm_so, size_t(group.rm_eo - group.rm_so));
    entry->set_field_value(ctx, i, value);
    PROPAGATE(ctx);
    if (debug) {
      set_language_variable(ctx, "PARAM1", profile_log_fields(ctx)[size_t(i)]->name);
      PROPAGATE(ctx);
      set_language_variable(ctx, "PARAM2", sstring(std::string(value).c_str()));
      PROPAGATE(ctx);
      const char* message = expand_text(ctx, "{MSG_REGEX_LOG_FORMAT_FIELD}");
      PROPAGATE(ctx);
      write_debug_line(ctx, DEBUG_LOG_PARSING, (std::string(message) + "\n").c_str());
    }
  }
}

void normalize_field_value(LogEntry* entry, thread_struct* ctx, int slot) {
  entry->ensure_field_slots(ctx, slot);
  PROPAGATE(ctx);
  if (!entry->slots[slot].set) {
    entry->set_field_value(ctx, slot, EMPTY_FIELD_TEXT);
    PROPAGATE(ctx);
  }
  LogFieldSlot& s = entry->slots[slot];
  if (s.length >= 2 && s.text[0] == '"' && s.text[s.length - 1] == '"') {
    memmove(s.text, s.text + 1, s.length - 2);
    s.length -= 2;
    s.text[s.length] = 0;
  }
  if (!s.no_percent && memchr(s.text, '%', s.length))
    s.length = decode_value_in_place(s.text, s.length);
  if (slot == log_entry_role_slot(ctx, LogEntryRole::date_time)) {
    normalize_date_time(entry, ctx, slot);
    PROPAGATE(ctx);
  }
  if (entry->slots[slot].length == 0) {
    entry->set_field_value(ctx, slot, EMPTY_FIELD_TEXT);
    PROPAGATE(ctx);
  }
}

void copy_to_database_fields(LogEntry* entry, thread_struct* ctx) {
  int host = log_entry_role_slot(ctx, LogEntryRole::host);
  if (host >= 0) {
    entry->field_value(ctx, host);
    PROPAGATE(ctx);
    LogFieldSlot& s = entry->slots[host];
    if (s.length > 0 && s.text[s.length - 1] == '.') s.text[--s.length] = 0;
  }
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_fields) return;
  entry->database_slots_ready = 0;
  const DatabaseSlotTable* table = current_database_slots(ctx, model);
  PROPAGATE(ctx);
  if (entry->database_slots_version != table->version) {
    entry->database_slots = table->slots;
    entry->database_slots_version = table->version;
  }
  const int date_time = log_entry_role_slot(ctx, LogEntryRole::date_time);
  const DeriveFieldHandler handler = derive_handler;
  // A field added to the profile after the line began has no slot yet: the
  // slots are grown first (unset, they are made below like any unset value),
  // so that the loop needs no test of each slot against the entry's count.
  if (table->slot_end > entry->slot_count) {
    entry->grow_field_slots(ctx, int(table->slot_end) - 1);
    PROPAGATE(ctx);
  }
  // The slot array through a local, taken again after each call that can grow
  // it: most fields (a value set and normal, no default to add) need nothing
  // but the read of their flags.
  LogFieldSlot* slots = entry->slots;
#pragma GCC unroll 2
  for (const DatabaseSlotTable::CopiedField& field : table->copied) {
    const unsigned slot = field.slot;
    LogFieldSlot* s = &slots[slot];
    if (!set_and_normalised(*s)) {
      // A derived value is made and found normal here as field_value would,
      // but without its checks: the table's slots are the profile's log
      // fields, the table is current and no error is pending.
      if (!s->set && field.derived && handler) {
        // The table's derivers stay right: the roles cannot change while the
        // fields are copied.
        if (field.derive) field.derive(entry, ctx);
        else handler(entry, ctx, int(slot));
        PROPAGATE(ctx);
        slots = entry->slots;
        s = &slots[slot];
      }
      // A deriver's store marks most values normalised itself. Else found
      // normal here, also a value a deriver stored beside the one it was asked
      // for (the operating system beside the web browser).
      if (!set_and_normalised(*s)) {
        if (s->set && already_normal(*s, int(slot), date_time)) {
          s->normalised = 1;
        } else {
          entry->field_value_slow(ctx, int(slot));
          PROPAGATE(ctx);
          slots = entry->slots;
          s = &slots[slot];
        }
      }
    }
    const char* dividers = field.dividers;
    if (!dividers[0] || s->length == 0) continue;
    char last = s->text[s->length - 1];
    if (last != dividers[0] && (!dividers[1] || last != dividers[1])) continue;
    append_to_slot(entry, ctx, int(slot), "{default}");
    PROPAGATE(ctx);
  }
  entry->database_slots_ready = 1;
}
