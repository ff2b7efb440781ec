// The filter record: compilation errors with their keys and parameters, the
// stored texts that compilation leaves alone, field names past the hundredth
// field, wildcard patterns, regular expressions that do not compile, copies.
#include "filters/log_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "filter_fixture.h"
#include "core/thread_struct.h"

namespace {

// The texts fill the filter's slots from the front: type, left type and value, operator, right
// type and value, then a then statement with four parameters and an else statement with its own.
// Slots past the end of a row keep what a new filter has.
struct CompileCase {
  const char* label;
  std::initializer_list<const char*> texts;
  // The key stands in braces and a bar introduces its parameter, so a trailing bar means the
  // parameter was raised but empty, while no bar means the error carries none.
  const char* raised;  // "" when it compiles
};

// The rows also fix which parts a filter type needs. An empty else passes for do_b but fails for
// do_b_then_c, and operator "none" passes for do_b although an unknown operator such as
// "resembles" still fails there. The operator, left and right rows leave the else empty too, so
// their errors must win over the one for the else.
const CompileCase compile_cases[] = {
    {"a new filter: do_b with an empty else", {}, ""},
    {"if filter with an empty else",
     {"if_a_then_b_else_c", "value", "a", "equals", "value", "a", "reject"},
     "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}|"},
    {"do_b_then_c with an empty else", {"do_b_then_c"}, "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}|"},
    {"no operator", {"if_a_then_b_else_c", "value", "a", "none", "value", "b"},
     "{ERROR_NO_FILTER_OPERATOR}"},
    {"empty operator", {"if_a_then_b_else_c", "value", "a", "", "value", "b"},
     "{ERROR_NO_FILTER_OPERATOR}"},
    {"left none", {"if_a_then_b_else_c", "none", "a", "equals", "value", "b"},
     "{ERROR_NO_FILTER_LEFT_TYPE}"},
    {"right none", {"if_a_then_b_else_c", "value", "a", "equals", "none", "b"},
     "{ERROR_NO_FILTER_RIGHT_TYPE}"},
    {"unknown type", {"do_c"}, "{ERROR_UNKNOWN_FILTER_TYPE}|do_c"},
    {"unknown then statement", {"do_b", "", "", "", "", "", "jump"},
     "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}|jump"},
    {"unknown operator of a do_b filter", {"do_b", "", "", "resembles"},
     "{UNKNOWN_FILTER_OPERATOR_TYPE}|resembles"},
    {"operator none passes for do_b", {"do_b", "", "", "none"}, ""},
    {"aliases", {"if_a_then_b_else_c", "value", "a", "matches", "value", "b", "accept", "", "", "",
                 "", "goto", "3"}, ""},
};

TEST(LogFilterCompile, ErrorKeysAndParameters) {
  for (const CompileCase& c : compile_cases) {
    FilterProfile profile;
    LogFilter* filter = profile.add_filter(c.texts);
    bool compiled = compile_log_filter(filter, profile.ctx());
    EXPECT_EQ(profile.raised(), c.raised) << c.label;
    EXPECT_EQ(compiled, std::string(c.raised).empty()) << c.label;
    // The flag has to agree with the return value: a failed compilation must leave it at 0.
    EXPECT_EQ(filter->compiled.load(), compiled ? 1 : 0) << c.label;
  }
}

TEST(LogFilterCompile, AliasesGiveTheirCodesAndLeaveTheStoredTexts) {
  FilterProfile profile;
  LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", "value", "a", "matches", "value",
                                          "b", "accept", "", "", "", "", "goto", "3"});
  ASSERT_TRUE(compile_log_filter(filter, profile.ctx()));
  EXPECT_EQ(filter->operator_code, OPERATOR_MATCHES_REGEXP);
  EXPECT_EQ(filter->then_statement.code, STATEMENT_ACCEPT_AS_PAGE_VIEW);
  EXPECT_EQ(filter->else_statement.code, STATEMENT_GOTO_FILTER_NUMBER);
  // The number is parsed from the else statement's first parameter, the "3" after "goto".
  EXPECT_EQ(filter->else_statement.number, 3);
  EXPECT_STREQ(filter->texts[TEXT_OPERATOR].c_str(), "matches");
}

