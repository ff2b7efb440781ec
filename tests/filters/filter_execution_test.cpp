// Running filters: every operator on each kind of operand, the filter types,
// statements that change fields, filter-number operands, and the walk of a
// list with its bounds.
#include "filters/filter_execution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/language_module.h"
#include "core/thread_struct.h"
#include "filter_fixture.h"

namespace {

// The profile's fields: slot 0 flat, 1 integer, 2 response, 3 date/time, 4 page.
class Conditions : public ::testing::Test {
 protected:
  Conditions() {
    profile.log_fields({{"word", "flat"}, {"count", "integer"}, {"status", "response"},
                        {"when", "date/time"}, {"page", "page"}});
  }
  // Whether "left op right" holds, left being field (or a value when field is
  // empty) with the text left_text.
  std::string holds(const char* field, const char* left_text, const char* op, const char* right) {
    LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", *field ? field : "value",
                                            left_text, op, "value", right, "accept_as_hit", "",
                                            "", "", "", "reject"});
    FakeEntry entry;
    entry.values = {left_text, left_text, left_text, left_text, left_text};
    FilterResult result = run_log_filter(filter, profile.ctx(), entry.view(), 0);
    std::string error = profile.raised();
    if (!error.empty()) return error;
    return result == FILTER_ACCEPT_HIT ? "true" : "false";
  }
  FilterProfile profile;
};

struct OperatorCase {
  const char* field;  // "" for a value on the left
  const char* left;
  const char* op;
  const char* right;
  const char* expected;
};

const OperatorCase operator_cases[] = {
    // Texts.
    {"word", "abc", "equals", "abc", "true"},
    {"word", "abc", "equals", "ABC", "false"},
    {"word", "abc", "not_equals", "ABC", "true"},
    {"word", "abc", "contains", "b", "true"},
    {"word", "abc", "contains", "B", "false"},
    {"word", "abc", "contains", "", "true"},
    {"word", "abc", "starts_with", "ab", "true"},
    {"word", "abc", "starts_with", "AB", "false"},
    {"page", "/logo.gif", "ends_with", ".GIF", "true"},
    {"page", "/logo.gif", "equals", "/LOGO.GIF", "false"},
    {"page", "gif", "ends_with", ".gif", "false"},
    {"page", "x", "ends_with", "", "true"},
    {"word", "10.0.0.2", "less_than", "10.0.0.10", "true"},
    {"word", "3", "less_than", "20", "true"},
    {"word", "300", "less_than", "20", "false"},
    {"word", "3x", "greater_than", "20", "true"},
    {"word", "9", "less_than", "10", "true"},
    {"word", "b", "greater_than_or_equal", "b", "true"},
    {"word", "a", "less_than_or_equal", "b", "true"},
    {"word", "/a/b.html", "matches_using_regexp", "b\\.htm", "true"},
    {"word", "/a/b.html", "matches_using_regexp", "^b", "false"},
    {"word", "/a/b.html", "matches_using_wildcards", "/a/*.html", "true"},
    {"word", "/a/b.html", "matches_using_wildcards", "*.htm", "false"},
    // Numbers: an integer or response field on either side.
    {"count", "007", "equals", "7", "true"},
    {"count", "12", "greater_than", "9", "true"},
    {"count", "-5", "less_than", "0", "true"},
    {"status", "404", "greater_than_or_equal", "400", "true"},
    {"status", "304", "not_equals", "304", "false"},
    {"word", "007", "equals", "7", "false"},
    // Dates.
    {"when", "02/Jan/2020 00:00:00", "greater_than", "01/Jan/2020 23:59:59", "true"},
    {"when", "02/Jan/2020 00:00:00", "equals", "02/Jan/2020 00:00:00", "true"},
    {"when", "01/Jan/2001 00:00:00", "older_than", "7", "true"},
    {"when", "01/Jan/2099 00:00:00", "older_than", "7", "false"},
    // Failures.
    {"word", "a", "and", "b", "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}"},
    {"word", "a", "or", "b", "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}"},
};

TEST_F(Conditions, EveryOperatorOnEachKindOfOperand) {
  for (const OperatorCase& c : operator_cases)
    EXPECT_EQ(holds(c.field, c.left, c.op, c.right), c.expected)
        << c.field << " " << c.left << " " << c.op << " " << c.right;
}

TEST_F(Conditions, OtherSidesOfTheCondition) {
  FakeEntry entry;
  entry.line = "GET /index.html";
  set_language_variable(profile.ctx(), "FILTER_TEST_COLOUR", "blue");
  struct {
    std::initializer_list<const char*> texts;
    FilterResult expected;
  } cases[] = {
      {{"if_a_then_b_else_c", "entire_line", "", "starts_with", "value", "GET ", "accept_as_hit", "",
        "", "", "", "reject"}, FILTER_ACCEPT_HIT},
      {{"if_a_then_b_else_c", "variable", "FILTER_TEST_COLOUR", "equals", "value", "blue",
        "accept_as_hit", "", "", "", "", "reject"}, FILTER_ACCEPT_HIT},
      {{"if_a_then_b_else_c", "variable", "FILTER_TEST_NEVER_SET", "equals", "value",
        "FILTER_TEST_NEVER_SET", "accept_as_hit", "", "", "", "", "reject"}, FILTER_ACCEPT_HIT},
      {{"if_a_then_b_else_c", "regular_expression", "x+", "equals", "value", "x+",
        "accept_as_hit", "", "", "", "", "reject"}, FILTER_ACCEPT_HIT},
  };
  for (auto& c : cases) {
    LogFilter* filter = profile.add_filter(c.texts);
    EXPECT_EQ(run_log_filter(filter, profile.ctx(), entry.view(), 0), c.expected)
        << filter->texts[TEXT_LEFT_TYPE];
    EXPECT_EQ(profile.raised(), "");
  }
}

