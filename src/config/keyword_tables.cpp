// The keyword tables as constant data, and the icon names set at start-up.
// Nothing here changes after init_keyword_tables; readers need no lock.
#include "config/keyword_tables.h"
#include "core/process_record.h"

#include <iterator>


namespace {

// A word's place in its array, added to the table's first code, is its code. Here the first code
// is 0, so "local" is 0 and "command" is 3. Reordering the words or inserting one before others
// changes what existing codes mean.
constexpr const char* kLogSourceTypes[] = {"local", "ftp", "http", "command"};

// Codes run from 0 for "date_graph" to 13 for "calendar".
constexpr const char* kReportElementTypes[] = {"date_graph",
                                               "days_of_week_computed",
                                               "average_days_of_week",
                                               "hours_of_day_computed",
                                               "average_hours_of_day",
                                               "search_terms_computed",
                                               "sessions_summary",
                                               "sessions",
                                               "session_paths",
                                               "entry_pages",
                                               "exit_pages",
                                               "time_per_page",
                                               "overview",
                                               "calendar"};

// The words count left to right, then down: "table_text" is 0, "table_heading" 1, "table_average"
// 2, and so on to "calendar_year" at 24.
constexpr const char* kTextTypes[] = {"table_text",    "table_heading",
                                      "table_average", "table_total",
                                      "instructions",  "menu_label",
                                      "menu_contents", "pie_chart_label",
                                      "filters_label", "filters_text",
                                      "subview_name",  "row_number",
                                      "toolbar",       "infobar",
                                      "label",         "value",
                                      "overview_text", "overview_view_link",
                                      "notes",         "text",
                                      "path_text",     "title_bar",
                                      "calendar_day",  "calendar_month",
                                      "calendar_year"};

// This table starts at 1, so "if_a_then_b_else_c" is 1 and "do_b" is 3. Code 0 has no word, and
// keyword_of_code returns null for it.
constexpr const char* kFilterTypes[] = {"if_a_then_b_else_c", "do_b_then_c", "do_b"};

// The null entry keeps code 1 without a word, so that "equals" stays 2 and the last operator 15.
// Code that walks this array must test for null before it compares or prints a word.
constexpr const char* kFilterOperators[] = {"none",
                                            nullptr,
                                            "equals",
                                            "not_equals",
                                            "contains",
                                            "starts_with",
                                            "ends_with",
                                            "less_than",
                                            "greater_than",
                                            "greater_than_or_equal",
                                            "less_than_or_equal",
                                            "older_than",
                                            "and",
                                            "or",
                                            "matches_using_regexp",
                                            "matches_using_wildcards"};

// Codes run from 101 for "none" to 108 for "filter_number_rejects". The word "none" also occurs
// among the operators, with code 0, so a word has a code only together with its table.
constexpr const char* kFilterExpressionTypes[] = {"none",
                                                  "entire_line",
                                                  "value",
                                                  "variable",
                                                  "regular_expression",
                                                  "filter_number_result",
                                                  "filter_number_accepts",
                                                  "filter_number_rejects"};

// Codes start at 1: "goto_next_filter" is 1, "reject" is 4 and "set_fields_from_tcpip_server" is
// 31. A new statement goes at the end to keep the existing codes, and the count asserted below
// must then rise with it.
constexpr const char* kFilterStatements[] = {"goto_next_filter",
                                             "accept_as_page_view",
                                             "accept_as_hit",
                                             "reject",
                                             "replace_first",
                                             "replace_last",
                                             "replace_all",
                                             "replace_after",
                                             "set_field",
                                             "copy_field",
                                             "copy_field_regexp",
                                             "convert_field_regexp",
                                             "rewrite_field_using_rules",
                                             "add_suffix_to_field",
                                             "add_prefix_to_field",
                                             "add_numerically_to_variable",
                                             "set_variable",
                                             "concatenate",
                                             "convert_to_lowercase",
                                             "convert_to_uppercase",
                                             "dns_lookup",
                                             "goto_filter_number",
                                             "collect_field_regexp",
                                             "collect_field_regexp2",
                                             "collect_multiple_fields_regexp",
                                             "collect_multiple_fields_regexp_listed",
                                             "accept_collected_entry",
                                             "accept_collected_entry_regexp",
                                             "accept_multiple_fields_regexp",
                                             "set_field_from_command",
                                             "set_fields_from_tcpip_server"};

// Codes run from 1 for "page" to 13 for "flat". "date/time", "date" and "time" are separate types
// with codes 3, 4 and 5.
constexpr const char* kLogFieldTypes[] = {"page",    "url",          "date/time", "date",  "time",
                                          "host",    "visitorid",    "response",  "agent", "size",
                                          "integer", "hierarchical", "flat"};

// The order has to follow the category constants, with the first word belonging to
// CATEGORY_GLOBAL_SERVER. Swapping two words would still compile but give both categories the
// wrong name.
constexpr const char* kOptionCategories[] = {
    "global_server", "global_security", "global_misc", "logsource",       "logfield",
    "logformat",     "loginfo",         "filter",      "database_fields", "xrefs",
    "structure",     "database",        "statsviews",  "statsshow",       "statssizes",
    "statscolors",   "statsfonts",      "statsmisc",   "header",          "security",
    "output",        "network",         "commandline", "internal",        "obsolete"};

// N is deduced from the array, so the count always matches the list, null entries included. The
// table keeps only a pointer to the words, which is sound because the arrays passed here have
// static lifetime.
template <int N>
constexpr KeywordTable table_from(int first_code, const char* const (&words)[N]) {
  return KeywordTable{first_code, N, words};
}

}  // namespace

