// log_filter: the filter record, its compilation and derived values. The
// compiled state of a filter is written under its compile_lock and published
// by the compiled flag; regcomp and regfree hold regex_lock. Matching runs
// without a lock: a compiled expression is never changed while the filter is
// compiled. Never writes into the stored texts.
#include "filters/log_filter.h"

#include <boost/cregex.hpp>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/config_struct.h"
#include "config/keyword_tables.h"
#include "config/log_field_info.h"
#include "config/section_rows.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "filters/filter_lists.h"

namespace {

// One instantiation per text index gives the column table plain function pointers, which cannot
// carry an index themselves. The result is a reference, so a caller can write the stored text
// through it.
template <int Text>
sstring& filter_text(LogFilter& filter) {
  return filter.texts[Text];
}

}  // namespace

// The table is a function-local static, built once on the first call and shared by all callers.
// The older_place numbers do not follow the row order: the fourth parameters hold 15 and 17 while
// the other rows hold 1 to 14, so do not renumber a row by its position.
const SectionTable<LogFilter>& log_filter_table() {
  // A value's bare form is the one the section has always been written with.
  auto text = [](const char* property, int older_place, bool field_name,
                 sstring& (*text_of)(LogFilter&)) {
    return SectionColumn<LogFilter>{property,   EditableField::Text, nullptr,
                                    nullptr,    0,                   older_place,
                                    field_name, SectionText::Token,  text_of};
  };
  // Any filter may be deleted or changed: no rules.
  static const SectionTable<LogFilter> table = {{
      text("type", 1, false, filter_text<TEXT_TYPE>),
      text("leftExpressionType", 2, true, filter_text<TEXT_LEFT_TYPE>),
      text("leftExpressionValue", 3, false, filter_text<TEXT_LEFT_VALUE>),
      text("expressionOperator", 4, false, filter_text<TEXT_OPERATOR>),
      text("rightExpressionType", 5, true, filter_text<TEXT_RIGHT_TYPE>),
      text("rightExpressionValue", 6, false, filter_text<TEXT_RIGHT_VALUE>),
      text("thenStatementType", 7, false, filter_text<TEXT_THEN_STATEMENT>),
      text("thenStatementParam1", 8, false, filter_text<TEXT_THEN_PARAM1>),
      text("thenStatementParam2", 9, false, filter_text<TEXT_THEN_PARAM2>),
      text("thenStatementParam3", 10, true, filter_text<TEXT_THEN_PARAM3>),
      text("thenStatementParam4", 15, true, filter_text<TEXT_THEN_PARAM4>),
      text("elseStatementType", 11, false, filter_text<TEXT_ELSE_STATEMENT>),
      text("elseStatementParam1", 12, false, filter_text<TEXT_ELSE_PARAM1>),
      text("elseStatementParam2", 13, false, filter_text<TEXT_ELSE_PARAM2>),
      text("elseStatementParam3", 14, true, filter_text<TEXT_ELSE_PARAM3>),
      text("elseStatementParam4", 17, true, filter_text<TEXT_ELSE_PARAM4>),
  }};
  return table;
}

// Raised by each successful compilation and by each drop of compiled state. Compiling a filter
// therefore raises it by two, once for the initial clearing and once for the result; compare it
// for a difference, not for a step of one.
std::atomic<unsigned> filter_compile_generation{0};

struct FilterRegexp {
  sstring text;  // as the filter holds it, for the error message
  boost::regex_tA compiled;
  // True once regcomp has succeeded; regexec and regfree may touch compiled only then.
  bool made = false;
};