TEST_F(Conditions, FilterNumberOperandsRunTheirFiltersWhateverTheOtherSideGives) {
  // Filters 1 and 2 count their runs in variables; 1 rejects, 2 accepts.
  profile.add_filter({"do_b_then_c", "", "", "", "", "", "add_numerically_to_variable",
                      "FILTER_TEST_RUNS1", "1", "", "", "reject"});
  profile.add_filter({"do_b_then_c", "", "", "", "", "", "add_numerically_to_variable",
                      "FILTER_TEST_RUNS2", "1", "", "", "accept_as_hit"});
  LogFilter* both = profile.add_filter({"if_a_then_b_else_c", "filter_number_accepts", "1", "and",
                                        "filter_number_accepts", "2", "reject", "", "", "", "",
                                        "accept_as_page_view"});
  LogFilter* result = profile.add_filter({"if_a_then_b_else_c", "filter_number_result", "2",
                                          "equals", "value", "accept_as_hit", "accept_as_hit", "",
                                          "", "", "", "reject"});
  FakeEntry entry;
  EXPECT_EQ(run_log_filter(both, profile.ctx(), entry.view(), 2), FILTER_ACCEPT_PAGE_VIEW);
  EXPECT_EQ(run_log_filter(result, profile.ctx(), entry.view(), 3), FILTER_ACCEPT_HIT);
  EXPECT_EQ(profile.raised(), "");
  EXPECT_STREQ(get_language_text(profile.ctx(), "FILTER_TEST_RUNS1").c_str(), "1");
  EXPECT_STREQ(get_language_text(profile.ctx(), "FILTER_TEST_RUNS2").c_str(), "2");

  LogFilter* self = profile.add_filter({"if_a_then_b_else_c", "filter_number_rejects", "5", "or",
                                        "filter_number_rejects", "1", "reject", "", "", "", "",
                                        "reject"});
  EXPECT_EQ(run_log_filter(self, profile.ctx(), entry.view(), 4), FILTER_REJECT);
  EXPECT_EQ(profile.raised(), "{ERROR_FILTER_RECURSION}|5");
  LogFilter* outside = profile.add_filter({"if_a_then_b_else_c", "filter_number_accepts", "0", "or",
                                           "filter_number_rejects", "1", "reject", "", "", "", "",
                                           "reject"});
  EXPECT_EQ(run_log_filter(outside, profile.ctx(), entry.view(), 5), FILTER_REJECT);
  EXPECT_EQ(profile.raised(), "{ERROR_FILTER_NUMBER_OUT_OF_RANGE}|0|6");
}

class Statements : public ::testing::Test {
 protected:
  Statements() { profile.log_fields({{"one", "flat"}, {"two", "flat"}}); }
  // Runs one do_b filter with this statement on an entry whose field one is
  // value (and two is second); gives the new value of field one.
  std::string after(std::initializer_list<const char*> statement, const char* value,
                    const char* second = "") {
    LogFilter* filter = profile.add_filter({"do_b", "", "", "", "", ""});
    int i = TEXT_THEN_STATEMENT;
    for (const char* text : statement) filter->texts[i++] = text;
    entry.values = {value, second};
    FilterResult result = run_log_filter(filter, profile.ctx(), entry.view(), 0);
    std::string error = profile.raised();
    if (!error.empty()) return error;
    EXPECT_EQ(result, FILTER_NEXT);
    return entry.values[0];
  }
  FilterProfile profile;
  FakeEntry entry;
};