// Escapes must be decoded exactly once, from the stored text into the compiled value. "%2522"
// becomes "%22" because only "%25" turns into a percent sign; if the result were written back to
// the texts, the next round would decode it again to a quote.
TEST(LogFilterCompile, CompilingNeverChangesTheStoredTexts) {
  FilterProfile profile;
  LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", "value", "%2522 a\\'b", "equals",
                                          "value", "%2522", "set_field", "%41", "", "page", "",
                                          "goto_next_filter"});
  std::string before = describe_log_filter(filter, profile.ctx(), true).c_str();
  for (int round = 0; round < 3; round++) {
    // Clearing the compiled state makes each round start from the stored texts again.
    reset_compiled_filter(filter);
    ASSERT_TRUE(compile_log_filter(filter, profile.ctx()));
    EXPECT_STREQ(filter->right.value.c_str(), "%22");
    EXPECT_STREQ(filter->left.value.c_str(), "%22 a'b");
    EXPECT_STREQ(filter->then_statement.params[0].c_str(), "A");
  }
  EXPECT_EQ(describe_log_filter(filter, profile.ctx(), true).c_str(), before);
}

TEST(LogFilterCompile, FieldNamesResolveOrAddFieldsAndPastTheHundredthFieldStayFields) {
  FilterProfile profile;
  for (int i = 0; i < 120; i++) {
    std::string name = "f" + std::to_string(i);
    // Fields are added in order, so the index of each equals the number in its name; only f105 is
    // an integer.
    profile.log_fields({{name.c_str(), i == 105 ? "integer" : "flat"}});
  }
  // A field name stands directly in the type slot, where other filters have "value", and the value
  // slot beside it stays empty.
  LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", "f105", "", "equals", "f101", "",
                                          "reject", "", "", "", "", "goto_next_filter"});
  ASSERT_TRUE(compile_log_filter(filter, profile.ctx())) << profile.raised();
  EXPECT_EQ(filter->left.code, EXPRESSION_FIELD);
  EXPECT_EQ(filter->left.field, 105);
  EXPECT_EQ(filter->right.code, EXPRESSION_FIELD);
  EXPECT_EQ(filter->right.field, 101);
  // One numeric side is enough: f105 is an integer while f101 is flat.
  EXPECT_EQ(filter->numeric_comparison, 1);

  LogFilter* adds = profile.add_filter({"do_b", "", "", "", "", "", "set_field", "x", "", "brand new"});
  ASSERT_TRUE(compile_log_filter(adds, profile.ctx()));
  // Compiling a statement with an unknown field name extends the profile's field list. The 120
  // existing fields take 0 to 119, so the new one gets 120.
  EXPECT_EQ(adds->then_statement.field1, 120);
  EXPECT_EQ(profile.field("brand new"), 120);
}

TEST(LogFilterCompile, StatementFieldParameters) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  // The third parameter of a statement names its first field and the fourth its second. Here the
  // then statement has "entire_line" as its first, while the else statement has only a second,
  // "page".
  LogFilter* filter = profile.add_filter(
      {"do_b_then_c", "", "", "", "", "", "replace_all", "a", "b", "entire_line", "",
       "copy_field", "", "", "", "page"});
  ASSERT_TRUE(compile_log_filter(filter, profile.ctx()));
  EXPECT_EQ(statement_field_index(filter, profile.ctx(), true, false), FILTER_FIELD_ENTIRE_LINE);
  EXPECT_EQ(statement_field_index(filter, profile.ctx(), false, true), 0);
  // The else statement's first field is empty, which compilation accepted; the error appears only
  // when the index is asked for, with the empty name as its parameter.
  EXPECT_EQ(statement_field_index(filter, profile.ctx(), false, false), FILTER_FIELD_NONE);
  EXPECT_EQ(profile.raised(), "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}|");
}