namespace {

// Takes the pointer by reference and nulls it, so a second call does nothing. ctx may be null: the
// destructor and reset_compiled_filter have none to pass.
void free_regexp(thread_struct* ctx, FilterRegexp*& expression) {
  if (!expression) return;
  if (expression->made) {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    boost::regfreeA(&expression->compiled);
  }
  delete expression;
  expression = nullptr;
}

// A compiled expression of pattern; shown as text in errors. A pattern that
// does not compile is kept as a failed expression: its uses fail.
FilterRegexp* make_regexp(thread_struct* ctx, const sstring& text, const sstring& pattern) {
  auto* expression = new FilterRegexp;
  expression->text = text;
  // compile_texts gets here with the filter's compile_lock held, so the lock order is
  // compile_lock, then regex_lock. Taking them the other way round could deadlock.
  MutexLockHolder hold(ctx, &process_record().regex_lock);
  // A failure raises no error here, so a filter with a bad pattern still compiles; the error comes
  // from filter_regexp_match_groups when the expression is first used.
  expression->made =
      boost::regcompA(&expression->compiled, pattern.c_str(), boost::REG_EXTENDED) == 0;
  return expression;
}

// The expression is freed first because the assignment overwrites the only pointer to it.
void reset_statement(thread_struct* ctx, CompiledStatement& statement) {
  free_regexp(ctx, statement.regexp);
  statement = CompiledStatement();
}

// The code is the word's place plus the table's first_code: place 2 in a table starting at 1 gives
// 3. Null words are gaps that keep the later codes in step. Returns -1 when no word is equal; case
// counts.
int keyword_code(const KeywordTable& table, const char* text) {
  for (int i = 0; i < table.count; i++) {
    const char* word = table.words[i];
    if (word && strcmp(word, text) == 0) return table.first_code + i;
  }
  return -1;
}

// The statements whose first parameter is a pattern. A code left out here keeps a null regexp, and
// matching with that raises an error.
bool statement_uses_regexp(int code) {
  switch (code) {
    case STATEMENT_COPY_FIELD_REGEXP:
    case STATEMENT_CONVERT_FIELD_REGEXP:
    case STATEMENT_COLLECT_FIELD_REGEXP:
    case STATEMENT_COLLECT_FIELD_REGEXP2:
    case STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP:
    case STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP_LISTED:
    case STATEMENT_ACCEPT_COLLECTED_ENTRY_REGEXP:
    case STATEMENT_ACCEPT_MULTIPLE_FIELDS_REGEXP:
      return true;
    default:
      return false;
  }
}

// Gives 0 when the side is not a field or its index leads to no field, so that side makes the
// comparison neither numeric nor a date one. The type lookup can leave an error pending, which
// compile_texts checks after each call.
int field_type(thread_struct* ctx, const CompiledOperand& side) {
  if (side.code != EXPRESSION_FIELD) return 0;
  std::vector<LogFieldInfo*>* fields = ctx->config->log_fields;
  if (!fields || side.field < 0 || size_t(side.field) >= fields->size()) return 0;
  LogFieldInfo* field = (*fields)[size_t(side.field)];
  if (!field) return 0;
  return log_field_type_code(field, ctx);
}

// An empty name is no error yet: statement_field_index raises one only when a statement really
// asks for the field. So statements that need no field compile with these parameters empty.
int field_parameter_index(thread_struct* ctx, const sstring& text) {
  if (text.empty()) return FILTER_FIELD_NONE;
  if (text == "entire_line") return FILTER_FIELD_ENTIRE_LINE;
  return find_or_create_log_field_index(ctx, text);
}

// Decoding changes the string in place, so it is done on a copy and the stored text stays as
// written.
sstring decoded(thread_struct* ctx, const sstring& text) {
  sstring copy = text;
  copy.decode_form_value(ctx);
  return copy;
}

bool compile_statement_code(thread_struct* ctx, CompiledStatement& statement, const sstring& text) {
  statement.code = filter_statement_code(text.c_str());
  // Zero is refused along with -1, the answer for an unknown word.
  if (statement.code > 0) return true;
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}", text);
  return false;
}

// Whether the condition is a log field's text tested against a literal text:
// the operators that never read the sides as numbers or dates, and equals and
// not_equals when neither side is a numeric or date field.
bool is_field_text_test(const LogFilter* f) {
  // A right side of type none is accepted too, since compile_texts decodes its value text whatever
  // the type. The operator code and both comparison flags must be set before this is called.
  if (f->type_code != FILTER_IF_A_THEN_B_ELSE_C || f->left.code != EXPRESSION_FIELD ||
      (f->right.code != EXPRESSION_VALUE && f->right.code != EXPRESSION_NONE))
    return false;
  switch (f->operator_code) {
    case OPERATOR_CONTAINS:
    case OPERATOR_STARTS_WITH:
    case OPERATOR_ENDS_WITH:
      return true;
    case OPERATOR_EQUALS:
    case OPERATOR_NOT_EQUALS:
      return !f->numeric_comparison && !f->date_comparison;
    default:
      return false;
  }
}