TEST_F(Statements, FieldChanges) {
  struct {
    std::initializer_list<const char*> statement;
    const char* value;
    const char* second;
    const char* expected;
  } cases[] = {
      {{"replace_first", "ab", "X", "one"}, "cabcab", "", "cXcab"},
      {{"replace_last", "ab", "X", "one"}, "cabcab", "", "cabcX"},
      {{"replace_all", "ab", "X", "one"}, "cabcab", "", "cXcX"},
      {{"replace_after", "ab", "X", "one"}, "cabcab", "", "cabX"},
      {{"replace_first", "zz", "X", "one"}, "cabcab", "", "cabcab"},
      {{"replace_last", "", "X", "one"}, "abc", "", "abcX"},
      {{"replace_after", "", "X", "one"}, "abc", "", "X"},
      {{"replace_all", "a", "aa", "one"}, "aXa", "", "aaXaa"},
      {{"replace_all", "", "-", "one"}, "ab", "", "ab"},
      {{"replace_all", "ab", "a", "one"}, "aabbx", "", "aax"},
      {{"replace_all", "ab", "xaby", "one"}, "abab", "", "xabyxaby"},
      {{"set_field", "new", "", "one"}, "old", "", "new"},
      {{"copy_field", "", "", "one", "two"}, "old", "other", "other"},
      {{"copy_field_regexp", "id=([0-9]+)", "", "one", "two"}, "old", "?id=42&x", "42"},
      {{"copy_field_regexp", "id=([0-9]+)", "", "one", "two"}, "old", "none", "old"},
      {{"convert_field_regexp", "([a-z]+)-([0-9]+)", "$2/$1", "one", "two"}, "", "abc-42", "42/abc"},
      {{"convert_field_regexp", "([a-z$]+)-([0-9]+)", "$$2 $x/$1", "one", "two"}, "", "a$c-42",
       "$42 $x/a$c"},
      {{"add_suffix_to_field", "]", "", "one"}, "a", "", "a]"},
      {{"add_prefix_to_field", "[", "", "one"}, "a", "", "[a"},
      {{"concatenate", "[", "]", "one", "two"}, "a", "x", "[a]x"},
      {{"convert_to_lowercase", "", "", "one"}, "AbC-1", "", "abc-1"},
      {{"convert_to_uppercase", "", "", "one"}, "AbC-1", "", "ABC-1"},
      {{"set_field", "x"}, "old", "", "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}|"},
      {{"set_field", "x", "", "entire_line"}, "old", "", "{ERROR_INTERNAL_MISC}"},
  };
  for (auto& c : cases) {
    std::string result = after(c.statement, c.value, c.second);
    // An internal error names its raise point: compare the key only.
    if (!strchr(c.expected, '|') && result.find("}|") != std::string::npos)
      result = result.substr(0, result.find("}|") + 1);
    EXPECT_EQ(result, c.expected) << *c.statement.begin() << " " << c.value;
  }
}

TEST_F(Statements, AReplaceOnTheEntireLineTakesANewLine) {
  entry.line = "GET /a?b HTTP/1.0";
  LogFilter* filter = profile.add_filter(
      {"do_b", "", "", "", "", "", "replace_first", "?b", "", "entire_line"});
  EXPECT_EQ(run_log_filter(filter, profile.ctx(), entry.view(), 0), FILTER_NEXT);
  EXPECT_EQ(entry.line, "GET /a HTTP/1.0");
  EXPECT_EQ(entry.line_resets, 1);
}

TEST_F(Statements, VariablesAddAndSet) {
  EXPECT_EQ(after({"set_variable", "FILTER_TEST_V", "5"}, ""), "");
  EXPECT_EQ(after({"add_numerically_to_variable", "FILTER_TEST_V", "-7"}, ""), "");
  EXPECT_STREQ(get_language_text(profile.ctx(), "FILTER_TEST_V").c_str(), "-2");
  EXPECT_EQ(after({"add_numerically_to_variable", "FILTER_TEST_FRESH", "3"}, ""), "");
  EXPECT_STREQ(get_language_text(profile.ctx(), "FILTER_TEST_FRESH").c_str(), "3");
}

TEST(FilterTypes, DecisionsOfEachType) {
  FilterProfile profile;
  FakeEntry entry;
  struct {
    std::initializer_list<const char*> texts;
    FilterResult expected;
  } cases[] = {
      {{"do_b", "", "", "", "", "", "reject"}, FILTER_REJECT},
      {{"do_b", "", "", "", "", "", "goto_filter_number", "1"}, 0},
      {{"do_b", "", "", "", "", "", "goto", "4"}, 3},
      {{"do_b"}, FILTER_NEXT},
      {{"do_b_then_c", "", "", "", "", "", "goto_filter_number", "5", "", "", "", "accept_as_hit"},
       FILTER_ACCEPT_HIT},
      {{"do_b_then_c", "", "", "", "", "", "accept", "", "", "", "", "reject"},
       FILTER_ACCEPT_PAGE_VIEW},
      {{"do_b_then_c", "", "", "", "", "", "goto_next_filter", "", "", "", "", "goto_next_filter"},
       FILTER_NEXT},
  };
  for (auto& c : cases) {
    LogFilter* filter = profile.add_filter(c.texts);
    EXPECT_EQ(run_log_filter(filter, profile.ctx(), entry.view(), 0), c.expected)
        << filter->texts[TEXT_TYPE] << " " << filter->texts[TEXT_THEN_STATEMENT];
    EXPECT_EQ(profile.raised(), "");
  }
}

TEST(FilterWalk, GotosDecideAndLoopsAreBounded) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  // 1: pages under /skip/ jump to 4; 2: reject .gif; 3: accept as hit; 4: goto 2.
  profile.add_filter({"if_a_then_b_else_c", "page", "", "starts_with", "value", "/skip/",
                      "goto", "4", "", "", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".gif", "reject", "",
                      "", "", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "contains", "value", "hit",
                      "accept_as_hit", "", "", "", "", "goto_next_filter"});
  profile.add_filter({"do_b", "", "", "", "", "", "goto_filter_number", "99"});
  struct {
    const char* page;
    FilterResult walk;
    FilterResult verdict;
  } cases[] = {{"/a.gif", FILTER_REJECT, FILTER_REJECT},
               {"/hit.html", FILTER_ACCEPT_HIT, FILTER_ACCEPT_HIT},
               {"/skip/hit.gif", FILTER_NEXT, FILTER_ACCEPT_PAGE_VIEW},
               {"/plain.html", FILTER_NEXT, FILTER_ACCEPT_PAGE_VIEW}};
  for (auto& c : cases) {
    FakeEntry entry;
    entry.values = {c.page};
    EXPECT_EQ(profile.walk(entry), c.walk) << c.page;
    EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), false), c.verdict) << c.page;
    EXPECT_EQ(profile.raised(), "") << c.page;
  }

  // 4 now leads back to 1: an endless walk for pages under /skip/.
  filter_list_item(&profile.config, 3, false)->texts[TEXT_THEN_PARAM1] = "1";
  reset_compiled_filter(filter_list_item(&profile.config, 3, false));
  FakeEntry looping;
  looping.values = {"/skip/x"};
  EXPECT_EQ(profile.walk(looping), FILTER_REJECT);
  EXPECT_EQ(profile.raised(), "{ERROR_FILTER_LOOP}|" + std::to_string(FILTER_WALK_MIN_STEPS) + "|1");
}

