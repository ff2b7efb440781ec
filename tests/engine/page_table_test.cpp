// The page table: every row refuses a requester below its access and a
// method it does not accept before its handler runs, and the words of a
// request find their row.
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "engine/page_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "default_options_run.h"
#include "engine/authentication.h"
#include "stdout_capture.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

const char* const EXIT = "No error -- exit";

// A browser request's unit of work with default options; the requester is
// set up by the test before a page is served.
class PageRun : public DefaultOptionsRun {
 public:
  PageRun() {
    response_record(&globals).browser_mode = 1;
    globals.program_name = "brindle";
    config.security_mode = "browse_only";
  }
  // The query's words (word 0, the program, first), as read_words leaves them.
  void words(const std::vector<std::string>& list) {
    for (const std::string& w : list) {
      char* copy = static_cast<char*>(SMALLOC(ctx(), int(w.size()) + 1, "test words"));
      memcpy(copy, w.c_str(), w.size() + 1);
      globals.command_line_words[globals.command_line_word_count++] = copy;
    }
  }
  // Serves row; the raised text ("" without error).
  std::string serve(const PageRow& row) {
    StdoutCapture capture;
    serve_page(ctx(), row);
    page = capture.finish();
    param1 = error_param(ctx(), 1);
    return take_raised(ctx());
  }
  std::string page;
  std::string param1;  // of the raised error
};

// Makes run's request reach row: its first word, then "x" up to its fewest
// words; or, for a page named by interview_page, that option's value.
void reach(PageRun& run, const PageRow& row) {
  std::vector<std::string> list = {"brindle"};
  if (!row.first_word) run.config.interview_page = row.interview_page;
  else if (*row.first_word) list.push_back(row.first_word);
  while (int(list.size()) < row.min_words) list.push_back("x");
  run.words(list);
  // A page that only a form reaches (the logout) gets one of the login's own
  // pages: the requester alone is what these tests vary.
  if (!(row.methods & PAGE_GET)) {
    request_record(run.ctx()).method = "POST";
    requester_record(run.ctx()).state_change_request = 1;
  }
}

std::string label(const PageRow& row) { return std::string("page \"") + page_row_name(row) + "\""; }

struct Requester {
  const char* name;
  int reaches;  // the highest access it reaches: 0 anyone, 1 viewer, 2 administrator
  void (*set_up)(PageRun& run);
};

const Requester REQUESTERS[] = {
    {"no login (authentication command, no credentials)", 0,
     [](PageRun& run) { run.config.authentication_command_line = "/nonexistent/auth"; }},
    {"forged token, authentication command", 0,
     [](PageRun& run) {
       run.config.authentication_command_line = "/nonexistent/auth";
       request_record(run.ctx()).cookies["authpassword"] = "0123456789abcdef0123456789abcdef";
     }},
    {"viewer", 1, [](PageRun&) {}},
    {"forged token", 1,
     [](PageRun& run) {
       request_record(run.ctx()).cookies["authpassword"] = "0123456789abcdef0123456789abcdef";
     }},
    {"administrator", 2,
     [](PageRun& run) {
       requester_record(run.ctx()).authenticated = 1;
       requester_record(run.ctx()).admin_authenticated = 1;
     }},
};

int needs(PageAccess access) {
  return access == PageAccess::Anyone ? 0 : access == PageAccess::Viewer ? 1 : 2;
}

TEST(PageTable, EveryRowRefusesTheWrongRequesterBeforeItsHandler) {
  for (const PageRow& row : page_rows()) {
    for (const Requester& requester : REQUESTERS) {
      SCOPED_TRACE(label(row) + ", " + requester.name);
      PageRun run;
      reach(run, row);
      requester.set_up(run);
      std::string raised = run.serve(row);
      if (requester.reaches < needs(row.access)) {
        EXPECT_EQ(raised, EXIT);
        EXPECT_EQ(requester_record(run.ctx()).login_page_shown, 1) << run.page;
      } else {
        // The handler ran and ended the run: with the logout page (the login
        // page saying that the login has ended), or the profile "x" it could
        // not open (the view too).
        if (label(row) == "page \"logout\"")
          EXPECT_NE(run.page.find("You have logged out."), std::string::npos) << run.page;
        else
          EXPECT_EQ(requester_record(run.ctx()).login_page_shown, 0) << run.page;
        EXPECT_NE(raised, "");
      }
    }
  }
}

