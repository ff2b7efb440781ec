// filter_execution: conditions, statements and list walks. Runs on any number
// of filtering threads at once over filters that compile_filter_lists compiled
// before they started; the only shared state written here is the language
// variables (under the language lock) and, for add_numerically_to_variable,
// variable_sum_lock, which makes the read-add-write of one sum atomic.
#include "filters/filter_execution.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "filters/filter_lists.h"
#include "filters/filter_statements.h"

namespace {

std::mutex variable_sum_lock;

// The filters being run by this thread through filter_number_* operands,
// outermost first.
thread_local const LogFilter* active_filters[FILTER_NESTING_LIMIT];
thread_local int active_depth = 0;
thread_local int active_base = 0;  // the first filter of the current entry's walk

struct ActiveFilter {
  bool entered = false;
  ActiveFilter(thread_struct* ctx, const LogFilter* filter, int position) {
    for (int i = active_base; i < active_depth; i++) {
      if (active_filters[i] != filter) continue;
      RAISE_ERROR(ctx, "{ERROR_FILTER_RECURSION}", std::to_string(position + 1));
      return;
    }
    if (active_depth == FILTER_NESTING_LIMIT) {
      RAISE_ERROR(ctx, "{ERROR_FILTER_RECURSION}", std::to_string(position + 1));
      return;
    }
    active_filters[active_depth++] = filter;
    entered = true;
  }
  ~ActiveFilter() {
    if (entered) active_depth--;
  }
};

// Whether the filters debug category is on. A walk over a filter list (or the
// verdict that walks it) asks once and keeps the answer for its filters
// (several questions per filter and line otherwise); outside a walk every
// question is asked.
thread_local int walk_depth = 0;
thread_local bool walk_debugging = false;

bool debugging(thread_struct* ctx) {
  if (walk_depth > 0) return walk_debugging;
  return debug_stream(ctx, DEBUG_FILTERS) != nullptr;
}

struct FilterWalk {
  bool outer_debugging;
  explicit FilterWalk(thread_struct* ctx) : outer_debugging(walk_debugging) {
    if (walk_depth++ == 0) walk_debugging = debug_stream(ctx, DEBUG_FILTERS) != nullptr;
  }
  ~FilterWalk() {
    walk_depth--;
    walk_debugging = outer_debugging;
  }
};

// Writes the expansion of text on the filters debug category. The check comes
// first and inline: it is asked several times per filter and line.
void write_debug_text(thread_struct* ctx, const char* text) {
  char* expanded = expand_text(ctx, text);
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_FILTERS, expanded);
}

inline void debug_text(thread_struct* ctx, const char* text) {
  if (debugging(ctx)) write_debug_text(ctx, text);
}

// A literal line on the filters debug category (log data never expands).
// Callers build the line only when debugging(ctx) holds.
void debug_literal(thread_struct* ctx, const std::string& text) {
  write_debug_line(ctx, DEBUG_FILTERS, (text + "\n").c_str());
}

// A per-thread buffer for a field value a statement changes: the value read is
// only valid until a field is set, and the buffer keeps its room across lines.
std::string& statement_buffer() {
  thread_local std::string buffer;
  return buffer;
}

const char* read_field(thread_struct* ctx, const FilterEntry& entry, int slot) {
  if (slot == FILTER_FIELD_ENTIRE_LINE) return entry.ops->line(entry.entry);
  return entry.ops->field_value(ctx, entry.entry, slot);
}

// read_field with its length, measured only when the owner does not know it.
std::string_view read_field_view(thread_struct* ctx, const FilterEntry& entry, int slot) {
  if (slot != FILTER_FIELD_ENTIRE_LINE && entry.ops->field_text)
    return entry.ops->field_text(ctx, entry.entry, slot);
  return read_field(ctx, entry, slot);
}

// Only the replace statements take a new line; any other statement that names
// the whole line as its target fails like a write beyond the log fields.
void write_field(thread_struct* ctx, const FilterEntry& entry, int slot, std::string_view value,
                 bool line_allowed = false) {
  if (slot == FILTER_FIELD_ENTIRE_LINE && line_allowed)
    entry.ops->reset_line(ctx, entry.entry, value);
  else if (slot < 0) RAISE_INTERNAL_ERROR(ctx);
  else entry.ops->set_field_value(ctx, entry.entry, slot, value);
}

// ---------------------------------------------------------------------------
// Conditions.

// Both texts start with a digit and hold only digits and dots.
bool dotted_number(const char* text) {
  if (*text < '0' || *text > '9') return false;
  for (; *text; text++)
    if ((*text < '0' || *text > '9') && *text != '.') return false;
  return true;
}

uint32_t dotted_value(const char* text) {
  uint32_t parts[4] = {0, 0, 0, 0};
  int part = 0;
  for (; *text && part < 4; text++) {
    if (*text == '.') part++;
    else parts[part] = parts[part] * 10 + uint32_t(*text - '0');
  }
  return (parts[0] << 24) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
}

// <0, 0, >0 as left orders before, with or after right.
int compare_texts(const char* left, const char* right) {
  if (dotted_number(left) && dotted_number(right)) {
    uint32_t a = dotted_value(left), b = dotted_value(right);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return strcmp(left, right);  // as unsigned bytes
}

inline bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  const char* tail = text.data() + (text.size() - suffix.size());
  // From the end: suffixes such as ".gif" and ".jpg" differ in their last bytes.
  for (size_t i = suffix.size(); i-- > 0;)
    if (lower(tail[i]) != lower(suffix[i])) return false;
  return true;
}

// The text operators (contains, starts_with, ends_with, and equals and
// not_equals between texts) on two texts that hold no NUL. Always inline: the
// walk tests a field's text with it for most filters, where the operator is
// known to be one of these.
__attribute__((always_inline)) inline bool text_test_holds(int op, std::string_view left,
                                                          std::string_view right) {
  switch (op) {
    case OPERATOR_CONTAINS:
      return left.find(right) != std::string_view::npos;
    case OPERATOR_STARTS_WITH:
      return left.starts_with(right);
    case OPERATOR_ENDS_WITH:
      return ends_with_ignoring_case(left, right);
    case OPERATOR_EQUALS:
      return left == right;
    default:  // OPERATOR_NOT_EQUALS
      return left != right;
  }
}

// Up to the last 8 bytes of a text, ASCII letters lowered, packed with the
// last byte highest (zero bytes in front of a shorter text). An ends_with
// literal of at most 8 bytes, packed the same way, is then one masked compare
// with the packed tail of the field, made once per field read instead of a
// byte loop per filter (the file-type filters test one field many times).
inline uint64_t packed_tail(std::string_view text) {
  uint64_t word;  // as a little-endian load gives it: the last byte highest
  if (text.size() >= 8) {
    memcpy(&word, text.data() + (text.size() - 8), 8);  // one load
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
  } else {
    // Byte by byte: a copy of a length known only here would be a call.
    word = 0;
    for (size_t i = 0; i < text.size(); i++)
      word = (word >> 8) | uint64_t((unsigned char)text[i]) << 56;
  }
  // Lowered eight bytes at once: per byte, bit 7 of ge_a says "at least 'A'"
  // and of gt_z "above 'Z'" for its low seven bits (no carry leaves a byte);
  // a byte with bit 7 set is no ASCII letter. Each upper-case letter gains 0x20.
  const uint64_t ones = 0x0101010101010101;
  uint64_t low7 = word & (0x7f * ones);
  uint64_t ge_a = low7 + (0x80 - 'A') * ones;
  uint64_t gt_z = low7 + (0x7f - 'Z') * ones;
  uint64_t upper = (ge_a ^ gt_z) & ~word & (0x80 * ones);
  return word | (upper >> 2);
}