// Filters testing one field one after another share its text, until a
// statement changes a field: the next test reads the new value.
TEST(FilterWalk, AFieldChangedByAFilterIsReadAgain) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".htm", "set_field",
                      "/i.gif", "", "page", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".gif",
                      "accept_as_hit", "", "", "", "", "goto_next_filter"});
  profile.add_filter({"do_b", "", "", "", "", "", "replace_after", "?", "", "page"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "equals", "value", "/p?", "reject", "",
                      "", "", "", "goto_next_filter"});
  struct {
    const char* page;
    FilterResult walk;
  } cases[] = {{"/d.html", FILTER_NEXT},  // the first walk compiles the filters
               {"/index.htm", FILTER_ACCEPT_HIT},
               {"/c.gif", FILTER_ACCEPT_HIT},
               {"/p?long=query", FILTER_REJECT}};
  for (auto& c : cases) {
    FakeEntry entry;
    entry.values = {c.page};
    EXPECT_EQ(profile.walk(entry), c.walk) << c.page;
    EXPECT_EQ(profile.raised(), "") << c.page;
  }
}

// A walk runs compiled do_b filters by their statement alone: each decision
// must still end or steer the walk, and a field change must still be seen.
TEST(FilterWalk, DoBFiltersDecideInAWalkAsWhenRunAlone) {
  struct {
    std::initializer_list<const char*> second;  // the filter after a set_field on page
    FilterResult walk;
  } cases[] = {
      {{"do_b", "", "", "", "", "", "reject"}, FILTER_REJECT},
      {{"do_b", "", "", "", "", "", "accept_as_hit"}, FILTER_ACCEPT_HIT},
      {{"do_b", "", "", "", "", "", "goto_filter_number", "4"}, FILTER_NEXT},
      {{"do_b"}, FILTER_ACCEPT_PAGE_VIEW},
  };
  for (auto& c : cases) {
    FilterProfile profile;
    profile.log_fields({{"page", "page"}});
    profile.add_filter({"do_b", "", "", "", "", "", "set_field", "/set.html", "", "page"});
    profile.add_filter(c.second);
    profile.add_filter({"if_a_then_b_else_c", "page", "", "equals", "value", "/set.html",
                        "accept", "", "", "", "", "reject"});
    for (int walk = 0; walk < 2; walk++) {  // the first walk compiles the filters
      FakeEntry entry;
      entry.values = {"/a.gif"};
      EXPECT_EQ(profile.walk(entry), c.walk) << walk;
      EXPECT_EQ(entry.values[0], "/set.html");
      EXPECT_EQ(profile.raised(), "");
    }
  }
}