TEST(PageTable, EveryRowRefusesMethodsItDoesNotAccept) {
  for (const PageRow& row : page_rows()) {
    for (const char* method : {"PUT", "DELETE", "OPTIONS", "GET", "HEAD", "POST"}) {
      bool accepted = (std::string(method) == "GET" && (row.methods & PAGE_GET)) ||
                      (std::string(method) == "HEAD" && (row.methods & PAGE_HEAD)) ||
                      (std::string(method) == "POST" && (row.methods & PAGE_POST));
      SCOPED_TRACE(label(row) + ", " + method);
      PageRun run;
      reach(run, row);
      requester_record(run.ctx()).authenticated = requester_record(run.ctx()).admin_authenticated = 1;
      request_record(run.ctx()).method = method;
      std::string raised = run.serve(row);
      if (accepted) {
        EXPECT_EQ(raised.find("{ERROR_PAGE_METHOD_NOT_ALLOWED}"), std::string::npos) << raised;
        continue;
      }
      EXPECT_EQ(raised.find("{ERROR_PAGE_METHOD_NOT_ALLOWED}"), 0u) << raised;
      EXPECT_STREQ(request_record(run.ctx()).error_status, "405 Method Not Allowed");
      EXPECT_EQ(run.page, "");
    }
  }
}

// The forgery rule is the row's: a POST to a page that a posted form changes,
// or to the logout, is refused without the login's token; a page that only
// reads asks for none. The administrator sends every request here.
TEST(PageTable, EveryRowAsksTheTokenItsChangeNeeds) {
  for (const PageRow& row : page_rows()) {
    if (!(row.methods & PAGE_POST)) continue;
    for (bool with_token : {false, true}) {
      SCOPED_TRACE(label(row) + (with_token ? ", with the token" : ", without a token"));
      PageRun run;
      reach(run, row);
      requester_record(run.ctx()).authenticated = requester_record(run.ctx()).admin_authenticated = 1;
      RequestRecord& request = request_record(run.ctx());
      request.method = "POST";
      requester_record(run.ctx()).state_change_request = with_token;
      if (with_token) {
        sstring token = request_form_token(run.ctx());
        ASSERT_FALSE(run.ctx()->error_pending);
        request.form_values[FORM_TOKEN_FIELD] = token;
      }
      std::string raised = run.serve(row);
      bool refused = raised.rfind("{ERROR_FORM_TOKEN}", 0) == 0;
      EXPECT_EQ(refused, row.change != PageChange::None && !with_token) << raised;
      if (refused) {
        EXPECT_STREQ(request.error_status, "403 Forbidden");
      }
    }
  }
  // Rows every walk must meet with their rule.
  EXPECT_EQ(find_named_page_row("logout")->change, PageChange::Logout);
  EXPECT_EQ(find_named_page_row("mainmenu")->change, PageChange::PostedForm);
  EXPECT_EQ(find_named_page_row("view")->change, PageChange::None);
}