// The text of a field a walk read last. A field's text stays valid until that
// field changes, so while the walk runs only filters that decide, the next
// filter testing the same field need not read it again.
struct LastRead {
  int slot = -1;  // -1: none
  std::string_view text;
  bool tail_packed = false;  // tail holds packed_tail(text)
  uint64_t tail = 0;
};

// Reads field slot into last unless last already holds it; false with the
// error pending when the field cannot be read.
inline bool read_field_text(thread_struct* ctx, const FilterEntry& entry, int slot,
                            LastRead& last) {
  if (last.slot == slot) return true;
  std::string_view text = entry.ops->field_text ? entry.ops->field_text(ctx, entry.entry, slot)
                                                : entry.ops->field_value(ctx, entry.entry, slot);
  PROPAGATE(ctx, false);
  last.slot = slot;
  last.text = text;
  last.tail_packed = false;
  return true;
}

// The condition of a field text test on the field's text (inline into the
// walk, as text_test_holds).
__attribute__((always_inline)) inline bool text_test_on(const LogFilter::TextTest& test,
                                                       std::string_view text) {
  return text_test_holds(test.operator_code, text, std::string_view(test.literal, test.length));
}

// The condition of a field_text_test filter run alone (the field read into
// read); false with the error pending when the field cannot be read.
inline bool field_text_holds(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                             LastRead& read, bool& holds) {
  if (!read_field_text(ctx, entry, filter->text_test.field, read)) return false;
  holds = text_test_on(filter->text_test, read.text);
  return true;
}

template <typename T>
int compare_values(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

const CompiledOperand& side_of(const LogFilter* filter, bool left_side) {
  return left_side ? filter->left : filter->right;
}

// The result of the filter a filter_number_* operand names.
bool run_numbered_filter(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                         const CompiledOperand& side, FilterResult& result) {
  std::vector<TreeObject*>& list = profile_filter_list(ctx, filter->parsing_list);
  long number = side.number;
  if (number < 1 || size_t(number) > list.size() || !list[size_t(number - 1)]) {
    RAISE_ERROR(ctx, "{ERROR_FILTER_NUMBER_OUT_OF_RANGE}", side.value,
                std::to_string(list.size()));
    return false;
  }
  auto* other = static_cast<LogFilter*>(list[size_t(number - 1)]);
  result = run_log_filter(other, ctx, entry, int(number - 1));
  PROPAGATE(ctx, false);
  return true;
}

}  // namespace

NestedFilterWalk::NestedFilterWalk() : saved_base(active_base) { active_base = active_depth; }
NestedFilterWalk::~NestedFilterWalk() { active_base = saved_base; }

std::vector<TreeObject*>& profile_filter_list(thread_struct* ctx, bool parsing) {
  return parsing ? *ctx->config->log_parsing_filters : *ctx->config->log_filters;
}

bool filter_operand_value(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                          bool left_side, OperandValue& value) {
  const CompiledOperand& side = side_of(filter, left_side);
  value = OperandValue();
  FilterResult result = 0;
  switch (side.code) {
    case EXPRESSION_ENTIRE_LINE:
      value.text = entry.ops->line(entry.entry);
      return true;
    case EXPRESSION_VARIABLE: {
      sstring text = get_language_text(ctx, side.value);
      PROPAGATE(ctx, false);
      value.text = temp_string_copy(ctx, text.c_str());
      PROPAGATE(ctx, false);
      return true;
    }
    case EXPRESSION_REGULAR_EXPRESSION:
      value.text = side.value.c_str();
      return true;
    case EXPRESSION_FILTER_RESULT:
      if (!run_numbered_filter(filter, ctx, entry, side, result)) return false;
      value.text = temp_string_copy(ctx, filter_result_keyword(result).c_str());
      PROPAGATE(ctx, false);
      return true;
    case EXPRESSION_FILTER_ACCEPTS:
    case EXPRESSION_FILTER_REJECTS:
      if (!run_numbered_filter(filter, ctx, entry, side, result)) return false;
      value.kind = OPERAND_BOOLEAN;
      value.boolean = side.code == EXPRESSION_FILTER_ACCEPTS
                          ? result == FILTER_ACCEPT_PAGE_VIEW || result == FILTER_ACCEPT_HIT
                          : result == FILTER_REJECT;
      value.text = value.boolean ? "true" : "false";
      return true;
    default:
      break;
  }
  // none, value or a log field.
  bool literal = side.code != EXPRESSION_FIELD;
  value.text = literal ? side.value.c_str() : entry.ops->field_value(ctx, entry.entry, side.field);
  PROPAGATE(ctx, false);
  switch (filter->operator_code) {
    case OPERATOR_CONTAINS:
    case OPERATOR_STARTS_WITH:
    case OPERATOR_ENDS_WITH:
    case OPERATOR_MATCHES_REGEXP:
    case OPERATOR_MATCHES_WILDCARDS:
      return true;
    case OPERATOR_OLDER_THAN:
      value.kind = OPERAND_DATE;
      value.date = left_side ? date_text_to_time(ctx, value.text) : older_than_limit(filter, ctx);
      PROPAGATE(ctx, false);
      return true;
    case OPERATOR_AND:
    case OPERATOR_OR:
      RAISE_ERROR(ctx, "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}");
      return false;
    case OPERATOR_NONE:
      RAISE_ERROR(ctx, "{MSG_NO_FILTER_OPERATOR_SELECTED}");
      return false;
    default:
      break;
  }
  if (filter->date_comparison) {
    value.kind = OPERAND_DATE;
    value.date = literal ? filter_value_date(filter, ctx, left_side)
                         : date_text_to_time(ctx, value.text);
    PROPAGATE(ctx, false);
  } else if (filter->numeric_comparison) {
    value.kind = OPERAND_NUMBER;
    value.number = literal ? side.number : filter_text_number(value.text);
  }
  return true;
}