// Runs of ends_with tests on one field are tested in one go; a walk with the
// filters debug category on runs every filter by itself, and must decide the
// same: case, literals longer than 8 bytes and of exactly 8, texts shorter
// than the literal, bytes beyond ASCII (never lowered), a jump into the middle
// of a run, a test of another field between runs, a statement that changes
// the field, the empty literal.
TEST(FilterWalk, RunsOfSuffixTestsDecideAsFilterByFilter) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}, {"other", "flat"}});
  auto suffix = [&](const char* field, const char* literal, const char* then,
                    const char* then_param = "") {
    profile.add_filter({"if_a_then_b_else_c", field, "", "ends_with", "value", literal, then,
                        then_param, "", "", "", "goto_next_filter"});
  };
  profile.add_filter({"if_a_then_b_else_c", "page", "", "starts_with", "value", "/jump",
                      "goto_filter_number", "4", "", "", "", "goto_next_filter"});
  suffix("page", ".jpeg", "accept_as_hit");            // 2
  suffix("page", ".GIF", "reject");                    // 3
  suffix("page", ".longsuffix", "accept_as_hit");      // 4
  suffix("page", "12345678", "reject");                // 5
  suffix("page", "caf\xC9", "accept_as_hit");         // 6
  suffix("other", ".x", "accept_as_hit");              // 7
  suffix("page", ".css", "goto_filter_number", "10");  // 8
  suffix("page", "ss", "reject");                      // 9
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".html", "set_field",
                      "/now.png", "", "page", "", "goto_next_filter"});  // 10
  suffix("page", ".PNG", "accept_as_hit");             // 11
  suffix("page", "", "accept");                        // 12
  struct {
    const char* page;
    const char* other;
    FilterResult walk;
  } cases[] = {
      {"/a.JPEG", "", FILTER_ACCEPT_HIT},
      {"/b.gif", "", FILTER_REJECT},
      {"/c.LongSuffix", "", FILTER_ACCEPT_HIT},
      {"longsuffix", "", FILTER_ACCEPT_PAGE_VIEW},
      {"/n/12345678", "", FILTER_REJECT},
      {"2345678", "", FILTER_ACCEPT_PAGE_VIEW},
      {"CAF\xC9", "", FILTER_ACCEPT_HIT},
      {"caf\xE9", "", FILTER_ACCEPT_PAGE_VIEW},
      {"/jump.jpeg", "", FILTER_ACCEPT_PAGE_VIEW},  // 2 and 3 jumped over
      {"/jump.gif", "", FILTER_ACCEPT_PAGE_VIEW},
      {"/jump.z", "y.X", FILTER_ACCEPT_HIT},
      {"/s.css", "", FILTER_ACCEPT_PAGE_VIEW},  // 9 jumped over
      {"/t.ss", "", FILTER_REJECT},
      {"/i.html", "", FILTER_ACCEPT_HIT},  // made /now.png by 10
      {"", "", FILTER_ACCEPT_PAGE_VIEW},
  };
  for (auto& c : cases) {
    FilterResult walks[2];
    std::string pages[2];
    for (int debug = 0; debug < 2; debug++) {
      profile.config.verbose = debug ? DEBUG_FILTERS : 0;
      CapturedStdout out;
      FakeEntry entry;
      entry.values = {c.page, c.other};
      walks[debug] = profile.walk(entry);
      pages[debug] = entry.values[0];
      EXPECT_EQ(profile.raised(), "") << c.page;
    }
    EXPECT_EQ(walks[0], c.walk) << c.page;
    EXPECT_EQ(walks[1], c.walk) << c.page << " (filter by filter)";
    EXPECT_EQ(pages[0], pages[1]) << c.page;
  }
}

// A walk without debug output runs the filters from its plan: statements
// that set, copy or replace values taken apart, a field known after a filter
// set it, jumps decided ahead, runs of suffix tests remembered by the tail of
// the field. With the filters debug category on, every filter runs by
// itself; both must give the same verdict and leave the same values.
TEST(FilterWalk, ThePlannedWalkDecidesAndChangesFieldsAsFilterByFilter) {
  FilterProfile profile;
  profile.log_fields(
      {{"page", "page"}, {"referrer", "flat"}, {"user", "flat"}, {"host", "flat"}, {"id", "flat"}});
  auto test = [&](const char* field, const char* op, const char* literal,
                  std::initializer_list<const char*> then, const char* otherwise = "goto_next_filter") {
    std::vector<const char*> texts = {"if_a_then_b_else_c", field, "", op, "value", literal};
    texts.insert(texts.end(), then.begin(), then.end());
    texts.resize(11, "");
    texts.push_back(otherwise);
    auto* filter = profile.add_filter({});
    for (size_t i = 0; i < texts.size(); i++) filter->texts[i] = texts[i];
  };
  auto statement = [&](std::initializer_list<const char*> then) {
    std::vector<const char*> texts = {"do_b", "", "", "", "", ""};
    texts.insert(texts.end(), then.begin(), then.end());
    auto* filter = profile.add_filter({});
    for (size_t i = 0; i < texts.size(); i++) filter->texts[i] = texts[i];
  };
  statement({"copy_field", "", "", "id", "host"});                              // 1
  test("referrer", "equals", "-", {"set_field", "(none)", "", "referrer"});     // 2
  test("referrer", "equals", "(none)", {"goto_filter_number", "5"});            // 3 reads 2's value
  test("referrer", "contains", "://self/", {"set_field", "(self)", "", "referrer"});
  test("user", "equals", "-", {"goto_filter_number", "7"});                     // 5
  test("user", "starts_with", "bad", {"reject"});                               // 6
  statement({"replace_all", "..", ".", "user"});                                // 7
  statement({"replace_last", "#", "", "referrer"});                             // 8
  statement({"copy_field", "", "", "host", "host"});                            // 9, onto itself
  statement({"replace_after", "?", "(p)", "page"});                             // 10
  test("page", "ends_with", ".htm", {"set_field", "/i.GIF", "", "page"});        // 11
  test("page", "ends_with", ".gif", {"accept_as_hit"});                         // 12: a run
  test("page", "ends_with", ".jpg", {"accept_as_hit"});
  test("page", "ends_with", ".css", {"reject"});
  test("page", "ends_with", ".png", {"goto_filter_number", "17"});
  test("page", "ends_with", "(p)", {"set_field", "/q", "", "id"}, "goto_filter_number");
  test("id", "not_equals", "h1", {"accept_as_hit"});                            // 17
  statement({"replace_first", "h", "H", "id"});                                 // 18
  statement({"accept"});                                                        // 19
  struct Case {
    const char* page;
    const char* referrer;
    const char* user;
    const char* host;
    FilterResult walk;
    const char* values[5];  // page, referrer, user, host, id after the walk
  } cases[] = {
      {"/a.gif", "-", "-", "h1", FILTER_ACCEPT_HIT, {"/a.gif", "(none)", "-", "h1", "h1"}},
      {"/a.html", "http://x/", "bad..guy", "h2", FILTER_REJECT,
       {"/a.html", "http://x/", "bad..guy", "h2", "h2"}},
      {"/a.html", "http://self/#x#", "ok..a...b", "h1", FILTER_NEXT,
       {"/a.html", "(self)", "ok.a.b", "h1", "h1"}},
      {"/a.htm", "http://x/#y#", "-", "h1", FILTER_ACCEPT_HIT,
       {"/i.GIF", "http://x/#y", "-", "h1", "h1"}},
      {"/b.CSS", "-", "u", "h3", FILTER_REJECT, {"/b.CSS", "(none)", "u", "h3", "h3"}},
      {"/b.png", "", "u", "h1", FILTER_ACCEPT_PAGE_VIEW, {"/b.png", "", "u", "h1", "H1"}},
      {"/b.png", "", "u", "h9", FILTER_ACCEPT_HIT, {"/b.png", "", "u", "h9", "h9"}},
      {"/s?x.gif", "-", "-", "h1", FILTER_ACCEPT_HIT, {"/s?(p)", "(none)", "-", "h1", "/q"}},
      {"/t.jpg?a", "r", "-", "h1", FILTER_ACCEPT_HIT, {"/t.jpg?(p)", "r", "-", "h1", "/q"}},
      {"", "", "", "", FILTER_NEXT, {"", "", "", "", ""}},
  };
  auto run = [&](const Case& c, bool debug, std::vector<std::string>& values) {
    profile.config.verbose = debug ? DEBUG_FILTERS : 0;
    CapturedStdout out;
    FakeEntry entry;
    entry.values = {c.page, c.referrer, c.user, c.host, "(empty)"};
    FilterResult result = profile.walk(entry);
    EXPECT_EQ(profile.raised(), "") << c.page;
    values.assign(entry.values.begin(), entry.values.end());
    return result;
  };
  for (int round = 0; round < 2; round++) {  // the first round compiles the filters
    for (const Case& c : cases) {
      for (int debug = 0; debug < 2; debug++) {
        std::vector<std::string> values;
        EXPECT_EQ(run(c, debug, values), c.walk) << c.page << " " << c.host << " debug " << debug;
        for (size_t i = 0; i < 5; i++)
          EXPECT_EQ(values[i], c.values[i]) << c.page << " " << c.host << " field " << i;
      }
    }
  }
  // Many pages, some ending alike, others not, more than the plan remembers
  // for a run: the remembered first holding test never differs from a test
  // of every filter.
  const char* ends[] = {".gif", ".GIF", ".jpg", ".css", ".png", ".htm", ".html", "(p)", "x.gi"};
  for (int n = 0; n < 400; n++) {
    std::string page = "/d" + std::to_string(n % 7) + "/p" + std::to_string(n % 40) + ends[n % 9];
    Case c = {page.c_str(), "r", "u", "h9", 0, {}};
    std::vector<std::string> planned, alone;
    FilterResult walk = run(c, false, planned);
    EXPECT_EQ(walk, run(c, true, alone)) << page;
    EXPECT_EQ(planned, alone) << page;
  }
}

