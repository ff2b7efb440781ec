// log_filter: LogFilter, one filter of a profile's log filters or log parsing
// filters: its sixteen stored texts, the codes they compile to, and the values
// derived from them (numbers, dates, compiled regular expressions, field
// indexes). Compilation and the lazily derived values are filled once per
// filter under the filter's own mutex (compile_lock); once filled they are only
// read, so any number of filtering threads may run the filter at once.
// Must never change the stored texts while compiling: decoding goes into the
// compiled copies, so a profile written after any number of runs is unchanged.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;

// What a filter or one of its statements decides. N >= 0: continue with the
// filter at position N of the list (counted from 0).
using FilterResult = int;
constexpr FilterResult FILTER_ACCEPT_PAGE_VIEW = -99;
constexpr FilterResult FILTER_ACCEPT_HIT = -98;
constexpr FilterResult FILTER_REJECT = -97;
constexpr FilterResult FILTER_NEXT = -96;

enum FilterTypeCode { FILTER_IF_A_THEN_B_ELSE_C = 1, FILTER_DO_B_THEN_C = 2, FILTER_DO_B = 3 };

enum FilterOperatorCode {
  OPERATOR_NONE = 0,
  OPERATOR_EQUALS = 2,
  OPERATOR_NOT_EQUALS,
  OPERATOR_CONTAINS,
  OPERATOR_STARTS_WITH,
  OPERATOR_ENDS_WITH,
  OPERATOR_LESS_THAN,
  OPERATOR_GREATER_THAN,
  OPERATOR_GREATER_THAN_OR_EQUAL,
  OPERATOR_LESS_THAN_OR_EQUAL,
  OPERATOR_OLDER_THAN,
  OPERATOR_AND,
  OPERATOR_OR,
  OPERATOR_MATCHES_REGEXP,
  OPERATOR_MATCHES_WILDCARDS
};

// The kind of one side of a condition. A side that names a log field has the
// code EXPRESSION_FIELD and keeps the field's index apart, so any number of
// log fields can be named and no index is ever taken for a keyword.
enum ExpressionCode {
  EXPRESSION_FIELD = 0,
  EXPRESSION_NONE = 101,
  EXPRESSION_ENTIRE_LINE,
  EXPRESSION_VALUE,
  EXPRESSION_VARIABLE,
  EXPRESSION_REGULAR_EXPRESSION,
  EXPRESSION_FILTER_RESULT,
  EXPRESSION_FILTER_ACCEPTS,
  EXPRESSION_FILTER_REJECTS
};

enum StatementCode {
  STATEMENT_GOTO_NEXT_FILTER = 1,
  STATEMENT_ACCEPT_AS_PAGE_VIEW,
  STATEMENT_ACCEPT_AS_HIT,
  STATEMENT_REJECT,
  STATEMENT_REPLACE_FIRST,
  STATEMENT_REPLACE_LAST,
  STATEMENT_REPLACE_ALL,
  STATEMENT_REPLACE_AFTER,
  STATEMENT_SET_FIELD,
  STATEMENT_COPY_FIELD,
  STATEMENT_COPY_FIELD_REGEXP,
  STATEMENT_CONVERT_FIELD_REGEXP,
  STATEMENT_REWRITE_FIELD_USING_RULES,
  STATEMENT_ADD_SUFFIX_TO_FIELD,
  STATEMENT_ADD_PREFIX_TO_FIELD,
  STATEMENT_ADD_NUMERICALLY_TO_VARIABLE,
  STATEMENT_SET_VARIABLE,
  STATEMENT_CONCATENATE,
  STATEMENT_CONVERT_TO_LOWERCASE,
  STATEMENT_CONVERT_TO_UPPERCASE,
  STATEMENT_DNS_LOOKUP,
  STATEMENT_GOTO_FILTER_NUMBER,
  STATEMENT_COLLECT_FIELD_REGEXP,
  STATEMENT_COLLECT_FIELD_REGEXP2,
  STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP,
  STATEMENT_COLLECT_MULTIPLE_FIELDS_REGEXP_LISTED,
  STATEMENT_ACCEPT_COLLECTED_ENTRY,
  STATEMENT_ACCEPT_COLLECTED_ENTRY_REGEXP,
  STATEMENT_ACCEPT_MULTIPLE_FIELDS_REGEXP,
  STATEMENT_SET_FIELD_FROM_COMMAND,
  STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER,
  STATEMENT_LAST = STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER
};

// What statement_decision gives for a statement that does more than decide.
constexpr FilterResult STATEMENT_RUNS = INT_MIN;

