// The route table: every page row refuses a requester below its own and a
// method it does not accept before its handler runs, every row asks the
// token its change needs, and a request finds its row.
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "engine/routes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "default_options_run.h"
#include "access/form_token.h"
#include "stdout_capture.h"
#include "web/request_plan.h"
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
  std::string serve(const Route& row) {
    StdoutCapture capture;
    RouteRequest request = query_route_request(ctx());
    answered = serve_route(ctx(), row, request);
    page = capture.finish();
    param1 = error_param(ctx(), 1);
    return take_raised(ctx());
  }
  std::string page;
  std::string param1;  // of the raised error
  bool answered = false;
};

// The rows that a request's words or the option interview_page name.
bool is_page(const Route& row) {
  return row.match.kind == RouteKind::QueryWord || row.match.kind == RouteKind::InterviewPage;
}

// Makes run's request reach row: its first word, then "x" up to its fewest
// words; or, for a page named by interview_page, that option's value.
void reach(PageRun& run, const Route& row) {
  std::vector<std::string> list = {"brindle"};
  if (row.match.kind == RouteKind::InterviewPage) request_plan(run.ctx()).page = row.match.name;
  else if (*row.match.name) list.push_back(row.match.name);
  while (int(list.size()) < row.match.min_words) list.push_back("x");
  run.words(list);
  // A page that only a form reaches (the logout) gets one of the login's own
  // pages: the requester alone is what these tests vary.
  if (!(row.methods & ROUTE_GET)) {
    request_record(run.ctx()).method = "POST";
    requester_record(run.ctx()).state_change_request = 1;
  }
}

std::string label(const Route& row) { return std::string("page \"") + row.match.name + "\""; }

struct Sender {
  const char* name;
  int reaches;  // the highest access it reaches: 0 anyone, 1 viewer, 2 administrator
  void (*set_up)(PageRun& run);
};