// Walks entry in a round of three: the first compiles the filters, the second
// walks the plan, the third runs each filter alone (debug output on).
FilterResult walk_in_round(FilterProfile& profile, FakeEntry& entry, int round) {
  profile.config.verbose = round == 2 ? DEBUG_FILTERS : 0;
  CapturedStdout out;
  return profile.walk(entry);
}

// A planned walk tests a field by the kind of test it holds (one byte
// compared in place, contains by the literal's first and last bytes, packed
// suffixes, the general operators), on a value the entry held or one a filter
// before it wrote (set, which the walk then knows; copied, which it reads
// again). Each must decide as the filter run alone (debug output on).
TEST(FilterWalk, EachKindOfPlannedTestDecidesAsTheFilterAlone) {
  const std::string far(40, 'x');
  struct Case {
    const char* op;
    const char* literal;
    std::string value;
    bool holds;
  } cases[] = {
      {"equals", "-", "-", true},
      {"equals", "-", "", false},
      {"equals", "-", "--", false},
      {"equals", "-", "+", false},
      {"equals", "abc", "abc", true},
      {"equals", "abc", "abcd", false},
      {"not_equals", "-", "-", false},
      {"not_equals", "-", "x", true},
      {"starts_with", "(", "(worm)", true},
      {"starts_with", "(", "", false},
      {"starts_with", "(", "x(", false},
      {"starts_with", "ab", "abc", true},
      {"starts_with", "ab", "a", false},
      {"contains", "?", "/a?b", true},
      {"contains", "?", "/ab", false},
      {"contains", "ab", "xxab", true},
      {"contains", "ab", "ba", false},
      {"contains", "ab", "a", false},
      {"contains", "ab", far + "ab", true},  // the last place of a long text
      {"contains", "ab", far + "a", false},
      {"contains", "://www.ex.com/", "", false},
      {"contains", "://www.ex.com/", "://www.ex.com/", true},       // one place
      {"contains", "://www.ex.com/", "://www.ex.com", false},       // one byte short
      {"contains", "://www.ex.com/", "http://www.ex.com/", true},   // a short text, 16 bytes or more
      {"contains", "://www.ex.com/", "https://www.ex.co/", false},
      {"contains", "://www.ex.com/", "http://www.ex.com" + far, false},
      {"contains", "://www.ex.com/", "://www.ex.com/" + far, true},  // the first place
      {"contains", "://www.ex.com/", far + "://www.ex.com/", true},   // in the overlapping block
      {"contains", "://www.ex.com/", "abcdefghijklmno://www.ex.com/", true},  // 16 places
      {"contains", "://www.ex.com/", "abcdefghijklmnop://www.ex.com/", true},  // 17 places
      // The first and last bytes in place, a byte between them not.
      {"contains", "://www.ex.com/", "https://www.ex.org/://www.fx.com/" + far, false},
      {"contains", "://www.ex.com/", "a://www.ex.org/", false},
      {"ends_with", ".gif", "/x.GIF", true},
      {"ends_with", ".gif", "/x.giff", false},
      {"ends_with", ".longsuffix", "/a.LONGSUFFIX", true},
      {"ends_with", ".longsuffix", "/a.longsuffi", false},
  };
  enum Written { held, set, copied };
  for (const Case& c : cases) {
    for (Written written : {held, set, copied}) {
      FilterProfile profile;
      profile.log_fields({{"page", "page"}, {"referrer", "flat"}});
      if (written == set)
        profile.add_filter({"do_b", "", "", "", "", "", "set_field", c.value.c_str(), "", "referrer"});
      if (written == copied)
        profile.add_filter({"do_b", "", "", "", "", "", "copy_field", "", "", "referrer", "page"});
      profile.add_filter({"if_a_then_b_else_c", "referrer", "", c.op, "value", c.literal,
                          "accept_as_hit", "", "", "", "", "reject"});
      for (int round = 0; round < 3; round++) {
        FakeEntry entry;
        entry.values = {written == copied ? c.value : "(page)",
                        written == held ? c.value : "(referrer)"};
        EXPECT_EQ(walk_in_round(profile, entry, round), c.holds ? FILTER_ACCEPT_HIT : FILTER_REJECT)
            << c.op << " " << c.literal << " on \"" << c.value << "\" written " << written
            << " round " << round;
        EXPECT_EQ(profile.raised(), "") << c.op << " " << c.value;
      }
    }
  }
}