TEST(LogFilterCompile, CopiesAreCollapsedAndUncompiledWithEqualTexts) {
  FilterProfile profile;
  LogFilter* filter = profile.add_filter({"do_b", "", "", "", "", "", "reject"});
  // Both flags are made nonzero in the source first, so the zeros in the copy show that cloning
  // resets them.
  filter->expanded = 1;
  ASSERT_TRUE(compile_log_filter(filter, profile.ctx()));
  std::unique_ptr<LogFilter> copy(static_cast<LogFilter*>(filter->clone()));
  EXPECT_EQ(copy->expanded, 0);
  EXPECT_EQ(copy->compiled.load(), 0);
  for (int i = 0; i < FILTER_TEXT_COUNT; i++) EXPECT_EQ(copy->texts[i], filter->texts[i]) << i;
}

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// Several rows would turn out differently if a character kept its regular expression meaning:
// "a+b*" would match "aab", and "(x)|y" would match "y" alone. "/logo.gifs" fails because the
// pattern must cover the whole text.
const WildcardCase wildcard_cases[] = {
    {"*.gif", "/logo.gif", true},      {"*.gif", "/logo.gifs", false},
    {"*.gif", "/logoXgif", false},     {"?.gif", "a.gif", true},
    {"a+b*", "a+bc", true},            {"a+b*", "aab", false},
    {"(x)|y", "(x)|y", true},          {"(x)|y", "y", false},
    {"{2}", "{2}", true},              {"c:\\dir\\*", "c:\\dir\\file", true},
    {"^$[]", "^$[]", true},            {"", "", true},
};

TEST(LogFilterCompile, WildcardsEscapeEveryMetacharacterButStarAndQuestionMark) {
  FilterProfile profile;
  for (const WildcardCase& c : wildcard_cases) {
    LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", "value", "", "matches_using_wildcards",
                                            "value", "", "reject", "", "", "", "", "goto_next_filter"});
    filter->texts[TEXT_RIGHT_VALUE] = c.pattern;
    ASSERT_TRUE(compile_log_filter(filter, profile.ctx())) << c.pattern;
    // The compiled expression is matched directly, so the result doesn't depend on the filter's
    // statements.
    EXPECT_EQ(filter_regexp_matches(profile.ctx(), filter->right_regexp, c.text, nullptr), c.matches)
        << c.pattern << " on " << c.text;
    EXPECT_EQ(profile.raised(), "") << c.pattern;
  }
}

TEST(LogFilterCompile, ARegularExpressionThatDoesNotCompileFailsEveryUse) {
  FilterProfile profile;
  LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", "value", "abc", "matches_using_regexp",
                                          "value", "a(b", "reject", "", "", "", "", "goto_next_filter"});
  // Compilation succeeds despite the unclosed parenthesis, since the expression itself is only
  // compiled when the filter runs.
  ASSERT_TRUE(compile_log_filter(filter, profile.ctx()));
  FakeEntry entry;
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(run_log_filter(filter, profile.ctx(), entry.view(), 0), FILTER_REJECT);
    // The then statement is a reject as well, so the result alone could come from a match; the
    // raised error tells the two apart. The second round checks that a failed expression isn't
    // taken for a usable one later.
    EXPECT_EQ(profile.raised(), "{ERROR_COMPILING_REGEXP}|a(b");
  }
  // No statement of this filter rejects, so the FILTER_REJECT below can only come from the failed
  // expression.
  LogFilter* statement = profile.add_filter(
      {"do_b", "", "", "", "", "", "copy_field_regexp", "[z", "", "a", "b"});
  EXPECT_EQ(run_log_filter(statement, profile.ctx(), entry.view(), 1), FILTER_REJECT);
  EXPECT_EQ(profile.raised(), "{ERROR_COMPILING_REGEXP}|[z");
}

}  // namespace
