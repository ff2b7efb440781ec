// log_entry: LogEntry, one log line in processing: its text, one value slot per
// log field of the profile, the state of the lazy tokenizer, and the per-line
// flags of the later import stages. An entry is used by one thread at a time (it
// moves between pipeline stages through their queues); its buffers are kept
// across lines and only grow. The tokenizer's index map, the match array of the
// parsing expression and the date memos belong to the calling thread; compiled
// parsing expressions are shared, compiled under expression_mutex and regex_lock
// and matched without a lock. Must not allocate per line in the steady state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

struct thread_struct;
class UnixSocket;

// The value of a slot that the line does not supply, and of slot -1.
inline constexpr const char* EMPTY_FIELD_TEXT = "(empty)";
inline constexpr const char* UNKNOWN_FIELD_TEXT = "unknown";

// Longest line an entry takes (longer ones are refused by reset) and longest
// line matched against a parsing expression (longer ones do not match): the
// expression library's effort limit grows with the line, and a pathological
// expression over a long line would run for minutes before it gave up.
constexpr unsigned MAX_LOG_LINE_LENGTH = 64u << 20;
constexpr unsigned MAX_EXPRESSION_LINE_LENGTH = 64u << 10;

// One value slot: a NUL-terminated text of length bytes, either in the slot's
// own buffer of size bytes or, for a token the tokenizer stored, in the
// entry's copy of the line (values), where it is used in place.
struct LogFieldSlot {
  char* text = nullptr;
  char* buffer = nullptr;  // owned
  unsigned size = 0;
  unsigned length = 0;
  // Flags of a byte each: a line clears the first two of every slot.
  unsigned char set = 0;         // holds a value for the current line
  // normalize_field_value has run on the value, or it would leave it as it is
  unsigned char normalised = 0;
  unsigned char no_percent = 0;  // the value is known to hold no "%" (nothing to decode)
};

// Whether s holds a value for the current line that is normalised, read in
// one load: the two flags are neighbours and hold 0 or 1 each.
[[gnu::always_inline]] inline bool set_and_normalised(const LogFieldSlot& s) {
  static_assert(offsetof(LogFieldSlot, normalised) == offsetof(LogFieldSlot, set) + 1);
  uint16_t both;
  memcpy(&both, &s.set, sizeof both);
  return both == 0x0101;  // the same in either byte order
}

// Marks s as set to the length bytes its own buffer holds (or will hold: the
// caller copies them), not yet scanned for "%".
[[gnu::always_inline]] inline void hold_own_text(LogFieldSlot& s, size_t length) {
  s.buffer[length] = 0;
  s.text = s.buffer;
  s.length = unsigned(length);
  s.set = 1;
  s.no_percent = 0;
}

// Loads the first and the last sizeof(Word) of the n bytes at from (the two
// overlap when n is less than twice that) and only then stores them at to:
// to may lie inside from's bytes.
template <typename Word>
[[gnu::always_inline]] inline void move_both_ends(char* to, const char* from, size_t n, Word& first, Word& last) {
  memcpy(&first, from, sizeof(Word));
  memcpy(&last, from + n - sizeof(Word), sizeof(Word));
  memcpy(to, &first, sizeof(Word));
  memcpy(to + n - sizeof(Word), &last, sizeof(Word));
}

// Copies n bytes from `from` to `to`, which may overlap (a value inside the
// slot's own text): up to 32 bytes by two fixed-size loads, both made before
// either store, memmove past that. With find_percent, returns whether the
// bytes hold a "%", found from the same loads (else false). Most values
// stored are a few to 30 bytes, where a memmove call and a memchr call cost
// several times the copy.
template <bool find_percent>
[[gnu::always_inline]] inline bool move_value_bytes(char* to, const char* from, size_t n) {
  // Whether a byte of x or of y is "%": the zero-byte test on each with every
  // "%" made 0, both in one test.
  constexpr uint64_t ONES = 0x0101010101010101ull, PERCENTS = 0x2525252525252525ull;
  auto holds_percent = [](uint64_t x, uint64_t y) {
    x ^= PERCENTS;
    y ^= PERCENTS;
    return (((x - ONES) & ~x) | ((y - ONES) & ~y)) & (ONES << 7);
  };
  if (n > 16) {
    if (n > 32) {
      memmove(to, from, n);
      return find_percent && memchr(to, '%', n) != nullptr;
    }
    // The first and the last 16 bytes.
    uint64_t a[2], b[2];
    move_both_ends(to, from, n, a, b);
    return find_percent && (holds_percent(a[0], a[1]) | holds_percent(b[0], b[1]));
  }
  if (n >= 8) {
    uint64_t a, b;
    move_both_ends(to, from, n, a, b);
    return find_percent && holds_percent(a, b);
  }
  if (n >= 4) {
    uint32_t a, b;
    move_both_ends(to, from, n, a, b);
    return find_percent && holds_percent(uint64_t(a) << 32 | b, PERCENTS ^ ONES);
  }
  if (n == 0) return false;
  // 1-3 bytes: the first, the middle and the last.
  char a = from[0], b = from[n / 2], c = from[n - 1];
  to[0] = a;
  to[n / 2] = b;
  to[n - 1] = c;
  return find_percent && ((a == '%') | (b == '%') | (c == '%'));
}