bool evaluate_filter_condition(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry) {
  debug_text(ctx, "{MSG_EVALUATING_FILTER_EXPRESSION}\n");
  PROPAGATE(ctx, false);
  if (filter->field_text_test) {
    LastRead read;
    bool holds = false;
    field_text_holds(filter, ctx, entry, read, holds);
    return holds;
  }
  OperandValue left, right;
  if (!filter_operand_value(filter, ctx, entry, true, left)) PROPAGATE(ctx, false);
  if (!filter_operand_value(filter, ctx, entry, false, right)) PROPAGATE(ctx, false);
  int op = filter->operator_code;
  switch (op) {
    case OPERATOR_CONTAINS:
    case OPERATOR_STARTS_WITH:
    case OPERATOR_ENDS_WITH:
      return text_test_holds(op, left.text, right.text);
    case OPERATOR_AND:
    case OPERATOR_OR:
      if (left.kind != OPERAND_BOOLEAN || right.kind != OPERAND_BOOLEAN) {
        RAISE_ERROR(ctx, "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}");
        return false;
      }
      return op == OPERATOR_AND ? left.boolean && right.boolean : left.boolean || right.boolean;
    case OPERATOR_MATCHES_REGEXP:
    case OPERATOR_MATCHES_WILDCARDS: {
      bool matched = filter_regexp_matches(ctx, filter->right_regexp, left.text, nullptr);
      PROPAGATE(ctx, false);
      return matched;
    }
    case OPERATOR_NONE:
      RAISE_ERROR(ctx, "{MSG_NO_FILTER_OPERATOR_SELECTED}");
      return false;
    default:
      break;
  }
  // The comparisons: the left side's kind chooses. A right side that gives
  // only a text is read as a number or a date.
  int order;
  if (left.kind == OPERAND_NUMBER) {
    long r = right.kind == OPERAND_NUMBER ? right.number : filter_text_number(right.text);
    order = compare_values(left.number, r);
  } else if (left.kind == OPERAND_DATE) {
    int64_t r = right.kind == OPERAND_DATE ? right.date : date_text_to_time(ctx, right.text);
    order = compare_values(left.date, r);
  } else if (op == OPERATOR_EQUALS || op == OPERATOR_NOT_EQUALS) {
    order = strcmp(left.text, right.text);
  } else if (op == OPERATOR_OLDER_THAN) {
    order = compare_values(date_text_to_time(ctx, left.text), older_than_limit(filter, ctx));
  } else {
    order = compare_texts(left.text, right.text);
  }
  switch (op) {
    case OPERATOR_EQUALS:
      return order == 0;
    case OPERATOR_NOT_EQUALS:
      return order != 0;
    case OPERATOR_LESS_THAN:
      return order < 0;
    case OPERATOR_GREATER_THAN:
      return order > 0;
    case OPERATOR_GREATER_THAN_OR_EQUAL:
      return order >= 0;
    case OPERATOR_LESS_THAN_OR_EQUAL:
    case OPERATOR_OLDER_THAN:
      return order <= 0;
    default:
      RAISE_INTERNAL_ERROR(ctx);
      return false;
  }
}

// ---------------------------------------------------------------------------
// Statements.

namespace {

enum class ReplaceKind { first, last, all, after };

// Replaces find by replacement from at on, searching again from the start of
// the new text each time until find no longer occurs. When the replacement
// holds find (which would never end), or past a bound on the passes, the
// search goes on after each inserted text instead.
void replace_every(std::string& text, std::string_view find, std::string_view replacement,
                   size_t at) {
  bool from_start = replacement.find(find) == std::string::npos;
  size_t passes = 0, bound = 4 * (text.size() + 1024);
  while (at != std::string::npos) {
    text.replace(at, find.size(), replacement);
    if (from_start && ++passes > bound) from_start = false;
    at = text.find(find, from_start ? 0 : at + replacement.size());
  }
}

// Where a replace statement of kind first replaces find in original; npos
// when it changes nothing. An empty text to find is nowhere for replace_all:
// it would never end.
inline size_t replace_position(ReplaceKind kind, std::string_view original,
                               std::string_view find) {
  if (kind == ReplaceKind::last)
    return original.size() < find.size() ? std::string::npos : original.rfind(find);
  if (kind == ReplaceKind::all && find.empty()) return std::string::npos;
  return original.find(find);
}

FilterResult replace_in_field(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                              bool then, ReplaceKind kind) {
  const CompiledStatement& s = then ? filter->then_statement : filter->else_statement;
  int slot = statement_field_index(filter, ctx, then, false);
  PROPAGATE(ctx, FILTER_REJECT);
  const std::string_view find = s.params[0].c_str();
  const std::string_view replacement = s.params[1].c_str();
  const std::string_view original = read_field_view(ctx, entry, slot);
  PROPAGATE(ctx, FILTER_REJECT);
  // Most values hold nothing to replace: they are not copied.
  size_t at = replace_position(kind, original, find);
  if (at == std::string::npos) return FILTER_NEXT;
  std::string& text = statement_buffer();
  text.assign(original);
  switch (kind) {
    case ReplaceKind::after:
      text.resize(at + find.size());
      text += replacement;
      break;
    case ReplaceKind::all:
      replace_every(text, find, replacement, at);
      break;
    default:
      text.replace(at, find.size(), replacement);
  }
  write_field(ctx, entry, slot, text, true);
  PROPAGATE(ctx, FILTER_REJECT);
  return FILTER_NEXT;
}

// The field indexes a statement needs: field 1, and field 2 when wanted.
// Inline, with the compiled indexes taken at once when they are there: most
// filters that change an entry set or copy a field on every line.
inline bool statement_fields(LogFilter* filter, thread_struct* ctx, bool then, bool both,
                             int& field1, int& field2) {
  const CompiledStatement& s = then ? filter->then_statement : filter->else_statement;
  if (s.field1 != FILTER_FIELD_NONE && (!both || s.field2 != FILTER_FIELD_NONE)) {
    field1 = s.field1;
    if (both) field2 = s.field2;
    return true;
  }
  field1 = statement_field_index(filter, ctx, then, false);
  PROPAGATE(ctx, false);
  if (!both) return true;
  field2 = statement_field_index(filter, ctx, then, true);
  PROPAGATE(ctx, false);
  return true;
}

std::string group_text(const char* text, const FilterMatch& group) {
  if (group.start < 0) return std::string();
  return std::string(text + group.start, size_t(group.end - group.start));
}

FilterResult convert_field_regexp(thread_struct* ctx, const FilterEntry& entry,
                                  const CompiledStatement& s, int target, int source) {
  std::string value = read_field(ctx, entry, source);
  PROPAGATE(ctx, FILTER_REJECT);
  FilterMatch groups[FILTER_MATCH_GROUPS];
  bool matched = filter_regexp_matches(ctx, s.regexp, value.c_str(), groups);
  PROPAGATE(ctx, FILTER_REJECT);
  if (!matched) return FILTER_NEXT;
  // No "$" of the value may act as a reference once it is in the result.
  for (char& c : value)
    if (c == '$') c = '\1';
  std::string result = s.params[1].c_str();
  size_t at = 0;
  while ((at = result.find('$', at)) != std::string::npos) {
    if (at + 1 < result.size() && result[at + 1] >= '0' && result[at + 1] <= '9') {
      std::string group = group_text(value.c_str(), groups[result[at + 1] - '0']);
      result.replace(at, 2, group);
      at += group.size();  // the inserted text holds no "$"
    } else {
      at++;
    }
  }
  for (char& c : result)
    if (c == '\1') c = '$';
  write_field(ctx, entry, target, result);
  PROPAGATE(ctx, FILTER_REJECT);
  if (debugging(ctx))
    debug_literal(ctx, std::string("Setting field ") + s.params[2].c_str() + " to " + result);
  return FILTER_NEXT;
}

}  // namespace