const KeywordTable log_source_type_keywords = table_from(0, kLogSourceTypes);
const KeywordTable report_element_type_keywords = table_from(0, kReportElementTypes);
const KeywordTable text_type_keywords = table_from(0, kTextTypes);
const KeywordTable filter_type_keywords = table_from(1, kFilterTypes);
const KeywordTable filter_operator_keywords = table_from(0, kFilterOperators);
// The first code of 101 is subtracted again at lookup: code 103 becomes index 2, "value". Passing
// an index instead of a code finds nothing here.
const KeywordTable filter_expression_type_keywords = table_from(101, kFilterExpressionTypes);
const KeywordTable filter_statement_keywords = table_from(1, kFilterStatements);
const KeywordTable log_field_type_keywords = table_from(1, kLogFieldTypes);
const KeywordTable option_category_keywords = table_from(CATEGORY_GLOBAL_SERVER, kOptionCategories);

// A category added to only one of the two places stops the build. The check compares lengths, not
// order.
static_assert(std::size(kOptionCategories) == OPTION_CATEGORY_COUNT);
// With a first code of 1, a length of 31 makes 31 the highest statement code.
static_assert(std::size(kFilterStatements) == 31);
// With a first code of 0, a length of 25 makes 24 the highest text type code.
static_assert(std::size(kTextTypes) == 25);

// Null has two meanings: the code lies outside the table, or it lies inside but has no word, as
// operator code 1 does. For the expression types, 100 gives index -1 and 109 gives index 8, equal
// to the count, so both return null; 104 gives index 3, "variable". Callers must test the result
// before using it as text.
const char* keyword_of_code(const KeywordTable& table, int code) {
  int i = code - table.first_code;
  if (i < 0 || i >= table.count) return nullptr;
  return table.words[i];
}

// These are plain writes to the record shared by the whole process, so they must be done before
// another thread reads the icon names. The keyword tables themselves do not depend on this call,
// being constant data. Calling it again stores the same four names.
void init_keyword_tables() {
  process_record().icon_right = "right.gif";
  process_record().icon_down = "down.gif";
  process_record().icon_check = "check.gif";
  process_record().icon_uncheck = "uncheck.gif";
}