// A line as the line reader hands it on: it holds no NUL byte (the log
// source makes them "@"), and has_percent tells whether it holds a "%", which
// the reader learns while it looks for the line's end.
struct ReadLine {
  std::string_view text;
  bool has_percent = false;
};

// Tokenizer quote states besides the quote characters themselves.
constexpr char QUOTE_NONE = 0;
constexpr char QUOTE_UNTIL_BRACKET = 1;  // up to the "[" of a common-log-format date

// Cache-line aligned: the entries of a pool are made one after another, and
// each is written on every line by the thread that holds it; unaligned, two
// threads' entries would share the line between them.
struct alignas(64) LogEntry {
  LogEntry() = default;
  ~LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  // Takes a new line: copies it (a NUL byte ends it, as in the line reader),
  // makes room for a slot per log field of the profile and forgets every value
  // and per-line flag. A line longer than MAX_LOG_LINE_LENGTH is not taken:
  // the entry holds an empty line and line_too_long, so that the line is
  // rejected like any unreadable one and the import goes on. Allocation
  // failures leave the error pending.
  void reset(thread_struct* ctx, std::string_view new_line);
  // reset of a line from the line reader, which neither looks for a NUL byte
  // nor, when the tokenizer starts, for a "%".
  void reset(thread_struct* ctx, ReadLine new_line);

  // The normalised value of the log field in slot: extracted from the line or
  // derived on first request, "(empty)" when there is none, "unknown" for slot
  // -1; "" when a value still to be made meets a pending error. Valid until the
  // slot is set again or the entry is reset. This and the views below are
  // always inlined: every stage reads values, and the compiler's own choice
  // moved with the size of the unity batch around the feed.
  [[gnu::always_inline]] const char* field_value(thread_struct* ctx, int slot) {
    if (slot >= 0 && unsigned(slot) < slot_count && set_and_normalised(slots[slot]))
      return slots[slot].text;
    return field_value_slow(ctx, slot);
  }
  // field_value with its length, for callers that would otherwise measure it.
  [[gnu::always_inline]] std::string_view field_view(thread_struct* ctx, int slot) {
    const char* text = field_value(ctx, slot);
    if (slot >= 0 && unsigned(slot) < slot_count && text == slots[slot].text)
      return std::string_view(text, slots[slot].length);
    return text;
  }
  // field_value of the log field a database field is built from.
  const char* database_field_value(thread_struct* ctx, int database_field);
  // database_field_value with its length (inline: the feed reads every
  // database field of every line).
  [[gnu::always_inline]] std::string_view database_field_view(thread_struct* ctx,
                                                              int database_field) {
    if (database_slots_ready && unsigned(database_field) < database_slots.size())
      return field_view(ctx, database_slots[size_t(database_field)]);
    return database_field_view_slow(ctx, database_field);
  }
  std::string_view database_field_view_slow(thread_struct* ctx, int database_field);
  // database_field_view of database fields 0 .. count-1 into views, in one
  // pass (the feed reads them all on every line); false with an error
  // pending. A value still to be made is made by the same calls as one by one.
  bool database_field_views(thread_struct* ctx, int count, std::string_view* views) {
    if (database_slots_ready && size_t(count) <= database_slots.size()) {
      // Taken once: the views written cannot change them.
      const int* slot_of = database_slots.data();
      const LogFieldSlot* held = slots;
      unsigned held_count = slot_count;
#pragma GCC unroll 2
      for (int f = 0; f < count; f++) {
        unsigned slot = unsigned(slot_of[f]);
        if (slot >= held_count || !set_and_normalised(held[slot]))
          return database_field_views_slow(ctx, f, count, views);
        views[f] = std::string_view(held[slot].text, held[slot].length);
      }
      return true;
    }
    return database_field_views_slow(ctx, 0, count, views);
  }
  bool database_field_views_slow(thread_struct* ctx, int first, int count, std::string_view* views);
  // Stores a copy of value in slot and marks it set (the normalised flag stays);
  // nothing when value is the slot's own text. Errors: allocation. Always
  // inlined: the derivers store several values per line, and a call each cost
  // more than the copy.
  [[gnu::always_inline]] void set_field_value(thread_struct* ctx, int slot,
                                              std::string_view value) {
    if (slot >= 0 && unsigned(slot) < slot_count && value.size() < slots[slot].size &&
        value.data() != slots[slot].text) {
      LogFieldSlot& s = slots[slot];
      move_value_bytes<false>(s.buffer, value.data(), value.size());
      hold_own_text(s, value.size());
      return;
    }
    set_field_value_slow(ctx, slot, value);
  }
  void set_field_value_slow(thread_struct* ctx, int slot, std::string_view value);
  // set_field_value of a derived value, marked as holding no "%" when it holds
  // none (plain: known to hold none, not looked at). A derived value is most
  // often normal already: one that normalize_field_value would leave as it is
  // (not empty, no "%", not in double quotes, not the date/time) is marked
  // normalised at once, as its first read would, which then finds it ready.
  // date_time: the date/time field's slot (-1 for none).
  [[gnu::always_inline]] void set_derived_value(thread_struct* ctx, int slot,
                                                std::string_view value, bool plain,
                                                int date_time) {
    const size_t n = value.size();
    if (slot >= 0 && unsigned(slot) < slot_count && n < slots[slot].size &&
        value.data() != slots[slot].text) {
      LogFieldSlot& s = slots[slot];
      // A plain value's copy (most) does not look for a "%".
      const bool percent = plain ? move_value_bytes<false>(s.buffer, value.data(), n)
                                 : move_value_bytes<true>(s.buffer, value.data(), n);
      hold_own_text(s, n);
      if (n == 0 || percent) return;
      s.no_percent = 1;
      if (s.buffer[0] == '"' && n >= 2 && s.buffer[n - 1] == '"') return;
      if (slot != date_time) s.normalised = 1;
      return;
    }
    set_derived_value_slow(ctx, slot, value, plain);
  }
  void set_derived_value_slow(thread_struct* ctx, int slot, std::string_view value, bool plain);
  // As set_field_value, refusing a slot outside the profile's log fields with
  // {ERROR_INTERNAL_MISC}, and unsetting the fields derived from slot. A final
  // value (one a filter set) is marked normalised: it is never unquoted or
  // decoded again.
  void set_field_value_checked(thread_struct* ctx, int slot, std::string_view value,
                               bool final_value = false);
  // Grows the slot array to the profile's current number of log fields when
  // slot is not below slot_count (header lines can add fields during a run).
  void ensure_field_slots(thread_struct* ctx, int slot) {
    if (slot < 0 || unsigned(slot) >= slot_count) grow_field_slots(ctx, slot);
  }
  void grow_field_slots(thread_struct* ctx, int slot);
  // Seconds since 1970 of the entry's date/time, cached; 0 when it has none.
  long long date_time_seconds(thread_struct* ctx);
  // field_value of a value not yet normalised, or of slot -1.
  const char* field_value_slow(thread_struct* ctx, int slot);