namespace {

// The statements that read or change values. Kept out of line (noinline):
// merged into run_filter_statement, its locals and their clean-ups would be
// paid by the decisions and jumps too, which most filters run on every line.
__attribute__((noinline)) FilterResult run_changing_statement(LogFilter* filter,
                                                              thread_struct* ctx,
                                                              const FilterEntry& entry, bool then) {
  const CompiledStatement& s = then ? filter->then_statement : filter->else_statement;
  int field1 = FILTER_FIELD_NONE, field2 = FILTER_FIELD_NONE;
  switch (s.code) {
    case STATEMENT_REPLACE_FIRST:
      return replace_in_field(filter, ctx, entry, then, ReplaceKind::first);
    case STATEMENT_REPLACE_LAST:
      return replace_in_field(filter, ctx, entry, then, ReplaceKind::last);
    case STATEMENT_REPLACE_ALL:
      return replace_in_field(filter, ctx, entry, then, ReplaceKind::all);
    case STATEMENT_REPLACE_AFTER:
      return replace_in_field(filter, ctx, entry, then, ReplaceKind::after);
    case STATEMENT_SET_FIELD:
      if (!statement_fields(filter, ctx, then, false, field1, field2)) return FILTER_REJECT;
      write_field(ctx, entry, field1, s.params[0].c_str());
      break;
    case STATEMENT_COPY_FIELD: {
      if (!statement_fields(filter, ctx, then, true, field1, field2)) return FILTER_REJECT;
      std::string& value = statement_buffer();
      value.assign(read_field_view(ctx, entry, field2));
      PROPAGATE(ctx, FILTER_REJECT);
      write_field(ctx, entry, field1, value);
      if (debugging(ctx))
        debug_literal(ctx, std::string("Setting field ") + s.params[2].c_str() + " to " + value);
      break;
    }
    case STATEMENT_COPY_FIELD_REGEXP: {
      if (!statement_fields(filter, ctx, then, true, field1, field2)) return FILTER_REJECT;
      std::string value = read_field(ctx, entry, field2);
      PROPAGATE(ctx, FILTER_REJECT);
      FilterMatch groups[FILTER_MATCH_GROUPS];
      bool matched = filter_regexp_matches(ctx, s.regexp, value.c_str(), groups);
      PROPAGATE(ctx, FILTER_REJECT);
      if (matched) write_field(ctx, entry, field1, group_text(value.c_str(), groups[1]));
      break;
    }
    case STATEMENT_CONVERT_FIELD_REGEXP:
      if (!statement_fields(filter, ctx, then, true, field1, field2)) return FILTER_REJECT;
      return convert_field_regexp(ctx, entry, s, field1, field2);
    case STATEMENT_ADD_SUFFIX_TO_FIELD:
    case STATEMENT_ADD_PREFIX_TO_FIELD: {
      if (!statement_fields(filter, ctx, then, false, field1, field2)) return FILTER_REJECT;
      std::string& value = statement_buffer();
      value.assign(read_field(ctx, entry, field1));
      PROPAGATE(ctx, FILTER_REJECT);
      if (s.code == STATEMENT_ADD_SUFFIX_TO_FIELD) value += s.params[0].c_str();
      else value.insert(0, s.params[0].c_str());
      write_field(ctx, entry, field1, value);
      break;
    }
    case STATEMENT_ADD_NUMERICALLY_TO_VARIABLE: {
      std::lock_guard<std::mutex> hold(variable_sum_lock);
      sstring old = get_language_text(ctx, s.params[0]);
      PROPAGATE(ctx, FILTER_REJECT);
      long before = filter_text_number(old.c_str()), added = filter_text_number(s.params[1].c_str());
      int sum = int(uint32_t(before) + uint32_t(added));  // wraps as 32-bit numbers do
      set_language_variable(ctx, s.params[0], std::to_string(sum).c_str());
      PROPAGATE(ctx, FILTER_REJECT);
      if (debugging(ctx))
        debug_literal(ctx, std::string("Set variable ") + s.params[0].c_str() + " to " +
                               std::to_string(sum) + " (" + std::to_string(before) + " + " +
                               std::to_string(added) + ")");
      break;
    }
    case STATEMENT_SET_VARIABLE:
      set_language_variable(ctx, s.params[0], s.params[1]);
      PROPAGATE(ctx, FILTER_REJECT);
      if (debugging(ctx))
        debug_literal(ctx, std::string("Set variable ") + s.params[0].c_str() + " to " +
                               s.params[1].c_str());
      break;
    case STATEMENT_CONCATENATE: {
      if (!statement_fields(filter, ctx, then, true, field1, field2)) return FILTER_REJECT;
      std::string& value = statement_buffer();
      value.assign(s.params[0].c_str());
      value += read_field(ctx, entry, field1);
      value += s.params[1].c_str();
      value += read_field(ctx, entry, field2);
      PROPAGATE(ctx, FILTER_REJECT);
      write_field(ctx, entry, field1, value);
      break;
    }
    case STATEMENT_CONVERT_TO_LOWERCASE:
    case STATEMENT_CONVERT_TO_UPPERCASE: {
      if (!statement_fields(filter, ctx, then, false, field1, field2)) return FILTER_REJECT;
      std::string& value = statement_buffer();
      value.assign(read_field(ctx, entry, field1));
      PROPAGATE(ctx, FILTER_REJECT);
      bool lower = s.code == STATEMENT_CONVERT_TO_LOWERCASE;
      for (char& c : value) {
        if (lower && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!lower && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      }
      write_field(ctx, entry, field1, value);
      break;
    }
    case STATEMENT_DNS_LOOKUP: {
      if (!statement_fields(filter, ctx, then, false, field1, field2)) return FILTER_REJECT;
      std::string value = read_field(ctx, entry, field1);
      PROPAGATE(ctx, FILTER_REJECT);
      if (!entry.ops->host_name || !is_ip_number(value.c_str())) break;
      const char* host = entry.ops->host_name(ctx, value.c_str());
      PROPAGATE(ctx, FILTER_REJECT);
      write_field(ctx, entry, field1, host);
      break;
    }
    case STATEMENT_REWRITE_FIELD_USING_RULES:
    case STATEMENT_COLLECT_FIELD_REGEXP:
    case STATEMENT_COLLECT_FIELD_REGEXP2:
    case STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP:
    case STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP_LISTED:
    case STATEMENT_ACCEPT_COLLECTED_ENTRY:
    case STATEMENT_ACCEPT_COLLECTED_ENTRY_REGEXP:
    case STATEMENT_ACCEPT_MULTIPLE_FIELDS_REGEXP:
    case STATEMENT_SET_FIELD_FROM_COMMAND:
    case STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER:
      return run_extended_statement(filter, ctx, entry, then);
    default:
      RAISE_INTERNAL_ERROR(ctx);
      return FILTER_REJECT;
  }
  PROPAGATE(ctx, FILTER_REJECT);
  return FILTER_NEXT;
}

// The debug lines that announce a filter (its description). Out of line for
// the reason run_changing_statement is.
__attribute__((noinline)) void announce_filter(LogFilter* filter, thread_struct* ctx,
                                               int position) {
  sstring description = describe_log_filter(filter, ctx, false);
  PROPAGATE(ctx);
  set_filter_description_variables(filter, ctx, position);
  PROPAGATE(ctx);
  char* literal = protect_from_expansion(ctx, description.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "FILTER_DESCRIPTION", literal);
  PROPAGATE(ctx);
  write_debug_text(ctx, "{MSG_FILTERING}\n");
}

// Most filters test a field's text and then decide or change the entry
// (text_test.quick_run). Such a filter cannot run again inside itself, so,
// without debug output and below the nesting limit, it needs no record among
// the running filters and none of the announcements. The same holds for a
// do_b filter whose statement only decides, jumps or changes the entry
// (text_test.quick_statement). Debugging and the nesting do not change while a
// walk runs its filters, so a walk asks them once.
inline bool quick_filter(const LogFilter* filter) {
  return filter->compiled.load(std::memory_order_acquire) && filter->text_test.quick_run;
}

// The result of a quick filter's test: its decision, or its statement's run
// (which may change fields: last forgets its text).
inline FilterResult quick_result(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                                 const LogFilter::TextTest& test, bool holds, LastRead& last) {
  FilterResult result = test.decision[holds ? 0 : 1];
  if (result == STATEMENT_RUNS) {
    last.slot = -1;
    result = run_changing_statement(filter, ctx, entry, holds);
  }
  return result;
}

// The whole test and the quick run for a filter run alone: the result the
// full run would give (true), or false when the filter needs the full run.
inline bool run_quickly(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                        FilterResult& result) {
  if (!quick_filter(filter) || debugging(ctx) || active_depth >= FILTER_NESTING_LIMIT)
    return false;
  LastRead read;
  bool holds = false;
  if (!field_text_holds(filter, ctx, entry, read, holds)) result = FILTER_REJECT;
  else result = quick_result(filter, ctx, entry, filter->text_test, holds, read);
  return true;
}

// ---------------------------------------------------------------------------
// Walk plans.

// What a walk does at one position of a list. The text tests are told apart
// when the plan is made, so that the walk tests a field without asking the
// operator again on every line.
enum class StepKind : unsigned char {
  empty,        // an empty place of the older layout: nothing
  statement,    // a quick do_b filter (text_test.quick_statement)
  equals_byte,  // a quick filter (quick_filter) testing equals a one-byte literal
  starts_byte,  // ... starts_with a one-byte literal
  contains,     // ... contains a literal of two bytes or more (contains_text)
  suffix,       // ... ends_with a literal of at most 8 bytes (packed_tail)
  suffix_run,   // a suffix step that starts a run of them (WalkStep::run_end)
  text_test,    // ... any other text test (text_test_holds)
  full,         // any other filter, and every filter of a walk without quick runs: run_log_filter
  end           // past the list's filters: the walk ends with result
};

// What one statement of a planned step does. The statements most filters
// change an entry with are taken apart when the plan is made, so that a walk
// runs them without the general statement code.
enum class OutcomeKind : unsigned char {
  decide,        // only decides or jumps: to next
  set_text,      // set_field of a log field: text into field
  copy_field,    // copy_field from another log field: source into field
  replace,       // a replace statement on a log field: it runs only where text
                 // (its text to find) is found in the field
  replace_byte,  // a replace whose text to find is one byte: found by memchr
  statement      // any other: run_changing_statement
};

struct StepOutcome {
  OutcomeKind kind = OutcomeKind::decide;
  ReplaceKind replace = ReplaceKind::first;
  uint32_t next = 0;  // decide's: the plan's step to go on with
  int field = FILTER_FIELD_NONE, source = FILTER_FIELD_NONE;
  // set_text's text, replace's text to find (the compiled statement's)
  std::string_view text;
};

// Which filter of a run of suffix tests holds first depends on the packed
// tail of the field alone, and a log's pages end in few different ways: each
// run remembers it for the tails it met last (a table of RUN_MEMO_SIZE places,
// chosen by the tail's hash).
constexpr size_t RUN_MEMO_SIZE = 256;
constexpr uint32_t NO_MEMO = UINT32_MAX;
struct RunMemo {
  uint64_t tail = 0;
  uint32_t found = 0;  // 0: empty; else 1 + the position in the run of the first that holds
};
struct WalkStep {
  StepKind kind = StepKind::empty;
  char byte = 0;                      // equals_byte's and starts_byte's literal
  int field = FILTER_FIELD_NONE;      // the field a text test reads
  int operator_code = OPERATOR_NONE;  // text_test's
  FilterResult result = FILTER_NEXT;  // end's
  std::string_view literal;           // the text test's literal
  LogFilter* filter = nullptr;
  // suffix: the literal packed (packed_tail) and the mask of its bytes.
  uint64_t suffix = 0, suffix_mask = 0;
  // A run of suffix steps on one field, each going on to the next filter when
  // its test fails and only deciding or jumping when it holds (the file-type
  // filters), starts here and ends before run_end (at least this step's
  // position + 1): the walk tests the run in one go.
  uint32_t run_end = 0;
  // Where a run's first step has its table in WalkPlan::run_memos; NO_MEMO
  // for the other steps (a jump into a run tests it from there).
  uint32_t memo = NO_MEMO;
  StepOutcome outcome[2];  // of the then (0) and the else (1) statement
};

// What a walk needs of each filter of a list on every line, copied out of the
// filters into one array: the filters lie apart on the heap, and each would
// otherwise be asked again on every line whether it is compiled and quick.
// After the list's steps come four end steps, one for each way a walk ends:
// past the last filter, then accept, accept_as_hit and reject (plan_index),
// so that a step's next is always a step.
// Each thread keeps a plan per list and makes it again when any filter was
// compiled or reset since (filter_compile_generation), or when the list holds
// other filters than the plan's.
struct WalkPlan {
  unsigned generation = 0;
  std::vector<TreeObject*> filters;  // the list's
  std::vector<WalkStep> steps;
  std::vector<RunMemo> run_memos;  // RUN_MEMO_SIZE for each run's first step
};

// Where a walk goes on after the filter at position gave result: the position
// of the next filter (one past the list or beyond ends the walk), or the
// walk's decision (-99, -98 or -97).
inline FilterResult next_position(FilterResult result, size_t position) {
  if (result == FILTER_NEXT) return FilterResult(position + 1);
  if (result >= 0 || result == FILTER_ACCEPT_PAGE_VIEW || result == FILTER_ACCEPT_HIT ||
      result == FILTER_REJECT)
    return result;
  return INT_MAX;
}

// The step of a plan of count filters that next_position's place stands for:
// that filter's, or one of the end steps.
inline size_t plan_index(FilterResult place, size_t count) {
  switch (place) {
    case FILTER_ACCEPT_PAGE_VIEW:
      return count + 1;
    case FILTER_ACCEPT_HIT:
      return count + 2;
    case FILTER_REJECT:
      return count + 3;
    default:
      return size_t(place) < count ? size_t(place) : count;
  }
}

// The then (or else) statement of the filter at position of a list of count
// filters, as a planned step runs it.
StepOutcome plan_outcome(const LogFilter* filter, bool then, size_t position, size_t count) {
  const CompiledStatement& s = then ? filter->then_statement : filter->else_statement;
  StepOutcome outcome;
  FilterResult decision = statement_decision(s);
  if (decision != STATEMENT_RUNS) {
    outcome.next = uint32_t(plan_index(next_position(decision, position), count));
    return outcome;
  }
  outcome.kind = OutcomeKind::statement;
  if (s.field1 < 0) return outcome;  // the whole line, or a field still to name
  outcome.field = s.field1;
  outcome.text = s.params[0].c_str();
  switch (s.code) {
    case STATEMENT_SET_FIELD:
      outcome.kind = OutcomeKind::set_text;
      break;
    case STATEMENT_COPY_FIELD:
      // A copy onto itself goes through the statement's buffer.
      if (s.field2 < 0 || s.field2 == s.field1) break;
      outcome.kind = OutcomeKind::copy_field;
      outcome.source = s.field2;
      break;
    case STATEMENT_REPLACE_FIRST:
    case STATEMENT_REPLACE_LAST:
    case STATEMENT_REPLACE_ALL:
    case STATEMENT_REPLACE_AFTER:
      // Whatever the kind, a one-byte text to find is found where it occurs.
      outcome.kind = outcome.text.size() == 1 ? OutcomeKind::replace_byte : OutcomeKind::replace;
      outcome.replace = s.code == STATEMENT_REPLACE_FIRST  ? ReplaceKind::first
                        : s.code == STATEMENT_REPLACE_LAST ? ReplaceKind::last
                        : s.code == STATEMENT_REPLACE_ALL  ? ReplaceKind::all
                                                           : ReplaceKind::after;
      break;
    default:
      break;
  }
  return outcome;
}

// The kind of a quick filter's step: its test told apart.
StepKind text_step_kind(const LogFilter::TextTest& test) {
  switch (test.operator_code) {
    case OPERATOR_EQUALS:
      return test.length == 1 ? StepKind::equals_byte : StepKind::text_test;
    case OPERATOR_STARTS_WITH:
      return test.length == 1 ? StepKind::starts_byte : StepKind::text_test;
    case OPERATOR_CONTAINS:
      return test.length >= 2 ? StepKind::contains : StepKind::text_test;
    case OPERATOR_ENDS_WITH:
      return test.length <= 8 ? StepKind::suffix : StepKind::text_test;
    default:
      return StepKind::text_test;
  }
}

// The step of filter at position of a list of count filters; every filter is
// run in full unless quick.
WalkStep plan_step(LogFilter* filter, size_t position, size_t count, bool quick) {
  WalkStep step;
  step.filter = filter;
  if (!filter) return step;
  step.kind = StepKind::full;
  if (!quick || !filter->compiled.load(std::memory_order_acquire)) return step;
  const LogFilter::TextTest& test = filter->text_test;
  if (test.quick_run) step.kind = text_step_kind(test);
  else if (test.quick_statement) step.kind = StepKind::statement;
  if (step.kind == StepKind::full) return step;
  step.field = test.field;
  step.operator_code = test.operator_code;
  step.literal = std::string_view(test.literal, test.length);
  step.byte = test.length > 0 ? test.literal[0] : 0;
  step.outcome[0] = plan_outcome(filter, true, position, count);
  if (step.kind != StepKind::statement) step.outcome[1] = plan_outcome(filter, false, position, count);
  if (step.kind == StepKind::suffix) {
    step.suffix = packed_tail(step.literal);
    step.suffix_mask = test.length == 0 ? 0 : ~uint64_t(0) << (8 * (8 - test.length));
  }
  return step;
}

// Whether the step at position may be part of a run of suffix tests
// (WalkStep::run_end).
bool in_suffix_run(const WalkStep& step, size_t position) {
  return (step.kind == StepKind::suffix || step.kind == StepKind::suffix_run) &&
         step.outcome[0].kind == OutcomeKind::decide &&
         step.outcome[1].kind == OutcomeKind::decide && step.outcome[1].next == position + 1;
}

// Makes plan the plan of list as the filters are at generation (quick: for a
// walk with quick runs).
__attribute__((noinline)) void make_walk_plan(WalkPlan& plan, const std::vector<TreeObject*>& list,
                                              unsigned generation, bool quick) {
  plan.generation = generation;
  plan.filters = list;
  plan.steps.clear();
  plan.run_memos.clear();
  size_t count = list.size();
  for (size_t i = 0; i < count; i++)
    plan.steps.push_back(plan_step(static_cast<LogFilter*>(list[i]), i, count, quick));
  for (FilterResult result :
       {FILTER_NEXT, FILTER_ACCEPT_PAGE_VIEW, FILTER_ACCEPT_HIT, FILTER_REJECT}) {
    WalkStep end;
    end.kind = StepKind::end;
    end.result = result;
    plan.steps.push_back(end);
  }
  // The runs, from the end: a step in a run ends where the next one's run does.
  for (size_t i = count; i-- > 0;) {
    WalkStep& step = plan.steps[i];
    step.run_end = uint32_t(i + 1);
    if (!in_suffix_run(step, i) || i + 1 == count) continue;
    const WalkStep& next = plan.steps[i + 1];
    if (!in_suffix_run(next, i + 1) || next.field != step.field) continue;
    step.run_end = next.run_end;
    step.kind = StepKind::suffix_run;
  }
  for (size_t i = 0; i < count; i++) {
    WalkStep& step = plan.steps[i];
    if (step.kind != StepKind::suffix_run || (i > 0 && plan.steps[i - 1].run_end == step.run_end))
      continue;
    step.memo = uint32_t(plan.run_memos.size());
    plan.run_memos.resize(plan.run_memos.size() + RUN_MEMO_SIZE);
  }
}

// The calling thread's plan of list for a walk with quick runs or without,
// made again when stale. A reference into it is good until the next call: a
// filter run in full may make the plan again (a nested walk, a compilation).
inline WalkPlan& walk_plan(const std::vector<TreeObject*>& list, bool parsing, bool quick) {
  thread_local WalkPlan plans[2][2];
  WalkPlan& plan = plans[parsing ? 1 : 0][quick ? 1 : 0];
  // Read before the filters: a filter compiled meanwhile moves it again.
  unsigned generation = filter_compile_generation.load(std::memory_order_acquire);
  // The filters compared in one go: cheaper than a check at every step.
  if (plan.generation != generation || plan.filters.size() != list.size() ||
      (!list.empty() &&
       memcmp(plan.filters.data(), list.data(), list.size() * sizeof(TreeObject*)) != 0))
    make_walk_plan(plan, list, generation, quick);
  return plan;
}

// Packs the tail of the text read into last, once per read.
inline void pack_tail(LastRead& last) {
  if (last.tail_packed) return;
  last.tail = packed_tail(last.text);
  last.tail_packed = true;
}

// Whether the text read into last, its tail packed, ends with a suffix
// step's literal.
inline bool suffix_matches(const WalkStep& step, const LastRead& last) {
  return last.text.size() >= step.literal.size() && (last.tail & step.suffix_mask) == step.suffix;
}

// Tests the run of suffix tests from position i on (the field read into last;
// i a suffix_run step): the position of the first whose test holds, else run_end.
inline size_t first_suffix_holding(WalkPlan& plan, size_t i, LastRead& last) {
  pack_tail(last);
  const WalkStep& start = plan.steps[i];
  RunMemo* memo = nullptr;
  if (start.memo != NO_MEMO) {
    static_assert(RUN_MEMO_SIZE == 256, "the hash below gives 8 bits");
    memo = &plan.run_memos[start.memo + ((last.tail * 0x9E3779B97F4A7C15u) >> 56)];
    if (memo->found && memo->tail == last.tail) return i + memo->found - 1;
  }
  size_t k = i;
  while (k < start.run_end && !suffix_matches(plan.steps[k], last)) k++;
  if (memo) *memo = RunMemo{last.tail, uint32_t(k - i + 1)};
  return k;
}

// Whether text contains literal (two bytes or more), as text.find(literal)
// says. A place where the literal may start is compared in full only when
// the literal's first and last bytes are there (16 places at once where the
// text is long enough): a referrer's scheme ends in the ':' a site name starts
// with. Out of line: the walk keeps its registers.
__attribute__((noinline)) bool contains_text(std::string_view text, std::string_view literal) {
  const size_t n = literal.size();
  if (n > text.size()) return false;
  const char* t = text.data();
  const size_t places = text.size() - n + 1;
  const char first = literal[0], last = literal[n - 1];
  // The bytes between the first and the last, at place p.
  auto rest_matches = [&](size_t p) { return memcmp(t + p + 1, literal.data() + 1, n - 2) == 0; };
#if defined(__SSE2__)
  auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  if (places >= 16) {
    const __m128i firsts = _mm_set1_epi8(first), lasts = _mm_set1_epi8(last);
    // Blocks of 16 places; the last block may overlap the one before. Its
    // last load ends at the text's last byte.
    for (size_t p = 0;; p = std::min(p + 16, places - 16)) {
      unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpeq_epi8(load(t + p), firsts), _mm_cmpeq_epi8(load(t + p + n - 1), lasts))));
      for (; mask; mask &= mask - 1)
        if (rest_matches(p + unsigned(__builtin_ctz(mask)))) return true;
      if (p + 16 >= places) return false;
    }
  }
  if (text.size() >= 16) {
    // Fewer than 16 places: their first bytes in one load.
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(t), _mm_set1_epi8(first))));
    for (mask &= (1u << places) - 1; mask; mask &= mask - 1) {
      size_t p = unsigned(__builtin_ctz(mask));
      if (t[p + n - 1] == last && rest_matches(p)) return true;
    }
    return false;
  }
