// Format description strings, both dialects: the fields and expression they
// build, lines parsed by that expression, literal characters, failures that
// leave the profile alone, and the database fields and groups afterwards.
#include "import/format_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/init.h"
#include "config/log_field_info.h"
#include "database/database_field_info.h"
#include "database/xref_group.h"
#include "import/log_entry.h"
#include "profile_context.h"

namespace {

// Applies format descriptions to a profile and checks what they leave there: the field list, the
// regular expression, the date options and the values a parsed line yields. Each test builds a
// DescriptionProfile, calls apache or letters for one of the two dialects, and reads the results
// through read_fields, option and value. Calls on one object share its profile, so a second
// description works on what the first one left; the failure and deletion tests rely on this.
class DescriptionProfile : public ProfileContext {
 public:
  // The readers for the field and cross-reference sections have to be installed before a test can
  // run text such as database_field_info.
  DescriptionProfile() {
    install_field_model_sections();
    install_xref_group_section();
  }
  // Clears the error that a rejected description leaves behind and swaps the section readers
  // again, so that neither carries over into the next test.
  ~DescriptionProfile() {
    reset_error_state(ctx());
    install_absent_section_readers();
  }
  void apache(const char* description) {
    apply_apache_log_format_description(ctx(), sstring(description));
  }
  void letters(const char* description) {
    apply_log_format_description(ctx(), sstring(description));
  }
  // Names of the fields read from the line, in list order.
  std::vector<std::string> read_fields() {
    // Derived fields and the visitor id have no text of their own in the line, so they are
    // skipped; what remains can be compared with the codes of the description.
    std::vector<std::string> names;
    for (LogFieldInfo* field : *config.log_fields)
      if (field->derivedFrom == -1 && !is_visitor_id_log_field(field))
        names.push_back(field->name.c_str());
    return names;
  }
  // Resets the entry to the line on every call, so no value survives from an earlier line. The
  // entry stays readable afterwards, which is how the tests reach rejected_by_expression.
  std::string value(const std::string& line, const char* name) {
    entry.reset(ctx(), line);
    return entry.field_value(ctx(), find_log_field_index(ctx(), sstring(name)));
  }
  std::string option(const char* name) { return get_string_option(ctx(), name, 0); }
  LogEntry entry;
};

const char* const APACHE_COMMON = "%h %l %u %t \"%r\" %>s %b";
// A single group takes date and time together, while the zone is matched outside it:
// "[05/Mar/2024:08:15:00 +0100]" captures "05/Mar/2024:08:15:00".
const char* const DATE_PIECE =
    "\\[([0-9][0-9]/[A-Z][a-z][a-z]/[0-9][0-9][0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9]) "
    "[+-][0-9][0-9][0-9][0-9]\\]";

// Seven codes give nine fields because %r alone stands for three: operation, page and protocol.
TEST(ApacheDescription, TheCommonLayoutGivesNineFieldsAndAnAnchoredExpression) {
  DescriptionProfile profile;
  profile.apache(APACHE_COMMON);
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(profile.read_fields(),
            (std::vector<std::string>{"hostname", "client id", "authenticated user", "date/time",
                                      "operation", "page", "protocol", "server response",
                                      "bytes sent"}));
  // Each group stops at the literal that follows it, a space or, for the protocol, the closing
  // quote. The last one has nothing after it and takes the rest of the line.
  EXPECT_EQ(profile.option("log_file_format_regular_expression"),
            std::string("^([^ ]*) ([^ ]*) ([^ ]*) ") + DATE_PIECE +
                " \"([^ ]*) ([^ ]*) ([^\"]*)\" ([^ ]*) (.*)$");
  EXPECT_EQ(profile.option("log_date_format"), "dd/mmm/yyyy:hh:mm:ss");
  std::string line = "10.1.2.3 - alice [05/Mar/2024:08:15:00 +0100] \"GET /docs/a.html HTTP/1.1\" 200 5120";
  EXPECT_EQ(profile.value(line, "hostname"), "10.1.2.3");
  EXPECT_EQ(profile.value(line, "authenticated user"), "alice");
  // The value has a space where the log line has a colon between date and time.
  EXPECT_EQ(profile.value(line, "date/time"), "05/Mar/2024 08:15:00");
  EXPECT_EQ(profile.value(line, "page"), "/docs/a.html");
  EXPECT_EQ(profile.value(line, "server response"), "200");
  EXPECT_EQ(profile.value(line, "bytes sent"), "5120");
}

// Header names are matched by case: Referer becomes the field "referrer", while referer keeps its
// own spelling as a separate field. User-Agent becomes "agent", and X-Forwarded-For keeps its
// name.
TEST(ApacheDescription, HeaderCodes) {
  DescriptionProfile profile;
  profile.apache("%h \"%{Referer}i\" \"%{referer}i\" %{X-Forwarded-For}i %{User-Agent}i");
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(profile.read_fields(), (std::vector<std::string>{"hostname", "referrer", "referer",
                                                             "X-Forwarded-For", "agent"}));
  // The last six characters show that a header code at the end also runs to the end of the line,
  // which an unquoted agent with spaces in it needs.
  std::string expression = profile.option("log_file_format_regular_expression");
  EXPECT_EQ(expression.substr(expression.size() - 6), " (.*)$");
  std::string line = "h \"http://a.example/\" \"r\" 10.0.0.9 Mozilla/5.0 (X11; Linux)";
  EXPECT_EQ(profile.value(line, "referrer"), "http://a.example/");
  EXPECT_EQ(profile.value(line, "X-Forwarded-For"), "10.0.0.9");
  EXPECT_EQ(profile.value(line, "agent"), "Mozilla/5.0 (X11; Linux)");
}

TEST(ApacheDescription, LiteralCharactersMatchOnlyThemselves) {
  struct Case {
    const char* description;
    const char* matching;
    const char* other;
  };
  // The second line of a case is one that must be rejected. Several would slip through if the
  // character kept its meaning in a regular expression: an unescaped dot would accept "aXb", and
  // an unescaped bar would accept "a" alone.
  const Case cases[] = {
      {"%h.%u", "a.b", "aXb"},      {"[%h] %u", "[a] b", "xa] b"},
      {"%h+%u", "a+b", "aab"},      {"(%h)|%u", "(a)|b", "a"},
      {"%h*%u", "a*b", "ab"},       {"%h\\%u", "a\\b", "ab"},
      {"%h]%u", "a]b", "ab"},       {"%h^%u", "a^b", "ab"},
      {"%h-%u", "a-b", "ab"},       {"%h$%u", "a$b", "ab"},
  };
  for (const Case& c : cases) {
    DescriptionProfile profile;
    profile.apache(c.description);
    ASSERT_EQ(profile.error(), "") << c.description;
    EXPECT_EQ(profile.value(c.matching, "hostname"), "a") << c.description;
    EXPECT_EQ(profile.value(c.matching, "authenticated user"), "b") << c.description;
    EXPECT_EQ(profile.entry.rejected_by_expression, 0) << c.description;
    // Called only to parse the line; the value itself does not matter, since the check is on the
    // rejection flag.
    profile.value(c.other, "hostname");
    EXPECT_EQ(profile.entry.rejected_by_expression, 1) << c.description;
  }
}

TEST(ApacheDescription, AnUnknownCodeLeavesTheProfileAsItWas) {
  DescriptionProfile profile;
  profile.apache(APACHE_COMMON);
  std::string expression = profile.option("log_file_format_regular_expression");
  std::vector<std::string> fields = profile.read_fields();
  // Both start with a valid %h, so a profile changed before the whole description was checked
  // would show up as a shortened field list. The second one ends in a lone percent sign.
  for (const char* bad : {"%h %z", "%h %"}) {
    profile.apache(bad);
    std::string message = profile.error();
    EXPECT_NE(message.find("Unrecognized code %"), std::string::npos) << bad;
    EXPECT_EQ(profile.read_fields(), fields) << bad;
    EXPECT_EQ(profile.option("log_file_format_regular_expression"), expression) << bad;
  }
  profile.apache("%z");
  EXPECT_EQ(profile.error(), "Unrecognized code %z in log format string");
}

// %m and %r both supply the operation. The first one keeps the field, so the value is POST and not
// GET, but the second still has its group in the expression. Without counting that group, page
// would receive "GET" instead of "/x".
TEST(ApacheDescription, ARepeatedFieldKeepsTheGroupsInStep) {
  DescriptionProfile profile;
  profile.apache("%m \"%r\" %>s");
  ASSERT_EQ(profile.error(), "");
  std::string line = "POST \"GET /x HTTP/1.0\" 302";
  EXPECT_EQ(profile.value(line, "operation"), "POST");
  EXPECT_EQ(profile.value(line, "page"), "/x");
  EXPECT_EQ(profile.value(line, "server response"), "302");
}

TEST(ApacheDescription, WithoutADateCodeTheDateFormatsStay) {
  DescriptionProfile profile;
  // Sets formats that differ from the one %t would bring, so an unwanted overwrite would be
  // visible.
  profile.run("log_date_format yyyy-mm-dd log_time_format hh:mm:ss");
  profile.apache("%h %u");
  EXPECT_EQ(profile.option("log_date_format"), "yyyy-mm-dd");
}

// This dialect has its own names and letters: %h gives "source IP" and not "hostname", %b gives
// "sc-bytes", %L is the bracketed date, and %R and %A replace the header codes. Eight codes make
// ten fields, again because of %r.
TEST(LetterDescription, FieldsFormatsAndLines) {
  DescriptionProfile profile;
  profile.letters("%h %u %L \"%r\" %s %b \"%R\" \"%A\"");
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(profile.read_fields(),
            (std::vector<std::string>{"source IP", "authenticated user", "date/time", "operation",
                                      "URL", "protocol", "server response", "sc-bytes", "referrer",
                                      "agent"}));
  EXPECT_EQ(profile.option("log_date_format"), "dd/mmm/yyyy:hh:mm:ss");
  std::string line =
      "192.0.2.7 bob [01/Feb/2024:23:59:59 +0000] \"GET /p?q=1 HTTP/1.0\" 200 99 \"-\" \"Agent\"";
  EXPECT_EQ(profile.value(line, "source IP"), "192.0.2.7");
  EXPECT_EQ(profile.value(line, "URL"), "/p?q=1");
  EXPECT_EQ(profile.value(line, "sc-bytes"), "99");
  EXPECT_EQ(profile.value(line, "date/time"), "01/Feb/2024 23:59:59");

  // Other date and time codes bring their own formats, here with a numeric month and the time held
  // in a separate option.
  DescriptionProfile plain;
  plain.letters("%a %w");
  EXPECT_EQ(plain.option("log_date_format"), "dd/mm/yyyy");
  EXPECT_EQ(plain.option("log_time_format"), "hh:mm:ss");

  DescriptionProfile bad;
  bad.letters("%h %Z");
  EXPECT_EQ(bad.error(), "Unrecognized code %Z in log format string");
}

// The first description creates three log fields, and the options then build database fields and
// one group on them. The second description drops %R, so referrer must vanish from both the
// database fields and the group, while the server response stays in both.
TEST(LetterDescription, DatabaseFieldsWhoseLogFieldIsGoneAreDeleted) {
  DescriptionProfile profile;
  profile.letters("%h %R %s");
  profile.run(
      "database_field_info standard \"source IP\" 0 0 false \"\" referrer 0 0 false \"\" "
      "\"server response\" 0 0 false \"\" field_end "
      "cross_reference_groups \"source IP\" referrer \"server response\" xref_group_end "
      "xref_groups_end");
  // Stops here if the setup text was not accepted, as the checks below would otherwise say nothing
  // about deletion.
  ASSERT_EQ(profile.error(), "");
  profile.letters("%h %s");
  ASSERT_EQ(profile.error(), "");
  std::string groups = write_xref_group_list(profile.ctx(), 0, 0).c_str();
  EXPECT_EQ(groups.find("referrer"), std::string::npos) << groups;
  EXPECT_NE(groups.find("server response"), std::string::npos) << groups;
  EXPECT_EQ(find_database_field_index(profile.ctx(), sstring("referrer")), -1);
  // Checks only that the field exists; its position may change once referrer, listed before it, is
  // gone.
  EXPECT_GE(find_database_field_index(profile.ctx(), sstring("server response")), 0);
}

}  // namespace