  char* line = nullptr;  // NUL-terminated copy of the line
  unsigned line_capacity = 0;
  unsigned line_length = 0;
  // A second copy of the line, made when the tokenizer starts, in which the
  // tokens are NUL-terminated and normalised in place.
  char* values = nullptr;
  unsigned values_capacity = 0;
  // The line holds a "%": -1 until known (reset of a ReadLine, else when the
  // tokenizer starts).
  int line_has_percent = -1;
  LogFieldSlot* slots = nullptr;
  unsigned slot_count = 0;

  // Tokenizer: positions are offsets into line; position -1 until the first
  // token of the line is asked for.
  char quote_state = QUOTE_NONE;
  int position = -1;
  int end_of_line = 0;
  int index = 0;  // 1-based index of the current token
  int has_subindexes = 0;
  int subindex = 0;
  int bracket_index = -1;  // index of the date/time field in common log format, else -1
  int debug_tokens = 0;    // the log-parsing debug category was on when the line began
  int date_time_slot = -1;  // the date/time field's slot when the line began (-1: none)
  // The tokenizer reads the common tokens of blank mode by its shorter way (no
  // debug output, a field separator of blanks, a line); brackets quote.
  char common_tokens = 0;
  char brackets_quote = 0;
  int expression_parse_done = 0;
  int rejected_by_expression = 0;
  int line_too_long = 0;  // reset refused the line: it is longer than MAX_LOG_LINE_LENGTH

  long long date_time_seconds_cache = 0;  // 0: not yet computed
  int corrupt_date_time = 0;

  // Kept for the derived fields, the user-agent analysis and the filters.
  const char* screen_query = nullptr;
  char screen_width[6] = {};
  char screen_height[6] = {};
  char screen_depth[6] = {};
  int is_spider = 0;
  int is_worm = 0;
  int collected = 0;
  int filter_verdict = 0;
  long long line_number = 0;  // of the line in the data read, from 1; set by the reader
  // The name of the log the line was read from (the source's current name);
  // set by the reader, a text of the import run that outlives the entry.
  const char* log_name = "";