#endif
  for (size_t p = 0; p < places; p++)
    if (t[p] == first && t[p + n - 1] == last && rest_matches(p)) return true;
  return false;
}

// The general statement code for a planned step's statement (a replace whose
// text to find was found, any statement not taken apart). Out of line, as
// run_changing_statement is.
__attribute__((noinline)) FilterResult run_planned_statement(const WalkStep& step, bool then,
                                                             thread_struct* ctx,
                                                             const FilterEntry& entry,
                                                             LastRead& last) {
  last.slot = -1;
  return run_changing_statement(step.filter, ctx, entry, then);
}

// Runs the then (or else) statement of a planned step, one that does more
// than decide: its result, or FILTER_REJECT or FILTER_NEXT with the error
// pending (the caller looks). last
// keeps the text the walk read last while that stays valid: a change of one
// field may unset those derived from it.
__attribute__((always_inline)) inline FilterResult run_outcome(const WalkStep& step, bool then,
                                                               thread_struct* ctx,
                                                               const FilterEntry& entry,
                                                               LastRead& last) {
  const StepOutcome& outcome = step.outcome[then ? 0 : 1];
  std::string_view value = outcome.text;
  switch (outcome.kind) {
    case OutcomeKind::set_text:
      break;
    case OutcomeKind::copy_field: {
      last.slot = -1;
      // The source's text stays valid while another field is set.
      LastRead source;
      if (!read_field_text(ctx, entry, outcome.source, source)) return FILTER_REJECT;
      value = source.text;
      break;
    }
    case OutcomeKind::replace_byte:
      // Most values hold nothing to replace.
      if (!read_field_text(ctx, entry, outcome.field, last)) return FILTER_REJECT;
      if (!memchr(last.text.data(), outcome.text[0], last.text.size())) return FILTER_NEXT;
      return run_planned_statement(step, then, ctx, entry, last);
    case OutcomeKind::replace:
      if (!read_field_text(ctx, entry, outcome.field, last)) return FILTER_REJECT;
      if (replace_position(outcome.replace, last.text, outcome.text) == std::string::npos)
        return FILTER_NEXT;
      return run_planned_statement(step, then, ctx, entry, last);
    default:
      return run_planned_statement(step, then, ctx, entry, last);
  }
  // A failed set leaves its error pending for the walk, which looks next.
  entry.ops->set_field_value(ctx, entry.entry, outcome.field, value);
  if (outcome.kind == OutcomeKind::set_text) {
    // The field reads as the text now: a test of it next needs no read.
    last.slot = outcome.field;
    last.text = outcome.text;
    last.tail_packed = false;
  }
  return FILTER_NEXT;
}

}  // namespace

