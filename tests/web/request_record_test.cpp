// The request record: a CGI run and the built-in web server fill it alike
// (method, query, header values, cookies), the Cookie header's pieces, and
// form values read back through get_cgi_parameter.
#include "core/request_values.h"
#include "web/request_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "configured_context.h"
#include "core/thread_struct.h"
#include "web/cookies.h"
#include "web/form_input.h"
#include "web/http_request.h"

namespace {

std::map<std::string, std::string> plain(const std::map<sstring, sstring>& values) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : values) out[name.c_str()] = value.c_str();
  return out;
}

// The CGI variables of the request being filled.
const std::map<std::string, std::string>* cgi_variables = nullptr;
const char* cgi_variable(const char* name) {
  auto found = cgi_variables->find(name);
  return found == cgi_variables->end() ? nullptr : found->second.c_str();
}

TEST(RequestRecord, CgiRunAndServerFillTheSameRecord) {
  const struct {
    const char* label;
    std::string http;  // the request as the server receives it
    std::map<std::string, std::string> cgi;  // the same request as a CGI run's variables
    std::map<std::string, std::string> cookies;
  } cases[] = {
      {"a login cookie and a query",
       "GET /brindle?view+Site HTTP/1.1\r\nHost: h:8988\r\nUser-Agent: Mozilla/5.0\r\n"
       "Referer: http://h/x\r\nCookie: authpassword=0123abcd; user=admin\r\n\r\n",
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "view+Site"}, {"HTTP_HOST", "h:8988"},
        {"HTTP_USER_AGENT", "Mozilla/5.0"}, {"HTTP_REFERER", "http://h/x"},
        {"HTTP_COOKIE", "authpassword=0123abcd; user=admin"}},
       {{"authpassword", "0123abcd"}, {"user", "admin"}}},
      {"a later cookie of a name wins; a piece without a name is no cookie",
       "POST /brindle HTTP/1.1\r\nHost: h\r\nUser-Agent: a\r\nReferer: r\r\n"
       "Cookie: a=1;=x; junk ;a=2 ; b = 3\r\n\r\n",
       {{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", ""}, {"HTTP_HOST", "h"}, {"HTTP_USER_AGENT", "a"},
        {"HTTP_REFERER", "r"}, {"HTTP_COOKIE", "a=1;=x; junk ;a=2 ; b = 3"}},
       {{"a", "2"}, {"b", "3"}}},
      {"no cookies",
       "GET /brindle HTTP/1.1\r\nHost: h\r\nUser-Agent: a\r\nReferer: r\r\n\r\n",
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}, {"HTTP_HOST", "h"}, {"HTTP_USER_AGENT", "a"},
        {"HTTP_REFERER", "r"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpRequest request;
    ASSERT_EQ(receive_http_message(c.http, request), HttpReceive::Complete);
    RequestRecord served, cgi;
    fill_request_from_http(served, request);
    cgi_variables = &c.cgi;
    fill_request_from_environment(cgi, cgi_variable);
    for (const RequestRecord* record : {&served, &cgi}) {
      EXPECT_EQ(plain(record->cookies), c.cookies);
      for (const RequestHeaderRow& row : request_header_rows())
        EXPECT_EQ(record->*row.member, served.*row.member) << row.http_name;
      EXPECT_EQ(record->method, served.method);
      EXPECT_EQ(record->query, served.query);
    }
  }
}

TEST(RequestRecord, CookieHeaderKeepsAtMostItsLimit) {
  std::string header;
  for (int i = 0; i < 150; i++) header += "c" + std::to_string(i) + "=v;";
  std::map<sstring, sstring> cookies;
  parse_cookie_header(cookies, header);
  EXPECT_EQ(cookies.size(), 100u);
  EXPECT_EQ(cookies.count("c99"), 1u);
  EXPECT_EQ(cookies.count("c100"), 0u);
}

// A posted form lands in the record of its own unit of work, decoded, and
// get_cgi_parameter reads it there; another unit sees none of it.
TEST(RequestRecord, PostedFormValuesAreTheRecordsOwn) {
  ConfiguredContext unit, other;
  std::string body = "rfcf=my+site&cgionly_x=%3Cb%3E&empty=";
  split_cgi_pairs(unit.ctx(), body.data());
  ASSERT_FALSE(unit.ctx()->error_pending);
  const std::map<std::string, std::string> expected = {
      {"rfcf", "my site"}, {"cgionly_x", "<b>"}, {"empty", ""}};
  EXPECT_EQ(plain(request_record(unit.ctx()).form_values), expected);
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(get_cgi_parameter(unit.ctx(), name.c_str()).c_str(), value) << name;
    EXPECT_STREQ(get_cgi_parameter(other.ctx(), name.c_str()).c_str(), "") << name;
  }
  EXPECT_TRUE(request_record(other.ctx()).form_values.empty());
}

// The settle phase takes the profile the words' text or -p named; without
// one, the profile a row of the words loaded (a view link) stays the plan's.
TEST(RequestPlan, ProfileTheWordsNamedWinsOverNone) {
  const struct {
    const char* label;
    const char* loaded;  // the plan's profile before settle
    const char* named;   // read_from_config_file of the words
    const char* planned;
  } cases[] = {
      {"nothing", "", "", ""},
      {"loaded by a row", "site", "", "site"},
      {"named by the words", "", "other", "other"},
      {"named after a load", "site", "TempConfigs/1/x/site", "TempConfigs/1/x/site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConfiguredContext unit;
    request_plan(unit.ctx()).profile = c.loaded;
    unit.config.read_from_config_file = c.named;
    plan_profile_from_words(unit.ctx());
    EXPECT_STREQ(request_plan(unit.ctx()).profile.c_str(), c.planned);
  }
}

TEST(RequestPlan, TableExportIsWhatTheScratchOptionNames) {
  const struct {
    const char* scratch;
    TableExport kind;
  } cases[] = {
      {"", TableExport::None},          {"exportvisible", TableExport::ShownRows},
      {"exportall", TableExport::AllRows}, {"export", TableExport::None},
      {"scanlog", TableExport::None},   {"scheduled", TableExport::None},
      {"ExportAll", TableExport::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_export_named(c.scratch), c.kind) << c.scratch;
    ConfiguredContext unit;
    unit.config.internal_scratch_option = c.scratch;
    plan_from_options(unit.ctx());
    EXPECT_EQ(request_plan(unit.ctx()).table_export, c.kind) << c.scratch;
  }
}

}  // namespace