  // The log-field slot of each database field, taken by copy_to_database_fields
  // for the database-field reads of the same line; valid while
  // database_slots_ready is set (reset clears it). database_slots_version
  // names the table they were copied from, unchanged while it is.
  std::vector<int> database_slots;
  uint64_t database_slots_version = 0;
  int database_slots_ready = 0;

  // A pending DNS lookup of this entry and the entries waiting for its answer.
  uint32_t ip_number = 0;
  UnixSocket* lookup_socket = nullptr;
  int lookup_start_time = 0;
  std::vector<LogEntry*> waiting_entries;
};

// Extracts the line (by tokens, or by the parsing expression when the profile
// has one) until wanted_slot is set or the line ends; nothing when the profile
// parses only with filters.
void extract_fields_from_tokens(LogEntry* entry, thread_struct* ctx, int wanted_slot);
// Extracts the line by tokens in one run until the slots first and second are
// both set, as reading the value of first and then of second would extract it:
// only when both are read from the line by tokens and neither is set yet;
// nothing otherwise. With log-parsing debug output (which shows how far each
// value read takes the line) only first is extracted.
void extract_two_fields_from_tokens(LogEntry* entry, thread_struct* ctx, int first, int second);
// Extracts the rest of the line by tokens and tells whether it ends inside a
// quoted or bracketed value that a field of the format reads: a line cut
// short, whose later fields are missing. False when the profile parses with
// an expression or only with filters. Errors: allocation.
bool line_ends_inside_quote(LogEntry* entry, thread_struct* ctx);
// Applies the profile's parsing expression once per line: each log field takes
// the group of its position + 1. A line that does not match (or whose match
// gives up at the effort limit, or that is longer than
// MAX_EXPRESSION_LINE_LENGTH) sets rejected_by_expression. An expression that
// does not compile raises {ERROR_COMPILING_LOG_FORMAT_REGEXP} (PARAM1 the
// expression).
void extract_fields_with_regexp(LogEntry* entry, thread_struct* ctx);
// Normalises the value of slot once: quotes removed, %XX decoded (never to a
// NUL), the date/time made "dd/Mon/yyyy hh:mm:ss" and shifted by date_offset.
void normalize_field_value(LogEntry* entry, thread_struct* ctx, int slot);
// Makes every database field's log-field value available: the host loses a
// final dot, a left-to-right hierarchy value ending in a divider gets
// "{default}".
void copy_to_database_fields(LogEntry* entry, thread_struct* ctx);
// log_entry_stored_value of a slot not set yet (or outside the entry's slots).
std::string_view log_entry_stored_value_slow(LogEntry* entry, thread_struct* ctx, int slot);
// The value stored in slot as the line gave it (extracted or derived first when
// unset; not normalised). For the date and time readers and the derivers'
// sources; inline for a value already set.
inline std::string_view log_entry_stored_value(LogEntry* entry, thread_struct* ctx, int slot) {
  if (slot >= 0 && unsigned(slot) < entry->slot_count && entry->slots[slot].set)
    return std::string_view(entry->slots[slot].text, entry->slots[slot].length);
  return log_entry_stored_value_slow(entry, ctx, slot);
}

// Rebuilds the calling thread's map from (index, subindex) of a token to a log
// field (with each field's source and hierarchy dividers), and makes every
// other thread rebuild its own before its next line. Run after every change of
// the log-field list or of a field's position, source or hierarchy settings.
void build_log_field_index_map(thread_struct* ctx);

// The standard log fields the entry code looks up by role; -1 when the profile
// has none.
enum class LogEntryRole { date_time, date, time, host };
int log_entry_role_slot(thread_struct* ctx, LogEntryRole role);

// Computes a derived log field (one whose source is another field or the log
// file's name) into the entry; installed by the derived-fields code at
// start-up. Without one, a derived date/time is made from the date and time
// fields and every other derived field reads "(empty)".
using DeriveFieldHandler = void (*)(LogEntry* entry, thread_struct* ctx, int slot);
// The handler's derivers by slot, for a run of derivations during which the
// field roles do not change (the copy of one entry to its database fields):
// by_slot[slot] fills slot as the handler would; null, or a slot from count
// on, leaves it to the handler. Owned by the calling thread, valid until the
// roles change.
using SlotDeriver = void (*)(LogEntry* entry, thread_struct* ctx);
struct SlotDerivers {
  const SlotDeriver* by_slot = nullptr;
  size_t count = 0;
};
using SlotDeriversSource = SlotDerivers (*)(thread_struct* ctx);
// Installs both (null: none).
void install_derive_field_handler(DeriveFieldHandler handler,
                                  SlotDeriversSource slot_derivers = nullptr);
// Fills slot from its source: the line for a field read from it, else the
// derive handler.
void derive_field_value(LogEntry* entry, thread_struct* ctx, int slot);