// Whether a statement stays within its entry: the statements that collect,
// hand entries on, rewrite by rules or talk to commands and servers do not.
bool statement_stays_in_entry(int code) {
  // This depends on the order of the codes: everything from STATEMENT_COLLECT_FIELD_REGEXP upwards
  // counts as leaving the entry, and so does the rewrite code on its own below it. A new code has
  // to be placed with this in mind.
  return code < STATEMENT_REWRITE_FIELD_USING_RULES ||
         (code > STATEMENT_REWRITE_FIELD_USING_RULES && code < STATEMENT_COLLECT_FIELD_REGEXP);
}

// Everything of compilation after the validation; the filter's state is
// half-filled on failure and reset by the caller.
bool compile_texts(LogFilter* f, thread_struct* ctx) {
  const sstring* t = f->texts;
  f->type_code = filter_type_code(t[TEXT_TYPE].c_str());
  if (f->type_code < 0) {
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_TYPE}", t[TEXT_TYPE]);
    return false;
  }
  f->left.value = decoded(ctx, t[TEXT_LEFT_VALUE]);
  f->right.value = decoded(ctx, t[TEXT_RIGHT_VALUE]);
  // Relies on the four parameter texts of a statement having consecutive indexes: i = 2 reads
  // TEXT_THEN_PARAM3 and TEXT_ELSE_PARAM3.
  for (int i = 0; i < 4; i++) {
    f->then_statement.params[i] = decoded(ctx, t[TEXT_THEN_PARAM1 + i]);
    f->else_statement.params[i] = decoded(ctx, t[TEXT_ELSE_PARAM1 + i]);
  }
  // One check covers all ten decodings above.
  PROPAGATE(ctx, false);
  f->left.number = filter_text_number(f->left.value.c_str());
  f->right.number = filter_text_number(f->right.value.c_str());
  // Measured up to the first NUL byte, as functions reading c_str() see the value, not by the
  // string's own length.
  f->left.length = strlen(f->left.value.c_str());
  f->right.length = strlen(f->right.value.c_str());

  // The operand codes and field indexes must be known before field_type can look at the sides.
  f->left.code = expression_code_from_keyword(ctx, t[TEXT_LEFT_TYPE], &f->left.field);
  PROPAGATE(ctx, false);
  f->right.code = expression_code_from_keyword(ctx, t[TEXT_RIGHT_TYPE], &f->right.field);
  PROPAGATE(ctx, false);

  int left_type = field_type(ctx, f->left);
  PROPAGATE(ctx, false);
  int right_type = field_type(ctx, f->right);
  PROPAGATE(ctx, false);
  // One side is enough: an integer field tested against the literal 10 compares as numbers.
  f->numeric_comparison = left_type == LOG_FIELD_INTEGER || right_type == LOG_FIELD_INTEGER ||
                          left_type == LOG_FIELD_RESPONSE || right_type == LOG_FIELD_RESPONSE;
  f->date_comparison = left_type == LOG_FIELD_DATE_TIME || right_type == LOG_FIELD_DATE_TIME;

  if (!compile_statement_code(ctx, f->then_statement, t[TEXT_THEN_STATEMENT])) return false;
  // A do_b filter never runs its else statement; the editor's new filter
  // leaves it empty, and it must compile as it stands.
  if (f->type_code == FILTER_DO_B && t[TEXT_ELSE_STATEMENT].empty())
    f->else_statement.code = STATEMENT_GOTO_NEXT_FILTER;
  else if (!compile_statement_code(ctx, f->else_statement, t[TEXT_ELSE_STATEMENT]))
    return false;

  // Field names come from the stored texts, not from the decoded parameters. Both statements are
  // resolved, even the else statement of a do_b filter, so a name that fails there fails the
  // compilation.
  f->then_statement.field1 = field_parameter_index(ctx, t[TEXT_THEN_PARAM3]);
  PROPAGATE(ctx, false);
  f->else_statement.field1 = field_parameter_index(ctx, t[TEXT_ELSE_PARAM3]);
  PROPAGATE(ctx, false);
  f->then_statement.field2 = field_parameter_index(ctx, t[TEXT_THEN_PARAM4]);
  PROPAGATE(ctx, false);
  f->else_statement.field2 = field_parameter_index(ctx, t[TEXT_ELSE_PARAM4]);
  PROPAGATE(ctx, false);

  f->operator_code = filter_operator_code(t[TEXT_OPERATOR].c_str());
  // Only a negative code is unknown. An empty operator gives OPERATOR_NONE, which lets a do_b
  // filter compile without one.
  if (f->operator_code < 0) {
    RAISE_ERROR(ctx, "{UNKNOWN_FILTER_OPERATOR_TYPE}", t[TEXT_OPERATOR]);
    return false;
  }

  for (CompiledStatement* s : {&f->then_statement, &f->else_statement}) {
    // Must come before the statement_decision calls below, which read the number of a goto
    // statement.
    s->number = filter_text_number(s->params[0].c_str());
    if (statement_uses_regexp(s->code)) s->regexp = make_regexp(ctx, s->params[0], s->params[0]);
  }
  f->field_text_test = is_field_text_test(f);
  if (f->field_text_test) {
    LogFilter::TextTest& test = f->text_test;
    test.field = f->left.field;
    test.operator_code = f->operator_code;
    test.length = uint32_t(f->right.length);
    test.literal = f->right.value.c_str();
    // A literal shorter than the array is kept inside the test itself, so comparing needs no read
    // of the string's own storage. Only length bytes are copied, without a terminator. literal
    // then points into this very struct, or otherwise into right.value: a copied TextTest would
    // still point here, and right.value must not change while the filter is compiled.
    if (f->right.length < sizeof test.short_literal) {
      memcpy(test.short_literal, test.literal, f->right.length);
      test.literal = test.short_literal;
    }
    // Index 0 is the then statement and index 1 the else statement; STATEMENT_RUNS in either means
    // that it has to be executed to learn the result.
    test.decision[0] = statement_decision(f->then_statement);
    test.decision[1] = statement_decision(f->else_statement);
    test.quick_run = statement_stays_in_entry(f->then_statement.code) &&
                     statement_stays_in_entry(f->else_statement.code);
  }
  // Never overlaps with the block above, because field_text_test requires an if_a_then_b_else_c
  // filter. Only decision[0] is filled, as a do_b filter has no else branch to take.
  if (f->type_code == FILTER_DO_B && statement_stays_in_entry(f->then_statement.code)) {
    f->text_test.quick_statement = true;
    f->text_test.decision[0] = statement_decision(f->then_statement);
  }
  // The pattern is the decoded value, while the error message shows the text as stored.
  if (f->operator_code == OPERATOR_MATCHES_REGEXP)
    f->right_regexp = make_regexp(ctx, t[TEXT_RIGHT_VALUE], f->right.value);
  else if (f->operator_code == OPERATOR_MATCHES_WILDCARDS)
    f->right_regexp =
        make_regexp(ctx, t[TEXT_RIGHT_VALUE], filter_wildcard_regexp(f->right.value));
  return true;
}