// Field index of a statement parameter: none given, or the whole log line.
constexpr int FILTER_FIELD_NONE = -1;
constexpr int FILTER_FIELD_ENTIRE_LINE = -2;

// The sixteen stored texts, in the order of every text form of a filter.
enum FilterText {
  TEXT_TYPE,
  TEXT_LEFT_TYPE,
  TEXT_LEFT_VALUE,
  TEXT_OPERATOR,
  TEXT_RIGHT_TYPE,
  TEXT_RIGHT_VALUE,
  TEXT_THEN_STATEMENT,
  TEXT_THEN_PARAM1,
  TEXT_THEN_PARAM2,
  TEXT_THEN_PARAM3,
  TEXT_THEN_PARAM4,
  TEXT_ELSE_STATEMENT,
  TEXT_ELSE_PARAM1,
  TEXT_ELSE_PARAM2,
  TEXT_ELSE_PARAM3,
  TEXT_ELSE_PARAM4,
  FILTER_TEXT_COUNT
};

// A compiled regular expression; failed set when the text does not compile,
// in which case every use fails with {ERROR_COMPILING_REGEXP}.
struct FilterRegexp;
// The state the collecting, command, field-server and rewrite statements keep
// with their filter (filter_statements owns it).
struct FilterStatementState;

// One side of the condition, compiled.
struct CompiledOperand {
  int code = EXPRESSION_NONE;
  int field = -1;      // the log field for EXPRESSION_FIELD
  sstring value;       // the value text, decoded
  size_t length = 0;   // of value up to its first NUL (the text every comparison sees)
  long number = 0;     // leading number of value
};

// One statement, compiled.
struct CompiledStatement {
  int code = 0;
  sstring params[4];   // decoded
  long number = 0;     // leading number of parameter 1 (the goto target, counted from 1)
  int field1 = FILTER_FIELD_NONE;  // parameter 3
  int field2 = FILTER_FIELD_NONE;  // parameter 4
  FilterRegexp* regexp = nullptr;  // parameter 1, for the statements that match
};

class LogFilter : public TreeObject {
 public:
  // type "do_b", then statement "goto_next_filter", every other text empty.
  LogFilter();
  // Copies the texts and the expanded flag; the copy is collapsed, uncompiled
  // and not in the parsing list.
  LogFilter(const LogFilter& other);
  LogFilter& operator=(const LogFilter& other);
  ~LogFilter() override;

  TreeObject* clone() const override;
  // The sixteen texts as text fields named as in log_filter_columns.
  std::vector<EditableField> editable_fields(thread_struct* ctx) override;
  // Stores the text of the property named (index unused), resets the
  // compiled state (the filter shows collapsed and compiles again when next
  // run), then turns shown labels back into keywords, so a select that posts
  // "value1 contains value2" stores "contains". An unknown name raises
  // {ERROR_INTERNAL_MISC}.
  void set_property(thread_struct* ctx, const char* property, const char* value,
                    int index) override;

  sstring texts[FILTER_TEXT_COUNT];
  int parsing_list = 0;  // belongs to the log parsing filters

  // What a field text test (or a quick do_b filter) reads on every line,
  // together in one cache line with the compiled flag (the rest of a filter is
  // spread over many).
  struct TextTest {
    int field = -1;         // left.field
    int operator_code = 0;
    const char* literal = "";  // the right side's value: short_literal or right.value
    uint32_t length = 0;       // right.length
    // The result of the then (0) and else (1) statement when it only decides
    // or jumps (statement_decision), else STATEMENT_RUNS.
    FilterResult decision[2] = {0, 0};
    // Both statements only decide, jump or change this entry's fields (never
    // run other filters or hand an entry on): the filter runs without the
    // bookkeeping of the filters being run.
    bool quick_run = false;
    // A do_b filter whose statement only decides, jumps or changes this
    // entry's fields: it too runs without that bookkeeping (decision[0] is
    // its statement's).
    bool quick_statement = false;
    char short_literal[15] = {};
  };

  // Compiled state, written under compile_lock before compiled is set; read
  // without a lock once compiled reads 1.
  alignas(64) std::atomic<int> compiled{0};
  TextTest text_test;  // filled when field_text_test, or quick_statement
  int type_code = 0;
  int operator_code = 0;
  int numeric_comparison = 0;
  int date_comparison = 0;
  CompiledOperand left, right;
  CompiledStatement then_statement, else_statement;
  FilterRegexp* right_regexp = nullptr;  // for the two matching operators
  // The condition compares a log field's text with the right side's literal
  // text by equals, not_equals, contains, starts_with or ends_with: the kind of
  // condition most filters hold, evaluated without the general operand values.
  bool field_text_test = false;