FilterResult run_filter_statement(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                                  bool then) {
  debug_text(ctx, then ? "{MSG_DOING_FILTER_STATEMENT_B}\n" : "{MSG_DOING_FILTER_STATEMENT_C}\n");
  PROPAGATE(ctx, FILTER_REJECT);
  FilterResult result =
      statement_decision(then ? filter->then_statement : filter->else_statement);
  if (result != STATEMENT_RUNS) return result;
  return run_changing_statement(filter, ctx, entry, then);
}

FilterResult run_log_filter(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                            int position) {
  FilterResult result;
  if (run_quickly(filter, ctx, entry, result)) return result;
  ActiveFilter active(ctx, filter, position);
  PROPAGATE(ctx, FILTER_REJECT);
  if (debugging(ctx)) {
    announce_filter(filter, ctx, position);
    PROPAGATE(ctx, FILTER_REJECT);
  }
  if (!filter->compiled.load(std::memory_order_acquire)) {
    compile_log_filter(filter, ctx);
    PROPAGATE(ctx, FILTER_REJECT);
  }
  switch (filter->type_code) {
    case FILTER_IF_A_THEN_B_ELSE_C: {
      bool holds = evaluate_filter_condition(filter, ctx, entry);
      PROPAGATE(ctx, FILTER_REJECT);
      debug_text(ctx, holds ? "{MSG_FILTER_EXPRESSION_TRUE}\n" : "{MSG_FILTER_EXPRESSION_FALSE}\n");
      PROPAGATE(ctx, FILTER_REJECT);
      result = run_filter_statement(filter, ctx, entry, holds);
      break;
    }
    case FILTER_DO_B_THEN_C:
      result = run_filter_statement(filter, ctx, entry, true);
      PROPAGATE(ctx, FILTER_REJECT);
      if (result == FILTER_ACCEPT_PAGE_VIEW || result == FILTER_ACCEPT_HIT ||
          result == FILTER_REJECT)
        return result;
      result = run_filter_statement(filter, ctx, entry, false);
      break;
    case FILTER_DO_B:
      result = run_filter_statement(filter, ctx, entry, true);
      break;
    default:
      RAISE_INTERNAL_ERROR(ctx);
      return FILTER_REJECT;
  }
  PROPAGATE(ctx, FILTER_REJECT);
  return result;
}

