// keyword_tables: the process-wide tables that turn the numeric codes of log
// source types, report elements, text types, filters, log field types and option
// categories into the words of the configuration language, and the icon names.
// The tables are constant data; init_keyword_tables writes the icon names once,
// on the main thread before any other thread exists. No lock: read-only after.
#pragma once

struct KeywordTable {
  int first_code;
  int count;
  const char* const* words;  // words[code - first_code]; null where a code has no word
};

// The keyword of code in table, or null when the table has none for it.
const char* keyword_of_code(const KeywordTable& table, int code);

extern const KeywordTable log_source_type_keywords;         // 0-3
extern const KeywordTable report_element_type_keywords;     // 0-13
extern const KeywordTable text_type_keywords;               // 0-24, the statistics font kinds
extern const KeywordTable filter_type_keywords;             // 1-3
extern const KeywordTable filter_operator_keywords;         // 0-15, 1 has no word
extern const KeywordTable filter_expression_type_keywords;  // 101-108
extern const KeywordTable filter_statement_keywords;        // 1-31
extern const KeywordTable log_field_type_keywords;          // 1-13
extern const KeywordTable option_category_keywords;         // 1-25

// The option categories, the category field of every ConfigCommand.
enum OptionCategory {
  CATEGORY_GLOBAL_SERVER = 1,
  CATEGORY_GLOBAL_SECURITY,
  CATEGORY_GLOBAL_MISC,
  CATEGORY_LOGSOURCE,
  CATEGORY_LOGFIELD,
  CATEGORY_LOGFORMAT,
  CATEGORY_LOGINFO,
  CATEGORY_FILTER,
  CATEGORY_DATABASE_FIELDS,
  CATEGORY_XREFS,
  CATEGORY_STRUCTURE,
  CATEGORY_DATABASE,
  CATEGORY_STATSVIEWS,
  CATEGORY_STATSSHOW,
  CATEGORY_STATSSIZES,
  CATEGORY_STATSCOLORS,
  CATEGORY_STATSFONTS,
  CATEGORY_STATSMISC,
  CATEGORY_HEADER,
  CATEGORY_SECURITY,
  CATEGORY_OUTPUT,
  CATEGORY_NETWORK,
  CATEGORY_COMMANDLINE,
  CATEGORY_INTERNAL,
  CATEGORY_OBSOLETE,
};
constexpr int OPTION_CATEGORY_COUNT = CATEGORY_OBSOLETE;

// Sets the icon names of option toggles and status pages. Called once by the
// entry point before the first configuration record is made.
void init_keyword_tables();
