// The keyword tables: codes to words, gaps and ranges; the icon names.
#include "config/keyword_tables.h"
#include "core/process_record.h"

#include <gtest/gtest.h>


namespace {

// Looks up codes at both ends of tables, in gaps and just outside. A code without a word has to
// give null, never the word of a neighbour or an empty string.
TEST(KeywordTables, GiveTheWordOfEachCodeAndNothingOutsideTheTable) {
  struct Case {
    // A reference, so the lookup works on the real table and not on a copy.
    const KeywordTable& table;
    int code;
    const char* word;  // null: no word for the code
  };
  // Not every table starts at 0 or is filled without gaps: the operators have words for 0 and 2
  // but none for 1, and the expression types run from 101 to 108, so 100 and 109 are tried as
  // well.
  const Case cases[] = {
      {log_source_type_keywords, 0, "local"},
      {log_source_type_keywords, 3, "command"},
      {log_source_type_keywords, 4, nullptr},
      {report_element_type_keywords, 0, "date_graph"},
      {report_element_type_keywords, 13, "calendar"},
      {text_type_keywords, 18, "notes"},
      {text_type_keywords, 24, "calendar_year"},
      {text_type_keywords, -1, nullptr},
      {filter_type_keywords, 0, nullptr},
      {filter_type_keywords, 1, "if_a_then_b_else_c"},
      {filter_type_keywords, 3, "do_b"},
      {filter_operator_keywords, 0, "none"},
      {filter_operator_keywords, 1, nullptr},
      {filter_operator_keywords, 2, "equals"},
      {filter_operator_keywords, 15, "matches_using_wildcards"},
      {filter_expression_type_keywords, 100, nullptr},
      {filter_expression_type_keywords, 101, "none"},
      {filter_expression_type_keywords, 108, "filter_number_rejects"},
      {filter_expression_type_keywords, 109, nullptr},
      {filter_statement_keywords, 1, "goto_next_filter"},
      {filter_statement_keywords, 13, "rewrite_field_using_rules"},
      {filter_statement_keywords, 31, "set_fields_from_tcpip_server"},
      {filter_statement_keywords, 32, nullptr},
      {log_field_type_keywords, 3, "date/time"},
      {log_field_type_keywords, 13, "flat"},
      {option_category_keywords, 0, nullptr},
      {option_category_keywords, CATEGORY_GLOBAL_SERVER, "global_server"},
      {option_category_keywords, CATEGORY_DATABASE_FIELDS, "database_fields"},
      {option_category_keywords, CATEGORY_COMMANDLINE, "commandline"},
      {option_category_keywords, CATEGORY_OBSOLETE, "obsolete"},
      {option_category_keywords, CATEGORY_OBSOLETE + 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* word = keyword_of_code(c.table, c.code);
    // The two outcomes need different checks: words are compared by their characters, while a
    // missing word must be a null pointer.
    if (c.word) {
      EXPECT_STREQ(word, c.word) << c.code;
    } else {
      EXPECT_EQ(word, nullptr) << c.code;
    }
  }
}

TEST(KeywordTables, InitSetsTheIconNames) {
  // The names belong to the record shared by the whole process, so they are saved before
  // init_keyword_tables overwrites them.
  const sstring saved[] = {process_record().icon_right, process_record().icon_down, process_record().icon_check, process_record().icon_uncheck};
  init_keyword_tables();
  EXPECT_EQ(process_record().icon_right, sstring("right.gif"));
  EXPECT_EQ(process_record().icon_down, sstring("down.gif"));
  EXPECT_EQ(process_record().icon_check, sstring("check.gif"));
  EXPECT_EQ(process_record().icon_uncheck, sstring("uncheck.gif"));
  // The checks above do not end the test when they fail, so the old names are put back in either
  // case.
  process_record().icon_right = saved[0];
  process_record().icon_down = saved[1];
  process_record().icon_check = saved[2];
  process_record().icon_uncheck = saved[3];
}

}  // namespace