TEST(PageTable, WordsFindTheirRow) {
  const struct {
    std::vector<std::string> words;
    int posted;
    const char* first_word;  // null: no page
    int min_words;
  } cases[] = {
      {{"brindle"}, 0, "", 1},
      {{"brindle"}, 2, nullptr, 0},  // a posted form without words is no start page
      {{"brindle", "admin"}, 0, "admin", 2},
      {{"brindle", "open"}, 0, "open", 2},
      {{"brindle", "open", "myprofile"}, 0, "open", 3},
      {{"brindle", "user", "name"}, 0, "user", 2},
      {{"brindle", "ho", "cm"}, 0, "ho", 3},
      {{"brindle", "menu", "extra"}, 0, nullptr, 0},
      {{"brindle", "logoutx"}, 0, nullptr, 0},
      {{"brindle", "cm", "vs"}, 0, nullptr, 0},
      {{"brindle", "view", "Site"}, 0, "view", 3},
      {{"brindle", "view", "Site", "*3"}, 0, "view", 3},
      {{"brindle", "view"}, 0, nullptr, 0},
      {{"brindle", "view", "Site", "*3", "x"}, 0, nullptr, 0},
      {{"brindle", "configpage"}, 0, nullptr, 0},  // named by interview_page only
  };
  for (const auto& c : cases) {
    PageRun run;
    run.words(c.words);
    response_record(&run.globals).posted_parameter_count = c.posted;
    const PageRow* row = find_page_row(run.ctx());
    std::string shown = c.words.size() > 1 ? c.words[1] : "(none)";
    if (!c.first_word) {
      EXPECT_EQ(row, nullptr) << shown;
      continue;
    }
    ASSERT_NE(row, nullptr) << shown;
    EXPECT_STREQ(row->first_word, c.first_word) << shown;
    EXPECT_EQ(row->min_words, c.min_words) << shown;
  }
}

TEST(PageTable, StartPageIsTheAdministratorsWhenBrowsersMayModifyProfiles) {
  const PageRow* start = nullptr;
  for (const PageRow& row : page_rows())
    if (row.first_word && !*row.first_word) start = &row;
  ASSERT_NE(start, nullptr);
  PageRun viewer;
  viewer.config.security_mode = "browse_and_modify";
  viewer.words({"brindle"});
  EXPECT_EQ(viewer.serve(*start), EXIT);
  EXPECT_EQ(requester_record(viewer.ctx()).login_page_shown, 1);
  PageRun admin;
  admin.config.security_mode = "browse_and_modify";
  admin.words({"brindle"});
  requester_record(admin.ctx()).authenticated = requester_record(admin.ctx()).admin_authenticated = 1;
  EXPECT_EQ(admin.serve(*start), EXIT);
  EXPECT_NE(admin.page.find("<title>Administrative Menu</title>"), std::string::npos) << admin.page;
}

// The option interview_page names the administrator's pages of the loaded
// profile; any other value is a setup wizard's page, which has no row.
TEST(PageTable, InterviewPagesFindTheirRow) {
  const struct {
    const char* interview_page;
    bool found;
  } cases[] = {
      {"configpage", true},  {"scheduling", true},  {"databaseinfo", true},
      {"editoptions", true}, {"preferences", true}, {"defaultconfig", true},
      {"", false},           {"configname", false}, {"CONFIGPAGE", false},
  };
  for (const auto& c : cases) {
    PageRun run;
    run.words({"brindle"});
    run.config.interview_page = c.interview_page;
    const PageRow* row = find_interview_page_row(run.ctx());
    EXPECT_EQ(row != nullptr, c.found) << c.interview_page;
    if (!row) continue;
    EXPECT_STREQ(row->interview_page, c.interview_page);
    EXPECT_EQ(row->access, PageAccess::Administrator) << c.interview_page;
    EXPECT_EQ(find_page_row(run.ctx())->first_word, std::string());  // words find the start page
  }
}

// A view request's row opens the profile for the view and lets the run go on
// to show it; a profile that cannot be opened ends it.
TEST(PageTable, ViewRowOpensTheProfileAndTheRunGoesOn) {
  PageRun run;
  run.words({"brindle", "view", "x", "*3"});
  const PageRow* row = find_page_row(run.ctx());
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->run_goes_on);
  EXPECT_NE(run.serve(*row), "");
  EXPECT_EQ(run.page, "");
}

}  // namespace