namespace {

// walk_filter_list on list, inside a FilterWalk.
FilterResult walk_list(thread_struct* ctx, const FilterEntry& entry,
                       const std::vector<TreeObject*>& list, bool parsing) {
  long bound = long(list.size()) * FILTER_WALK_STEPS_PER_FILTER;
  if (bound < FILTER_WALK_MIN_STEPS) bound = FILTER_WALK_MIN_STEPS;
  // Neither changes while the walk runs: a filter run in full, or a nested
  // walk, restores both before it returns.
  const bool quick = !debugging(ctx) && active_depth < FILTER_NESTING_LIMIT;
  WalkPlan* plan = &walk_plan(list, parsing, quick);
  size_t count = plan->filters.size();
  size_t i = 0;
  long steps = 0;  // the filters run (each of a run tested in one go counts)
  LastRead last;
  for (;;) {
    const WalkStep* step = &plan->steps[i];
    bool holds = true;
    switch (step->kind) {
      case StepKind::end:
        return step->result;
      case StepKind::empty:
        i++;
        goto counted;
      case StepKind::statement:
        break;
      case StepKind::equals_byte:
        if (!read_field_text(ctx, entry, step->field, last)) return FILTER_REJECT;
        holds = last.text.size() == 1 && last.text[0] == step->byte;
        break;
      case StepKind::starts_byte:
        if (!read_field_text(ctx, entry, step->field, last)) return FILTER_REJECT;
        holds = !last.text.empty() && last.text[0] == step->byte;
        break;
      case StepKind::contains:
        if (!read_field_text(ctx, entry, step->field, last)) return FILTER_REJECT;
        holds = contains_text(last.text, step->literal);
        break;
      case StepKind::suffix_run:
        // The run in one go, unless the step bound falls inside it.
        if (bound - steps > long(step->run_end - i)) {
          if (!read_field_text(ctx, entry, step->field, last)) return FILTER_REJECT;
          size_t k = first_suffix_holding(*plan, i, last);
          // Every filter before k went on to the next: each counts as a step.
          if (k == step->run_end) {
            steps += long(k - i) - 1;
            i = k;
            goto counted;
          }
          steps += long(k - i);
          i = k;
          step = &plan->steps[k];
          break;
        }
        [[fallthrough]];
      case StepKind::suffix:
        if (!read_field_text(ctx, entry, step->field, last)) return FILTER_REJECT;
        pack_tail(last);
        holds = suffix_matches(*step, last);
        break;
      case StepKind::text_test:
        if (!read_field_text(ctx, entry, step->field, last)) return FILTER_REJECT;
        holds = text_test_holds(step->operator_code, last.text, step->literal);
        break;
      case StepKind::full: {
        last.slot = -1;
        FilterResult result = run_log_filter(step->filter, ctx, entry, int(i));
        PROPAGATE(ctx, FILTER_REJECT);
        // The filter may have been compiled, or the list changed: the plan
        // may have been made again.
        plan = &walk_plan(list, parsing, quick);
        count = plan->filters.size();
        i = plan_index(next_position(result, i), count);
        goto counted;
      }
      default:
        __builtin_unreachable();  // every kind has its case: no range check
    }
    {
      // The statement of a quick step: the then statement when its test held
      // (or it has none).
      const StepOutcome& outcome = step->outcome[holds ? 0 : 1];
      if (outcome.kind == OutcomeKind::decide) {
        i = outcome.next;
      } else {
        FilterResult result = run_outcome(*step, holds, ctx, entry, last);
        PROPAGATE(ctx, FILTER_REJECT);
        i = result == FILTER_NEXT ? i + 1 : plan_index(next_position(result, i), count);
      }
    }
  counted:
    if (++steps == bound && i < count) {
      RAISE_ERROR(ctx, "{ERROR_FILTER_LOOP}", std::to_string(bound), std::to_string(i + 1));
      return FILTER_REJECT;
    }
  }
}

}  // namespace