// Callers hold the compile_lock, except the destructor. Clears everything that compile_texts fills
// as well as the lazily computed dates and limit, so a new compiled field must be cleared here too
// or it outlives a change of the texts.
void forget_compiled(LogFilter* f, thread_struct* ctx) {
  // Dropped first, so that from here on compile_log_filter no longer returns early but waits for
  // the compile_lock.
  f->compiled.store(0);
  free_regexp(ctx, f->right_regexp);
  reset_statement(ctx, f->then_statement);
  reset_statement(ctx, f->else_statement);
  f->left = CompiledOperand();
  f->right = CompiledOperand();
  f->type_code = f->operator_code = 0;
  f->numeric_comparison = f->date_comparison = 0;
  f->field_text_test = false;
  f->text_test = LogFilter::TextTest();
  f->left_date_valid.store(0);
  f->right_date_valid.store(0);
  f->older_than_valid.store(0);
  filter_compile_generation.fetch_add(1);
}

}  // namespace

// A new filter compiles as it stands and passes every entry on: its then statement decides
// FILTER_NEXT.
LogFilter::LogFilter() {
  texts[TEXT_TYPE] = "do_b";
  texts[TEXT_THEN_STATEMENT] = "goto_next_filter";
}

// Copies the texts alone. The compiled expressions are owned through raw pointers, and sharing
// them would free them twice; the copy compiles its own on first use.
LogFilter::LogFilter(const LogFilter& other) : TreeObject() {
  for (int i = 0; i < FILTER_TEXT_COUNT; i++) texts[i] = other.texts[i];
  expanded = 0;
}