  // Lazily derived values; each valid flag is set after its value, under
  // compile_lock.
  std::atomic<int> left_date_valid{0}, right_date_valid{0}, older_than_valid{0};
  int64_t left_date = 0, right_date = 0, older_than = 0;

  std::mutex compile_lock;

  // Made on first use under state_lock; see filter_statements.
  std::atomic<FilterStatementState*> statement_state{nullptr};
  std::mutex state_lock;
};

// The result of a statement that only decides or jumps (goto_next_filter,
// accept, accept_as_hit, reject, goto_filter_number); STATEMENT_RUNS for the
// statements that do more.
FilterResult statement_decision(const CompiledStatement& statement);

// Forgets what the statements derived from the texts (rewrite rules, field
// lists, name maps); with destroying also the connections and the joined field
// names, which otherwise live as long as the filter. Defined by filter_statements.
void forget_statement_state(LogFilter* filter, bool destroying);

// Forgets every compiled and derived value (and the expanded flag); keeps the
// texts.
void reset_compiled_filter(LogFilter* filter);

// Moves on whenever a filter is compiled or forgets its compilation (reset,
// failed, destroyed): what was prepared from compiled filters (a walk's plan)
// is stale once it moved.
extern std::atomic<unsigned> filter_compile_generation;

// The sixteen texts as the values on a line of the lf and lpf sections, in
// their order (config/section_rows): each its property name, written as a
// bare token where it can be, the field names read as their labels, and its
// place in the older numbered layout. Any filter may be deleted or changed.
template <typename Element>
struct SectionTable;
const SectionTable<LogFilter>& log_filter_table();

// The checks of an if_a_then_b_else_c filter: {ERROR_NO_FILTER_OPERATOR},
// {ERROR_NO_FILTER_LEFT_TYPE}, {ERROR_NO_FILTER_RIGHT_TYPE}. Other types pass.
bool validate_log_filter(LogFilter* filter, thread_struct* ctx);

// Compiles the texts once (a compiled filter is left alone). Log field names
// that name no field of ctx's profile add that field, so the first compilation
// must happen before threads share the profile (compile_filter_lists).
// Errors: the validation's, {ERROR_UNKNOWN_FILTER_TYPE},
// {ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}, {UNKNOWN_FILTER_OPERATOR_TYPE} (PARAM1
// the text); the filter then stays uncompiled.
bool compile_log_filter(LogFilter* filter, thread_struct* ctx);

// The number of a text: the decimal integer at its start after blanks and a
// sign, 0 when there is none, held to the 32-bit range.
long filter_text_number(const char* text);

// Keyword lookups of compilation; -1 for a text that is no keyword.
int filter_type_code(const char* text);
int filter_operator_code(const char* text);
int filter_statement_code(const char* text);
// The expression code of a side's type text; for a log field name (created
// when missing) EXPRESSION_FIELD with *field set. -1 with the error pending
// when the field cannot be made.
int expression_code_from_keyword(thread_struct* ctx, const sstring& text, int* field);

// Derived values; each false or 0 with the error pending on failure.
// The date of a side's value text (date_text_to_time), computed once.
int64_t filter_value_date(LogFilter* filter, thread_struct* ctx, bool left_side);
// The current time minus 86400 times the right value's number, fixed at its
// first use until the filter is reset.
int64_t older_than_limit(LogFilter* filter, thread_struct* ctx);
// The field index of parameter 3 (second false) or 4 (second true) of a
// statement; {ERROR_UNKNOWN_FILTER_FIELD_TYPE} (PARAM1 the parameter) when empty.
int statement_field_index(LogFilter* filter, thread_struct* ctx, bool then, bool second);

// Regular expressions of a filter. Match positions are the caller's.
struct FilterMatch {
  int start = -1, end = -1;  // -1/-1 for a group that took no part
};
constexpr int FILTER_MATCH_GROUPS = 10;
// Whether expression matches somewhere in text; groups (FILTER_MATCH_GROUPS
// entries, may be null) receive the match. Matching needs no lock. An
// expression that did not compile raises {ERROR_COMPILING_REGEXP} (PARAM1 its
// text as the filter holds it) and gives false.
bool filter_regexp_matches(thread_struct* ctx, const FilterRegexp* expression, const char* text,
                           FilterMatch* groups);

// filter_regexp_matches with count entries in groups (any number).
bool filter_regexp_match_groups(thread_struct* ctx, const FilterRegexp* expression,
                                const char* text, FilterMatch* groups, int count);

// The extended regular expression of a wildcard pattern: "*" as ".*", "?" as
// ".", every other regular-expression metacharacter escaped, anchored at both
// ends.
sstring filter_wildcard_regexp(const sstring& pattern);