// A replace whose text to find is one byte is looked for first; where the
// byte is, each kind of replace changes the value as it does alone.
TEST(FilterWalk, APlannedReplaceOfOneByteChangesWhatItWouldAlone) {
  struct Case {
    const char* statement;
    const char* value;
    const char* after;
  } cases[] = {
      {"replace_first", "a?b?c", "aXb?c"}, {"replace_first", "abc", "abc"},
      {"replace_last", "a?b?c", "a?bXc"},  {"replace_last", "?", "X"},
      {"replace_all", "a?b?c", "aXbXc"},   {"replace_all", "", ""},
      {"replace_after", "a?b?c", "a?X"},   {"replace_after", "abc", "abc"},
  };
  for (const Case& c : cases) {
    FilterProfile profile;
    profile.log_fields({{"page", "page"}});
    profile.add_filter({"do_b", "", "", "", "", "", c.statement, "?", "X", "page"});
    profile.add_filter({"if_a_then_b_else_c", "page", "", "equals", "value", c.after,
                        "accept_as_hit", "", "", "", "", "reject"});
    for (int round = 0; round < 3; round++) {
      FakeEntry entry;
      entry.values = {c.value};
      EXPECT_EQ(walk_in_round(profile, entry, round), FILTER_ACCEPT_HIT) << c.statement << " " << c.value;
      EXPECT_EQ(entry.values[0], c.after) << c.statement << " " << c.value << " round " << round;
      EXPECT_EQ(profile.raised(), "") << c.statement;
    }
  }
}

// The step bound counts every filter of a run tested in one go: a loop
// through a run stops at the same filter as one walked filter by filter, for
// runs of several lengths (the bound falls at different places in them).
TEST(FilterWalk, TheStepBoundFallsInsideARunAsItWould) {
  for (int run = 1; run <= 5; run++) {
    FilterProfile profile;
    profile.log_fields({{"page", "page"}});
    for (int k = 0; k < run; k++) {
      std::string literal = "." + std::string(size_t(k + 1), 'a');
      profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", literal.c_str(),
                          "reject", "", "", "", "", "goto_next_filter"});
    }
    profile.add_filter({"do_b", "", "", "", "", "", "goto_filter_number", "1"});
    // run + 1 filters a turn: step 10000 is the one of this position.
    const std::string error = "{ERROR_FILTER_LOOP}|" + std::to_string(FILTER_WALK_MIN_STEPS) +
                              "|" + std::to_string(FILTER_WALK_MIN_STEPS % (run + 1) + 1);
    for (int debug = 0; debug < 2; debug++) {
      profile.config.verbose = debug ? DEBUG_FILTERS : 0;
      CapturedStdout out;
      for (int walk = 0; walk < 2; walk++) {  // the first walk compiles the filters
        FakeEntry entry;
        entry.values = {"/x"};
        EXPECT_EQ(profile.walk(entry), FILTER_REJECT) << run << " " << debug;
        EXPECT_EQ(profile.raised(), error) << run << " " << debug;
      }
    }
  }
}