LogFilter& LogFilter::operator=(const LogFilter& other) {
  if (this == &other) return *this;
  for (int i = 0; i < FILTER_TEXT_COUNT; i++) texts[i] = other.texts[i];
  // The compiled state belongs to the former texts, so it goes once the new ones are in.
  reset_compiled_filter(this);
  return *this;
}

// Takes no compile_lock: no other thread may still be using the filter.
LogFilter::~LogFilter() {
  forget_compiled(this, nullptr);
  forget_statement_state(this, true);
}

TreeObject* LogFilter::clone() const { return new LogFilter(*this); }

std::vector<EditableField> LogFilter::editable_fields(thread_struct*) {
  return section_editable_fields(*this, log_filter_table().columns);
}

void LogFilter::set_property(thread_struct* ctx, const char* property, const char* value, int) {
  // A property that no column takes raises an internal error and leaves the compiled state alone.
  if (!set_section_column(*this, log_filter_table().columns, property, value)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  reset_compiled_filter(this);
  delocalize_filter_keywords(this, ctx);
}

// Locks the compile_lock itself, which is not recursive, so it must not be called with that lock
// held. The next compile_log_filter builds the state anew from the texts.
void reset_compiled_filter(LogFilter* filter) {
  std::lock_guard<std::mutex> hold(filter->compile_lock);
  forget_compiled(filter, nullptr);
  forget_statement_state(filter, false);
  filter->expanded = 0;
}

// Tells a statement's result ahead of time where it does not depend on the entry. Goto with the
// parameter "3" gives 2, the filter's place counted from 0; a parameter that is not a number reads
// as 0 and gives INT_MAX.
FilterResult statement_decision(const CompiledStatement& statement) {
  switch (statement.code) {
    case STATEMENT_GOTO_NEXT_FILTER:
      return FILTER_NEXT;
    case STATEMENT_ACCEPT_AS_PAGE_VIEW:
      return FILTER_ACCEPT_PAGE_VIEW;
    case STATEMENT_ACCEPT_AS_HIT:
      return FILTER_ACCEPT_HIT;
    case STATEMENT_REJECT:
      return FILTER_REJECT;
    case STATEMENT_GOTO_FILTER_NUMBER:
      // Counted from 1 in the text; a number below 1 ends the walk.
      return statement.number >= 1 ? FilterResult(statement.number - 1) : FilterResult(INT_MAX);
    default:
      return STATEMENT_RUNS;
  }
}

// Reads leading digits and ignores the rest: "12abc" gives 12, "abc" gives 0. The result is held
// within the range of int even where long is wider, so "3000000000" gives 2147483647 and callers
// may cast it.
long filter_text_number(const char* text) {
  long n = strtol(text, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return n;
}

int filter_type_code(const char* text) { return keyword_code(filter_type_keywords, text); }

// Empty text is the valid code OPERATOR_NONE, and "matches" is a second spelling of the regexp
// operator; an unknown word gives -1.
int filter_operator_code(const char* text) {
  if (!*text) return OPERATOR_NONE;
  if (strcmp(text, "matches") == 0) return OPERATOR_MATCHES_REGEXP;
  return keyword_code(filter_operator_keywords, text);
}

// "accept" and "goto" are short spellings taken besides the words of the table.
int filter_statement_code(const char* text) {
  if (strcmp(text, "accept") == 0) return STATEMENT_ACCEPT_AS_PAGE_VIEW;
  if (strcmp(text, "goto") == 0) return STATEMENT_GOTO_FILTER_NUMBER;
  return keyword_code(filter_statement_keywords, text);
}

int expression_code_from_keyword(thread_struct* ctx, const sstring& text, int* field) {
  *field = -1;
  if (text.empty()) return EXPRESSION_NONE;
  int code = keyword_code(filter_expression_type_keywords, text.c_str());
  // Keywords come before field names, so a log field named like a keyword cannot be reached as an
  // operand. Every other text is taken as a field name.
  if (code > 0) return code;
  *field = find_or_create_log_field_index(ctx, text);
  PROPAGATE(ctx, -1);
  return EXPRESSION_FIELD;
}

// Checks the stored texts before anything is compiled, and only for conditional filters. For the
// two sides just the word "none" is refused: an empty type passes and compiles to EXPRESSION_NONE,
// whereas an empty operator fails.
bool validate_log_filter(LogFilter* filter, thread_struct* ctx) {
  if (filter->texts[TEXT_TYPE] != "if_a_then_b_else_c") return true;
  const sstring* t = filter->texts;
  if (t[TEXT_OPERATOR].empty() || t[TEXT_OPERATOR] == "none") {
    RAISE_ERROR(ctx, "{ERROR_NO_FILTER_OPERATOR}");
    return false;
  }
  if (t[TEXT_LEFT_TYPE] == "none") {
    RAISE_ERROR(ctx, "{ERROR_NO_FILTER_LEFT_TYPE}");
    return false;
  }
  if (t[TEXT_RIGHT_TYPE] == "none") {
    RAISE_ERROR(ctx, "{ERROR_NO_FILTER_RIGHT_TYPE}");
    return false;
  }
  return true;
}

bool compile_log_filter(LogFilter* filter, thread_struct* ctx) {
  // Pairs with the release store below: a thread that sees the flag set also sees every compiled
  // field, without taking the lock.
  if (filter->compiled.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> hold(filter->compile_lock);
  // Another thread may have finished compiling while this one waited. The mutex already orders the
  // memory here, so a relaxed load is enough.
  if (filter->compiled.load(std::memory_order_relaxed)) return true;
  forget_compiled(filter, ctx);
  if (!validate_log_filter(filter, ctx) || !compile_texts(filter, ctx)) {
    // Removes the half-filled state. The flag stays 0, so the next call compiles again and reports
    // the error again.
    forget_compiled(filter, ctx);
    PROPAGATE(ctx, false);
    return false;
  }
  filter->compiled.store(1, std::memory_order_release);
  filter_compile_generation.fetch_add(1);
  return true;
}

// Converts a side's value to a date on first use and keeps it until the compiled state is dropped.
// The filter must be compiled, since the decoded value is read, and the caller must not hold the
// compile_lock.
int64_t filter_value_date(LogFilter* filter, thread_struct* ctx, bool left_side) {
  std::atomic<int>& valid = left_side ? filter->left_date_valid : filter->right_date_valid;
  int64_t& date = left_side ? filter->left_date : filter->right_date;
  if (valid.load(std::memory_order_acquire)) return date;
  std::lock_guard<std::mutex> hold(filter->compile_lock);
  if (!valid.load(std::memory_order_relaxed)) {
    int64_t value =
        date_text_to_time(ctx, (left_side ? filter->left : filter->right).value.c_str());
    // On failure the valid flag stays 0, so 0 is returned with the error pending and the next call
    // tries the conversion again.
    PROPAGATE(ctx, 0);
    date = value;
    valid.store(1, std::memory_order_release);
  }
  return date;
}

int64_t older_than_limit(LogFilter* filter, thread_struct* ctx) {
  (void)ctx;
  if (filter->older_than_valid.load(std::memory_order_acquire)) return filter->older_than;
  std::lock_guard<std::mutex> hold(filter->compile_lock);
  if (!filter->older_than_valid.load(std::memory_order_relaxed)) {
    // The right value counts days of 86400 seconds: 7 gives the present time less 604800. The
    // limit is fixed at the first use, so later entries are measured against the same moment until
    // the compiled state is dropped. The product is made in 64 bits, where any int number of days
    // fits.
    filter->older_than = int64_t(time(nullptr)) - int64_t(86400) * filter->right.number;
    filter->older_than_valid.store(1, std::memory_order_release);
  }
  return filter->older_than;
}

int statement_field_index(LogFilter* filter, thread_struct* ctx, bool then, bool second) {
  const CompiledStatement& s = then ? filter->then_statement : filter->else_statement;
  int index = second ? s.field2 : s.field1;
  // FILTER_FIELD_ENTIRE_LINE passes as a valid answer, so callers must handle it before using the
  // result as an index into the fields.
  if (index != FILTER_FIELD_NONE) return index;
  // The fourth parameter's text directly follows the third, hence the added 1 for the second
  // field.
  int text = (then ? TEXT_THEN_PARAM3 : TEXT_ELSE_PARAM3) + (second ? 1 : 0);
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}", filter->texts[text]);
  return FILTER_FIELD_NONE;
}

bool filter_regexp_matches(thread_struct* ctx, const FilterRegexp* expression, const char* text,
                           FilterMatch* groups) {
  // When groups is given, it must have room for FILTER_MATCH_GROUPS entries; null asks only
  // whether the text matches.
  return filter_regexp_match_groups(ctx, expression, text, groups, groups ? FILTER_MATCH_GROUPS : 0);
}

bool filter_regexp_match_groups(thread_struct* ctx, const FilterRegexp* expression,
                                const char* text, FilterMatch* groups, int count) {
  // False means either no match or an error, so callers have to check for a pending error to tell
  // them apart.
  if (!expression || !expression->made) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}", expression ? expression->text : sstring());
    return false;
  }
  if (!groups || count < 0) count = 0;
  // The usual number of groups fits on the stack: no allocation per line.
  boost::regmatch_t local[FILTER_MATCH_GROUPS];
  std::vector<boost::regmatch_t> many;
  boost::regmatch_t* matches = local;
  if (count > FILTER_MATCH_GROUPS) {
    many.resize(size_t(count));
    matches = many.data();
  }
  bool matched = boost::regexecA(&expression->compiled, text, size_t(count),
                                 count ? matches : nullptr, 0) == 0;
  if (matched) {
    // Offsets count from the start of text. A group that took no part gets -1 for both: "(a)|(b)"
    // on "b" gives 0 and 1 for the whole, -1 and -1 for the first group, 0 and 1 for the second.
    // Without a match groups is left untouched.
    for (int i = 0; i < count; i++) {
      groups[i].start = matches[i].rm_so < 0 ? -1 : int(matches[i].rm_so);
      groups[i].end = matches[i].rm_so < 0 ? -1 : int(matches[i].rm_eo);
    }
  }
  return matched;
}

// Turns a wildcard pattern into an expression for the whole text: "*.gif" becomes "^.*\.gif$", and
// an empty pattern becomes "^$", which matches only empty text.
sstring filter_wildcard_regexp(const sstring& pattern) {
  std::string out = "^";
  for (const char* r = pattern.c_str(); *r; r++) {
    switch (*r) {
      case '*':
        out += ".*";
        break;
      case '?':
        out += '.';
        break;
      // Characters special to an extended expression are escaped to stand for themselves. The
      // backslash is one of them, so it cannot quote a wildcard: "\*" means a backslash followed
      // by anything.
      case '.': case '[': case ']': case '(': case ')': case '{': case '}':
      case '$': case '^': case '+': case '|': case '\\':
        out += '\\';
        out += *r;
        break;
      default:
        out += *r;
    }
  }
  out += '$';
  return sstring(out.c_str(), int(out.size()));
}