FilterResult walk_filter_list(thread_struct* ctx, const FilterEntry& entry, bool parsing) {
  FilterWalk walk(ctx);
  return walk_list(ctx, entry, profile_filter_list(ctx, parsing), parsing);
}

namespace {

// filter_entry_verdict past its answer for an empty list. Out of line, so
// that the answer saves no registers.
__attribute__((noinline)) FilterResult walked_entry_verdict(thread_struct* ctx,
                                                            const FilterEntry& entry,
                                                            const std::vector<TreeObject*>& list,
                                                            bool parsing) {
  FilterWalk walk(ctx);  // the walk and the default's debug line ask once
  FilterResult result = list.empty() ? FILTER_NEXT : walk_list(ctx, entry, list, parsing);
  PROPAGATE(ctx, FILTER_REJECT);
  if (result != FILTER_NEXT) return result;
  if (parsing && ctx->config->parse_only_with_filters) return FILTER_REJECT;
  debug_text(ctx, "{MSG_ACCEPTING_FILTER_DEFAULT}\n");
  PROPAGATE(ctx, FILTER_REJECT);
  return FILTER_ACCEPT_PAGE_VIEW;
}

}  // namespace

FilterResult filter_entry_verdict(thread_struct* ctx, const FilterEntry& entry, bool parsing) {
  // Most profiles have no log parsing filters, and every line asks for their
  // verdict: an empty list decides as a walk that passed its end, unwalked.
  const std::vector<TreeObject*>& list = profile_filter_list(ctx, parsing);
  if (list.empty() && !ctx->error_pending) {
    if (parsing && ctx->config->parse_only_with_filters) return FILTER_REJECT;
    if (!debugging(ctx)) return FILTER_ACCEPT_PAGE_VIEW;
  }
  return walked_entry_verdict(ctx, entry, list, parsing);
}

bool compile_filter_lists(thread_struct* ctx) {
  for (bool parsing : {false, true}) {
    std::vector<TreeObject*>& list = profile_filter_list(ctx, parsing);
    for (size_t i = 0; i < list.size(); i++) {
      if (!list[i]) {
        auto* filler = new LogFilter;
        filler->texts[TEXT_ELSE_STATEMENT] = "goto_next_filter";
        filler->parsing_list = parsing;
        list[i] = filler;
      }
      auto* filter = static_cast<LogFilter*>(list[i]);
      filter->parsing_list = parsing;
      compile_log_filter(filter, ctx);
      PROPAGATE(ctx, false);
    }
  }
  return true;
}