// A walk prepares what it needs of the filters once, and must see a filter
// changed since, and filters that changed places in the list without being
// compiled again.
TEST(FilterWalk, AWalkSeesFiltersChangedOrMoved) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".gif", "accept", "",
                      "", "", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".png", "reject", "",
                      "", "", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".jpg",
                      "accept_as_hit", "", "", "", "", "goto_next_filter"});
  profile.add_filter({"do_b", "", "", "", "", "", "reject"});
  auto walk = [&](const char* page) {
    FakeEntry entry;
    entry.values = {page};
    FilterResult result = profile.walk(entry);
    EXPECT_EQ(profile.raised(), "") << page;
    return result;
  };
  EXPECT_EQ(walk("/a.gif"), FILTER_ACCEPT_PAGE_VIEW);
  filter_list_item(&profile.config, 0, false)
      ->set_property(profile.ctx(), "rightExpressionValue", ".jpg", 0);
  EXPECT_EQ(walk("/a.gif"), FILTER_REJECT);
  EXPECT_EQ(walk("/a.jpg"), FILTER_ACCEPT_PAGE_VIEW);
  filter_list_item(&profile.config, 0, false)
      ->set_property(profile.ctx(), "rightExpressionValue", ".gif", 0);
  EXPECT_EQ(walk("/a.gif"), FILTER_ACCEPT_PAGE_VIEW);
  EXPECT_EQ(walk("/a.gif"), FILTER_ACCEPT_PAGE_VIEW);  // no filter compiled since the last
  // The second and third change places: the .jpg test now comes first, found
  // inside the run.
  std::vector<TreeObject*>& list = *profile.config.log_filters;
  std::swap(list[1], list[2]);
  EXPECT_EQ(walk("/a.jpg"), FILTER_ACCEPT_HIT);
  EXPECT_EQ(walk("/a.png"), FILTER_REJECT);
  // The first and second change places: found where the run starts.
  std::swap(list[0], list[1]);
  EXPECT_EQ(walk("/a.jpg"), FILTER_ACCEPT_HIT);
  EXPECT_EQ(walk("/a.gif"), FILTER_ACCEPT_PAGE_VIEW);
  EXPECT_EQ(walk("/a.png"), FILTER_REJECT);
}

TEST(FilterWalk, WhatNoFilterDecided) {
  FilterProfile profile;
  profile.add_filter({"do_b"}, true);
  FakeEntry entry;
  EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), true), FILTER_ACCEPT_PAGE_VIEW);
  profile.config.parse_only_with_filters = 1;
  EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), true), FILTER_REJECT);
  EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), false), FILTER_ACCEPT_PAGE_VIEW);
  EXPECT_EQ(profile.raised(), "");
}

TEST(FilterWalk, AFilterThatDoesNotCompileRejectsWithItsError) {
  FilterProfile profile;
  profile.add_filter({"do_b", "", "", "", "", "", "bogus"});
  FakeEntry entry;
  EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), false), FILTER_REJECT);
  EXPECT_EQ(profile.raised(), "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}|bogus");
}

TEST(FilterWalk, TheFiltersDebugCategoryTellsEachStepAndLogDataStaysLiteral) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "equals", "value", "{PRODUCT_NAME}[0-9]{",
                      "reject", "", "", "", "", "goto_next_filter"});
  FakeEntry entry;
  entry.values = {"/x"};
  {
    CapturedStdout out;
    EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), false), FILTER_ACCEPT_PAGE_VIEW);
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(language_variable_exists(profile.ctx(), "THIS_FILTER_NUMBER"));
  }
  profile.config.verbose = DEBUG_FILTERS;
  CapturedStdout out;
  EXPECT_EQ(filter_entry_verdict(profile.ctx(), entry.view(), false), FILTER_ACCEPT_PAGE_VIEW);
  EXPECT_EQ(profile.raised(), "");
  EXPECT_EQ(out.text(),
            "Running filter 1: If the page field = \"{PRODUCT_NAME}[0-9]{\", then reject the entry; "
            "otherwise go to the next filter.\n"
            "Evaluating the condition.\n"
            "The condition is false.\n"
            "Doing statement C.\n"
            "Accepting entry because no filter matched.\n");
}

TEST(FilterWalk, ThreadsShareCompiledFilters) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "matches_using_wildcards", "value", "*.gif",
                      "accept_as_hit", "", "", "", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "matches_using_regexp", "value",
                      "^/private/", "reject", "", "", "", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "starts_with", "value", "/set/",
                      "set_field", "/b.png", "", "page", "", "goto_next_filter"});
  profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".png",
                      "accept_as_hit", "", "", "", "", "goto_next_filter"});
  ASSERT_TRUE(compile_filter_lists(profile.ctx()));
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      thread_struct context(&profile.globals, &profile.config);
      for (int i = 0; i < 2000; i++) {
        FakeEntry entry;
        int kind = (i + t) % 4;
        const char* pages[] = {"/a.gif", "/private/x", "/index.html", "/set/x"};
        entry.values = {pages[kind]};
        FilterResult expected = kind == 1   ? FILTER_REJECT
                                : kind == 2 ? FILTER_ACCEPT_PAGE_VIEW
                                            : FILTER_ACCEPT_HIT;
        if (filter_entry_verdict(&context, entry.view(), false) != expected) wrong[size_t(t)]++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
