// Format header lines inside logs: the fields each kind defines and where, the
// separator and bracket rules, hostile field names, and entries read after a
// header line in the same run.
#include "import/format_header_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/log_field_info.h"
#include "core/thread_struct.h"
#include "import/log_entry.h"
#include "profile_context.h"

namespace {

// (name, index, subindex) of a field read from the log.
using Placement = std::tuple<std::string, int, int>;

// Each test makes fresh profiles, so fields and separators left by one header line do not reach
// the next check. The log field separator starts out empty, which means a separator seen after
// take() was set by the header line. Some tests raise an error on purpose, so the destructor
// clears the error state.
class HeaderProfile : public ProfileContext {
 public:
  HeaderProfile() { run("log_field_separator \"\""); }
  ~HeaderProfile() { reset_error_state(ctx()); }

  bool take(const std::string& line) { return take_format_header_line(ctx(), line); }
  // Returns a pointer into the profile's own field list, or null when no field has that name.
  // Tests that dereference it at once rely on the header having created the field.
  LogFieldInfo* field(const char* name) {
    for (LogFieldInfo* field : *config.log_fields)
      if (field->name == name) return field;
    return nullptr;
  }
  // A missing field gives a placement that matches no expected one, so the comparison fails with a
  // readable value instead of reading through a null pointer.
  Placement placement(const char* name) {
    LogFieldInfo* f = field(name);
    if (!f) return {"(none)", -1, -1};
    return {name, f->index, f->subindex};
  }
};

struct HeaderCase {
  const char* label;
  std::string line;
  // Only the fields worth checking; others that the line defines may be left out, as in the TAB
  // case.
  std::vector<Placement> expected;
  const char* separator;  // runtime separator afterwards
  int brackets;
};

// The index counts the tokens of an entry from 1, and the subindex is 0 for a whole token or
// counts the parts inside a quoted or bracketed one. In the Netscape line the lone dash takes
// position 2, so the user is at 3, and the quoted request at 5 splits into operation, page and
// protocol as 5/1, 5/2 and 5/3. A token that yields no checked field still takes its place: in the
// line with empty tokens, time is at 4. Lines with brackets leave the separator empty and turn
// brackets into quotes.
const HeaderCase header_cases[] = {
    {"W3C names separated by blanks",
     "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes",
     {{"date", 1, 0}, {"time", 2, 0}, {"hostname", 3, 0}, {"operation", 4, 0}, {"page", 5, 0},
      {"server response", 6, 0}, {"size", 7, 0}},
     " ", 0},
    {"W3C names separated by TABs",
     "#Fields: date\ttime\tc-ip\tcs-method\tcs-uri-stem\tsc-status\tsc-bytes",
     {{"date", 1, 0}, {"time", 2, 0}, {"hostname", 3, 0}, {"size", 7, 0}}, "\t", 0},
    {"a W3C line with a bracket", "#Fields: date time [x] c-ip",
     {{"date", 1, 0}, {"_x_", 3, 0}, {"hostname", 4, 0}}, "", 1},
    {"Netscape format= line",
     "format=%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
     "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%",
     {{"hostname", 1, 0}, {"authenticated user", 3, 0}, {"date/time", 4, 1}, {"operation", 5, 1},
      {"page", 5, 2}, {"protocol", 5, 3}, {"server response", 6, 0}, {"size", 7, 0}},
     "", 1},
    {"unknown names, quote-and-percent tokens and empty tokens",
     "#Fields: cs-uri-query \"%x%\" %\"% time",
     {{"cs-uri-query", 1, 0}, {"x", 2, 0}, {"time", 4, 0}}, " ", 0},
    {"WebSTAR names", "!!LOG_FORMAT DATE\tTIME\tRESULT\tHOSTNAME\tURL\tBYTES_SENT",
     {{"date", 1, 0}, {"time", 2, 0}, {"server response", 3, 0}, {"hostname", 4, 0},
      {"page", 5, 0}, {"size", 6, 0}},
     "\t", 0},
    {"bracketed date and time are two halves of one token", "#Fields: [DATE TIME] URL",
     {{"date", 1, 1}, {"time", 1, 2}, {"page", 2, 0}}, "", 1},
    {"Firewall-1 names", "num;date;time;proto;src;dst;s_port",
     {{"date", 2, 0}, {"time", 3, 0}, {"protocol", 4, 0}, {"source", 5, 0},
      {"destination", 6, 0}, {"source port", 7, 0}},
     ";", 0},
};

TEST(FormatHeaderLines, EachKindPlacesItsFields) {
  for (const HeaderCase& c : header_cases) {
    HeaderProfile profile;
    EXPECT_TRUE(profile.take(c.line)) << c.label;
    EXPECT_EQ(profile.error(), "") << c.label;
    // Looks up each expected field by name, so extra fields in the profile do not fail the case.
    for (const Placement& expected : c.expected)
      EXPECT_EQ(profile.placement(std::get<0>(expected).c_str()), expected) << c.label;
    EXPECT_STREQ(profile.config.log_field_separator.c_str(), c.separator) << c.label;
    EXPECT_EQ(profile.config.treat_brackets_as_quotes, c.brackets) << c.label;
  }
}

TEST(FormatHeaderLines, SeparatorAndFormatsOfW3CLines) {
  HeaderProfile blanks;
  blanks.take("#Fields: date time c-ip");
  // Reads the separator through the option lookup as well, which must agree with what the header
  // set.
  EXPECT_STREQ(get_string_option(blanks.ctx(), "log_field_separator", 0), " ");
  EXPECT_EQ(blanks.config.log_time_format_code, 20);  // hh:mm:ss
  EXPECT_EQ(blanks.config.log_date_format_code, 30);  // yyyy/m/d

  // The blank after the colon matters: without it the first name is read as "ields:date", and the
  // time format code becomes 24 instead of 20.
  HeaderProfile no_blank;
  no_blank.take("#Fields:date time");
  EXPECT_EQ(no_blank.config.log_time_format_code, 24);  // h:m:s
  EXPECT_NE(no_blank.field("ields:date"), nullptr);
}

TEST(FormatHeaderLines, NonHeaderLinesAndIgnoredHeaders) {
  HeaderProfile profile;
  EXPECT_FALSE(profile.take("1.2.3.4 - - [x] \"GET / HTTP/1.0\" 200 5"));
  EXPECT_FALSE(profile.take("#Software: Microsoft Internet Information Services 6.0"));
  // A false result means only that the line is not a field header; the date line still has an
  // effect on the next header, as the following test shows.
  EXPECT_FALSE(profile.take("#Date: 2024-01-02 00:00:00"));
  // With this switch even a proper field line is turned down and adds nothing: c-ip would
  // otherwise have made a hostname field.
  profile.config.ignore_format_lines = 1;
  EXPECT_FALSE(profile.take("#Fields: date c-ip"));
  EXPECT_EQ(profile.field("hostname"), nullptr);
}

// The date comes from the "#Date:" line and not from the entries, so its field has index 0, which
// is no token position, and time keeps position 1. After headers are begun anew, a profile that
// took only a field line must have no date field.
TEST(FormatHeaderLines, ADateLineAddsTheDateField) {
  HeaderProfile profile;
  profile.take("#Date: 2024-01-02 00:00:00");
  profile.take("#Fields: time c-ip");
  EXPECT_EQ(profile.placement("date"), Placement("date", 0, 0));
  EXPECT_EQ(profile.placement("time"), Placement("time", 1, 0));
  begin_log_format_headers(profile.ctx());
  HeaderProfile fresh;
  fresh.take("#Fields: time c-ip");
  EXPECT_EQ(fresh.field("date"), nullptr);
}

TEST(FormatHeaderLines, TheSameLineAgainIsNotAppliedAgainInOneLog) {
  HeaderProfile profile;
  const std::string line = "#Fields: c-ip cs-uri-stem";
  profile.take(line);
  profile.field("page")->index = 9;  // stands for anything the line would put back
  // The result is still true for a repeated header, so the caller does not mistake it for an
  // entry, although its positions are not applied a second time.
  EXPECT_TRUE(profile.take(line));
  EXPECT_EQ(profile.placement("page"), Placement("page", 9, 0));
  // Beginning a log's headers forgets the last line, so the same text is applied again and the
  // page goes from 9 back to 2.
  begin_log_format_headers(profile.ctx());
  profile.take(line);
  EXPECT_EQ(profile.placement("page"), Placement("page", 2, 0));
}

// The type of filesize depends on its neighbours: it is a size when alone, but flat when sc-bytes
// already supplies the size field.
TEST(FormatHeaderLines, FilesizeBesideTheByteCountIsFlat) {
  HeaderProfile profile;
  profile.take("#Fields: filesize sc-bytes");
  EXPECT_STREQ(profile.field("filesize")->type.c_str(), "flat");
  EXPECT_STREQ(profile.field("size")->type.c_str(), "size");
  HeaderProfile alone;
  alone.take("#Fields: filesize");
  EXPECT_STREQ(alone.field("filesize")->type.c_str(), "size");
}

// The first header puts hostname at 1 and page at 2; the second puts page at 1 and server response
// at 2. Hostname is not in the second line, and keeping position 1 would make it read the page's
// token, so it drops to 0.
TEST(FormatHeaderLines, ALaterHeaderMovesFieldsOffTakenPositions) {
  HeaderProfile profile;
  profile.take("#Fields: c-ip cs-uri-stem");
  profile.take("#Fields: cs-uri-stem sc-status");
  EXPECT_EQ(profile.placement("page"), Placement("page", 1, 0));
  EXPECT_EQ(profile.placement("server response"), Placement("server response", 2, 0));
  EXPECT_EQ(profile.placement("hostname"), Placement("hostname", 0, 0));
}

// Angle brackets, braces and ampersands each become one underscore, while parentheses and slashes
// stay. That is why the closing script tag ends up as "_/script_".
TEST(FormatHeaderLines, HostileFieldNamesAreMadeSafe) {
  HeaderProfile profile;
  profile.take("#Fields: <script>alert(1)</script> {PRODUCT_NAME} a&b");
  EXPECT_EQ(profile.error(), "");
  EXPECT_NE(profile.field("_script_alert(1)_/script_"), nullptr);
  EXPECT_NE(profile.field("_PRODUCT_NAME_"), nullptr);
  EXPECT_NE(profile.field("a_b"), nullptr);
}

TEST(FormatHeaderLines, TooManyOrTooLongNamesAreRefused) {
  HeaderProfile many;
  std::string line = "#Fields:";
  // The loop runs up to and including the limit, so the line holds exactly one name too many.
  for (int i = 0; i <= MAX_HEADER_LINE_FIELDS; i++) line += " f" + std::to_string(i);
  // A refused header still counts as taken; the refusal shows only in the error.
  EXPECT_TRUE(many.take(line));
  EXPECT_NE(many.error().find("more fields"), std::string::npos);

  HeaderProfile repeated;
  // Names differ from round to round, so each header of 200 adds new fields and the limit on the
  // whole list is reached, though no single line need be too long. The loop stops at the first
  // error.
  for (int round = 0; round < 10 && !repeated.ctx()->error_pending; round++) {
    std::string fields = "#Fields:";
    for (int i = 0; i < 200; i++) fields += " r" + std::to_string(round) + "_" + std::to_string(i);
    repeated.take(fields);
  }
  EXPECT_NE(repeated.error().find("more fields"), std::string::npos);
  // The allowance of 300 is more than one header of 200 names can add, so the list may overshoot
  // by the last header but must not keep growing.
  EXPECT_LE(repeated.config.log_fields->size(), size_t(MAX_HEADER_LOG_FIELDS + 300));

  HeaderProfile long_name;
  long_name.take("#Fields: " + std::string(MAX_HEADER_FIELD_NAME_LENGTH + 1, 'n'));
  EXPECT_NE(long_name.error().find("longer than"), std::string::npos);
}

// The same entry object is reset after each header, so it must cope with fields that did not exist
// when it was first filled.
TEST(FormatHeaderLines, EntriesAfterAHeaderFollowItDuringTheRun) {
  HeaderProfile profile;
  LogEntry entry;
  profile.take("#Fields: date time c-ip cs-uri-stem sc-status");
  entry.reset(profile.ctx(), "2024-03-01 10:00:00 10.0.0.1 /a.html 200");
  // Finds the field's index anew on every call, because the second header adds fields after the
  // lambda is made.
  auto value = [&](const char* name) {
    return std::string(entry.field_value(profile.ctx(), find_log_field_index(profile.ctx(), sstring(name))));
  };
  EXPECT_EQ(value("hostname"), "10.0.0.1");
  EXPECT_EQ(value("page"), "/a.html");
  // The server restarts with more fields: new slots, new positions.
  profile.take("#Fields: date time c-ip cs-uri-stem sc-status cs(User-Agent) x-extra");
  // The two added columns are tokens 6 and 7, so the agent and x-extra are read from there while
  // page stays at 4.
  entry.reset(profile.ctx(), "2024-03-01 10:01:00 10.0.0.2 /b.html 404 Mozilla/5.0 more");
  EXPECT_EQ(value("page"), "/b.html");
  EXPECT_EQ(value("server response"), "404");
  EXPECT_EQ(value("agent"), "Mozilla/5.0");
  EXPECT_EQ(value("x-extra"), "more");
  EXPECT_EQ(profile.error(), "");
}

}  // namespace