const Sender REQUESTERS[] = {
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

int needs(Requester who) {
  return who == Requester::Anyone ? 0 : who == Requester::Viewer ? 1 : 2;
}

TEST(Routes, EveryPageRefusesTheWrongRequesterBeforeItsHandler) {
  for (const Route& row : routes()) {
    if (!is_page(row)) continue;
    for (const Sender& requester : REQUESTERS) {
      SCOPED_TRACE(label(row) + ", " + requester.name);
      PageRun run;
      reach(run, row);
      requester.set_up(run);
      std::string raised = run.serve(row);
      if (requester.reaches < needs(row.who)) {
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

TEST(Routes, EveryPageRefusesMethodsItDoesNotAccept) {
  for (const Route& row : routes()) {
    if (!is_page(row)) continue;
    for (const char* method : {"PUT", "DELETE", "OPTIONS", "GET", "HEAD", "POST"}) {
      bool accepted = (std::string(method) == "GET" && (row.methods & ROUTE_GET)) ||
                      (std::string(method) == "HEAD" && (row.methods & ROUTE_HEAD)) ||
                      (std::string(method) == "POST" && (row.methods & ROUTE_POST));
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
TEST(Routes, EveryPageAsksTheTokenItsChangeNeeds) {
  for (const Route& row : routes()) {
    if (!is_page(row) || !(row.methods & ROUTE_POST)) continue;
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
      EXPECT_EQ(refused, row.token != RouteToken::None && !with_token) << raised;
      if (refused) {
        EXPECT_STREQ(request.error_status, "403 Forbidden");
      }
    }
  }
  // Rows every walk must meet with their rule.
  EXPECT_EQ(find_named_route(RouteKind::QueryWord, "logout")->token, RouteToken::Required);
  EXPECT_EQ(find_named_route(RouteKind::QueryWord, "mainmenu")->token, RouteToken::PostedForm);
  EXPECT_EQ(find_named_route(RouteKind::QueryWord, "view")->token, RouteToken::None);
}

// The profile a run writes is the plan's, taken from what the words named
// once they settle: the row writes it and empties it, and an option left
// behind (a page that moved the run on emptied the plan) writes nothing.
TEST(Routes, PlansProfileToWriteDecidesTheWrite) {
  const Route* row = find_named_route(RouteKind::RunOption, "write_to_config_file");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->match.when, nullptr);
  {
    PageRun run;
    run.words({"brindle"});
    run.config.write_to_config_file = "written";
    plan_profile_from_words(run.ctx());
    ASSERT_TRUE(row->match.when(run.ctx(), RouteRequest()));
    EXPECT_EQ(run.serve(*row), "");
    EXPECT_FALSE(run.answered);
    EXPECT_TRUE(std::filesystem::exists(run.path("Configs/written")));
    EXPECT_EQ(request_plan(run.ctx()).profile, "written");
    EXPECT_FALSE(row->match.when(run.ctx(), RouteRequest())) << "written twice";
  }
  {
    PageRun run;
    run.words({"brindle"});
    run.config.write_to_config_file = "left";
    EXPECT_FALSE(row->match.when(run.ctx(), RouteRequest()));
  }
}

TEST(Routes, WordsFindTheirRow) {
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
    const Route* row = find_route(run.ctx(), RouteKind::QueryWord, query_route_request(run.ctx()));
    std::string shown = c.words.size() > 1 ? c.words[1] : "(none)";
    if (!c.first_word) {
      EXPECT_EQ(row, nullptr) << shown;
      continue;
    }
    ASSERT_NE(row, nullptr) << shown;
    EXPECT_STREQ(row->match.name, c.first_word) << shown;
    EXPECT_EQ(row->match.min_words, c.min_words) << shown;
  }
}

TEST(Routes, StartPageIsTheAdministratorsWhenBrowsersMayModifyProfiles) {
  const Route* start = find_named_route(RouteKind::QueryWord, "");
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
TEST(Routes, InterviewPagesFindTheirRow) {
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
    request_plan(run.ctx()).page = c.interview_page;
    const Route* row = find_route(run.ctx(), RouteKind::InterviewPage, RouteRequest());
    EXPECT_EQ(row != nullptr, c.found) << c.interview_page;
    if (!row) continue;
    EXPECT_STREQ(row->match.name, c.interview_page);
    EXPECT_EQ(row->who, Requester::Administrator) << c.interview_page;
    // The words find the start page.
    EXPECT_EQ(find_route(run.ctx(), RouteKind::QueryWord, query_route_request(run.ctx()))->match.name, std::string());
  }
}

// A view request's row opens the profile for the view and lets the run go on
// to show it; a profile that cannot be opened ends it.
TEST(Routes, ViewRowOpensTheProfileAndTheRunGoesOn) {
  PageRun run;
  run.words({"brindle", "view", "x", "*3"});
  const Route* row = find_route(run.ctx(), RouteKind::QueryWord, query_route_request(run.ctx()));
  ASSERT_NE(row, nullptr);
  EXPECT_NE(run.serve(*row), "");
  EXPECT_EQ(run.page, "");
}

// Whatever changes state is reached only by a state-change request: every
// button and action of the administrator needs the token, and so does every
// row of the dispatcher that a viewer may press but that changes something
// (Cancel, the logout). The rows that only read are pinned by name.
TEST(Routes, EveryChangeAsksTheToken) {
  int buttons = 0, actions = 0;
  for (const Route& row : routes()) {
    SCOPED_TRACE(row.match.name);
    if (row.match.kind == RouteKind::Button) buttons++;
    if (row.match.kind == RouteKind::Action) actions++;
    if (row.match.kind != RouteKind::Button && row.match.kind != RouteKind::Action) continue;
    if (row.who == Requester::Administrator) {
      EXPECT_EQ(row.token, RouteToken::Required);
    }
    if (row.match.kind == RouteKind::Action) {
      EXPECT_EQ(row.handler, nullptr);
      ASSERT_NE(row.action, nullptr);
      EXPECT_EQ(find_action_route(row.action->action), &row);
    }
  }
  EXPECT_GE(buttons, 30);
  EXPECT_EQ(actions, 9);
  for (const char* reading : {"rfcf", "viewstats", "cgionly_browse_submit", "cgionly_doChecksOptionNum"})
    EXPECT_EQ(find_named_route(RouteKind::Button, reading)->token, RouteToken::None) << reading;
  EXPECT_EQ(find_named_route(RouteKind::Button, "cancel")->token, RouteToken::Required);
  EXPECT_EQ(find_named_route(RouteKind::Button, "logout")->token, RouteToken::Required);
  EXPECT_EQ(find_action_route(ConfigAction::None), nullptr);
}

// An action's row decides who may run it and how the request must arrive:
// viewing and a table's export read for anyone; every other action, and a
// spelling no action has, needs the administrator's state-change request.
TEST(Routes, ActionRowsRefuseWhatTheirRuleRefuses) {
  const struct {
    const char* label;
    int admin, state_change;
  } requesters[] = {{"visitor", 0, 0}, {"visitor with a state-change request", 0, 1},
                    {"administrator", 1, 0}, {"administrator with a state-change request", 1, 1}};
  for (ConfigAction action :
       {ConfigAction::CreateDatabase, ConfigAction::UpdateDatabase, ConfigAction::ExpireDatabase,
        ConfigAction::Convert61Database, ConfigAction::ViewStatistics,
        ConfigAction::GenerateHtmlFiles, ConfigAction::SendViewByEmail,
        ConfigAction::ExportViewTable, ConfigAction::Unknown}) {
    const Route* row = find_action_route(action);
    ASSERT_NE(row, nullptr) << config_action_name(action);
    bool reads = action == ConfigAction::ViewStatistics || action == ConfigAction::ExportViewTable;
    for (const auto& r : requesters) {
      SCOPED_TRACE(std::string(config_action_name(action)) + ", " + r.label);
      PageRun run;
      requester_record(run.ctx()).authenticated = requester_record(run.ctx()).admin_authenticated = r.admin;
      requester_record(run.ctx()).state_change_request = r.state_change;
      RequestRefusal refusal = route_refusal(run.ctx(), *row);
      RequestRefusal expected = reads || (r.admin && r.state_change) ? RequestRefusal::None
                                : !r.admin ? RequestRefusal::Requester
                                           : RequestRefusal::StateChangeRequest;
      EXPECT_EQ(int(refusal), int(expected));
    }
  }
}

}  // namespace
