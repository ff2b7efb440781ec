// Reporting a pending error: the TaskLog ERROR line, the IPC Errors file of the
// main context, the "e" debug text, and the orderly exit that reports nothing.
#include "core/globals_struct.h"
#include "engine/error_reporting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>

#include "brindle_run.h"
#include "brindle_server.h"
#include "configured_context.h"
#include "core/debug_output.h"
#include "core/thread_struct.h"

namespace fs = std::filesystem;

namespace {

int raise_line, outer_call_line;

void fail_inner(thread_struct* ctx) {
  raise_line = __LINE__ + 1;
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", "/data/out", "No space left on device");
}

void fail_outer(thread_struct* ctx) {
  fail_inner(ctx);
  outer_call_line = __LINE__; PROPAGATE(ctx);
}

const char* const THIS_FILE = "tests/engine/error_reporting_test.cpp";

}  // namespace

TEST(ReportError, WritesTaskLogIpcErrorsAndTheTextReport) {
  MainContextRun run;
  thread_struct* ctx = run.main;
  run.config.configuration_mode = "update_database";
  run.config.action = ConfigAction::UpdateDatabase;
  run.config.config_name = "my site";
  run.config.verbose = DEBUG_ERRORS;
  CapturedStdout out;
  CapturedStdout err(std::cerr);

  fail_outer(ctx);
  report_error(ctx);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_TRUE(ctx->error_message.empty());
  const std::string message = "Unable to write file /data/out: No space left on device";
  std::string task_log = read_whole_file(run.path("TaskLog"));
  std::string fields = "\tERROR\tupdate_database\t\"my site\"\tlocal\t" + std::string(THIS_FILE) +
                       "\t" + std::to_string(raise_line) + "\t\"" + message + "\"\t\n";
  ASSERT_GT(task_log.size(), fields.size());
  EXPECT_EQ(task_log.substr(task_log.size() - fields.size()), fields);
  EXPECT_EQ(std::count(task_log.begin(), task_log.end(), '\n'), 1);
  std::string first_trace = ctx->error_trace.c_str();
  EXPECT_EQ(first_trace.find("\n    Error occurred at: " + std::string(THIS_FILE) + ":"), 0u)
      << first_trace;
  std::string first_report = message + "\n" + first_trace + "\n";
  EXPECT_EQ(read_whole_file(run.path("IPC/Errors")), first_report);
  // A command line's report goes to standard error; standard output holds
  // only what the run writes.
  EXPECT_NE(err.text().find(message), std::string::npos);
  EXPECT_NE(err.text().find("called from: " + std::string(THIS_FILE) + ":" +
                            std::to_string(outer_call_line)),
            std::string::npos)
      << err.text();
  EXPECT_EQ(out.text(), "");

  RAISE_ERROR(ctx, "Second failure");
  std::string second_trace = ctx->error_trace.c_str();
  report_error(ctx);
  EXPECT_EQ(read_whole_file(run.path("IPC/Errors")),
            first_report + std::string(61, '-') + "\n\n" + "Second failure\n" + second_trace + "\n");
}

TEST(ReportError, LineBreaksInAFieldDoNotSplitTheTaskLogLine) {
  MainContextRun run;
  run.globals.client_host = "evil\nFORGED\tLINE";
  thread_struct* ctx = run.ctx();
  RAISE_ERROR(ctx, "first line\nsecond line");
  report_error(ctx);
  std::string task_log = read_whole_file(run.path("TaskLog"));
  EXPECT_EQ(std::count(task_log.begin(), task_log.end(), '\n'), 1);
  // Nor does a tab split the field.
  EXPECT_NE(task_log.find("\tevil%0AFORGED%09LINE\t"), std::string::npos) << task_log;
  EXPECT_NE(task_log.find("\"first line%0Asecond line\""), std::string::npos);
  // Only the main context writes the IPC Errors file.
  EXPECT_FALSE(fs::exists(run.path("IPC/Errors")));
}

TEST(ReportError, NoErrorExitLeavesNoTrace) {
  MainContextRun run;
  thread_struct* ctx = run.main;
  run.config.verbose = DEBUG_ERRORS;
  CapturedStdout out;
  RAISE_ERROR(ctx, "No error -- exit");
  report_error(ctx);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_TRUE(ctx->error_message.empty());
  EXPECT_TRUE(ctx->error_stream->str().empty());
  EXPECT_FALSE(fs::exists(run.path("TaskLog")));
  EXPECT_FALSE(fs::exists(run.path("IPC")));
  EXPECT_EQ(out.text(), "");
  report_error(ctx);  // nothing pending: nothing happens
  EXPECT_FALSE(fs::exists(run.path("TaskLog")));
}

// An error page tells the browser and any program in between that the request
// failed: its status says why (refused, unreadable, missing), never 200 (a
// CGI run's Status line: tests/golden_pages/cgi_protected_option.txt).
TEST(ReportError, ErrorPagesAnswerWithTheStatusOfTheirError) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.add_example_profile("combined", "unbuilt");
  server.add_example_profile("combined", "filedb");
  write_whole_file(server.folder.file("not-a-folder"), "mine\n");
  std::string filedb = read_whole_file(server.info("Configs/filedb"));
  write_whole_file(server.info("Configs/filedb"),
                   filedb + "\ndatabase_directory \"" + server.folder.file("not-a-folder") + "\"\n");
  server.start();
  const struct {
    const char* query;
    const char* status;
  } cases[] = {
      {"/?x=%3Cscript%3E", "400 Bad Request"},           // no such option
      {"/?dp+scs", "400 Bad Request"},                   // a value of the wrong kind
      {"/?rfcf+%22no%3Csuch%3E%22", "404 Not Found"},    // no such profile
      {"/?dd+%2Ftmp%2Fx", "403 Forbidden"},              // a protected option on a GET
      {"/?cm+ud", "403 Forbidden"},                      // an action on a GET
      // What the profile is cannot be shown: the profile's to mend, not the server's.
      {"/?view+unbuilt", "409 Conflict"},                // no database, no log to build one
      {"/?view+filedb", "409 Conflict"},                 // a file where its database goes
  };
  for (const auto& c : cases) {
    std::string answer = server.curl(c.query);
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u)
        << c.query << "\n" << answer.substr(0, 2000);
    EXPECT_NE(answer.find("Error</title>"), std::string::npos) << c.query;
  }
}

// A requester's own wrong words (no such view, stored filter, wizard or
// wizard step, a step no request may name, a refused option, a profile that
// cannot be shown) are answered with a plain page of their 4xx status that
// offers no bug report, and only the refusals leave an ERROR line in the
// TaskLog: the others are any visitor's to send. An internal error still
// offers the report.
TEST(ReportError, ARequestersWrongWordsAreNoBugOfTheServer) {
  ServerUnderTest server;
  server.serve_readers_only();
  ASSERT_NE(server.build_sample_profile("combined", "site", 100, 2), "");
  server.add_example_profile("combined", "unbuilt");
  server.start();
  const struct {
    const char* query;
    const char* status;
    bool logged;
  } cases[] = {
      {"/?rfcf+site+cm+vs+asv+nosuchview", "404 Not Found", false},
      {"/?rfcf+site+cm+vs+asv+999", "404 Not Found", false},
      {"/?rfcf+site+cm+vs+filters+%2A1+asv+nosuchview", "404 Not Found", false},
      {"/?x=%3Cscript%3E", "400 Bad Request", false},
      {"/?dd+%2Ftmp%2Fx", "403 Forbidden", true},
      {"/?view+unbuilt", "404 Not Found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string before = read_whole_file(server.info("TaskLog"));
    std::string answer = server.curl(c.query);
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u) << answer.substr(0, 3000);
    EXPECT_NE(answer.find("Error</title>"), std::string::npos) << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("Internal"), std::string::npos) << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("Report It"), std::string::npos) << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("bug in"), std::string::npos) << answer.substr(0, 3000);
    std::string added = read_whole_file(server.info("TaskLog")).substr(before.size());
    EXPECT_EQ(added.find("\tERROR\t") != std::string::npos, c.logged) << added;
  }
  // The wizard's steps as a posted form names them.
  const struct {
    const char* wizard;
    const char* step;
  } steps[] = {{"nosuchwizard", "start"}, {"requirepassword", "nosuchstep"}, {"requirepassword", "start"}};
  for (const auto& c : steps) {
    SCOPED_TRACE(std::string(c.wizard) + " " + c.step);
    std::string before = read_whole_file(server.info("TaskLog"));
    std::string answer = post_form(server, {{"i", c.wizard}, {"ip", c.step}, {"rfcf", "site"}});
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("Internal"), std::string::npos) << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("Report It"), std::string::npos) << answer.substr(0, 3000);
    EXPECT_EQ(read_whole_file(server.info("TaskLog")).substr(before.size()).find("\tERROR\t"),
              std::string::npos);
  }
  // A stored filter of no report element, in the filters editor of a
  // logged-in reader (here the trusted host's administrator).
  ServerUnderTest trusted;
  trusted.trust_local_requests();
  ASSERT_NE(trusted.build_sample_profile("combined", "site", 100, 2), "");
  trusted.start();
  for (const char* query : {"/?editfilters+site+0+%2A1+%2A1+7", "/?editfilters+site+99+%2A1+%2A1+0"}) {
    SCOPED_TRACE(query);
    std::string answer = trusted.curl(query);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("Report It"), std::string::npos) << answer.substr(0, 3000);
  }
  EXPECT_EQ(read_whole_file(trusted.info("TaskLog")).find("\tERROR\t"), std::string::npos);
  // An entry naming item 0 is the filter's mistake, named (the report for the
  // program's own faults: tests/web/error_page_test.cpp).
  std::string item_zero = server.curl("/?rfcf+site+cm+vs+filters+%2A0+asv+0");
  EXPECT_EQ(item_zero.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << item_zero.substr(0, 3000);
  EXPECT_NE(item_zero.find("The filter item \"*0\" names no item"), std::string::npos)
      << item_zero;
  EXPECT_EQ(item_zero.find("Report It"), std::string::npos) << item_zero;
}

// What a requester or the installation got wrong is no bug of the program:
// each answer is a 4xx, or for the installation's state an error page
// without "Report It", and names the mistake. The administrator's requests
// (a trusted host), as the pages send them; a reader's filter texts too.
TEST(ReportError, MistakesOfARequesterOrTheInstallationOfferNoBugReport) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.set_preference("use_progress_bar", "false");
  ASSERT_NE(server.build_sample_profile("combined", "site", 100, 2), "");
  server.start();
  const struct {
    const char* label;
    std::string answer;
    const char* status;
    const char* names;  // as the page shows it
  } cases[] = {
      {"filter *", server.curl("/?rfcf+site+cm+vs+filters+%2A+asv+1"), "400",
       "The filter item \"*\" names no item"},
      {"filter *x", server.curl("/?rfcf+site+cm+vs+filters+%2Ax+asv+1"), "400",
       "The filter item \"*x\" names no item"},
      {"matches:?", server.curl("/?rfcf+site+cm+vs+filters+matches%3A%3F+asv+1"), "400",
       "Incorrect formatting in filter: matches:?"},
      {"regexp:", server.curl("/?rfcf+site+cm+vs+filters+regexp%3A+asv+1"), "400",
       "Incorrect formatting in regexp filter: regexp:"},
      {"regexp:page:(", server.curl("/?rfcf+site+cm+vs+filters+regexp%3Apage%3A%28+asv+1"), "400",
       "Unable to compile the regular expression \"(\" of a filter."},
      {"recentdays:x", server.curl("/?rfcf+site+cm+vs+filters+recentdays%3Ax+asv+1"), "400",
       "Invalid number of days in recentdays:"},
      {"profile .", server.curl("/?rfcf+.+cm+vs"), "400",
       "\".\" cannot be the name of a profile"},
      {"ldf", post_from_own_page(server, "/?rfcf+site+cm+vs+ldf+x"), "400",
       "Unknown log date format: x"},
      {"lfi", post_from_own_page(server, "/?rfcf+site+cm+vs+lfi+x"), "400",
       "Invalid layout for log field info"},
      {"dfi", post_from_own_page(server, "/?rfcf+site+cm+vs+dfi+x"), "400",
       "Invalid layout for database field info"},
      {"vi", post_from_own_page(server, "/?rfcf+site+cm+vs+vi+x"), "400",
       "Invalid layout for view info"},
      {"mail without a server",
       post_from_own_page(server, "/", {{"cgionly_configmenuoption", "sendviewbyemail"},
                                        {"cgionly_scriptsubmit", "true"},
                                        {"rfcf", "site"}}),
       "409", "SMTP"},
      {"convert without an older database",
       post_from_own_page(server, "/", {{"cgionly_configmenuoption", "convertdatabase"},
                                        {"cgionly_scriptsubmit", "true"},
                                        {"rfcf", "site"}}),
       "409", "config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.answer.substr(0, 3000);
    EXPECT_NE(c.answer.find(c.names), std::string::npos) << c.answer.substr(0, 4000);
    EXPECT_EQ(c.answer.find("Report It"), std::string::npos) << c.answer.substr(0, 4000);
    EXPECT_EQ(c.answer.find("Internal error"), std::string::npos) << c.answer.substr(0, 4000);
  }

  // A damaged schedule file is the installation's: named, not a bug to report.
  write_whole_file(server.info("schedule"), "scheduled \"site\" \"update_database\" * 1\n");
  std::string scheduler = post_from_own_page(
      server, "/", {{"cgionly_adminmenuoption", "scheduling"}, {"cgionly_scriptsubmit", "true"}});
  EXPECT_NE(scheduler.find("nine values"), std::string::npos) << scheduler.substr(0, 4000);
  EXPECT_EQ(scheduler.find("Report It"), std::string::npos) << scheduler.substr(0, 4000);
}

// Random filter texts of the link syntax, a reader's each: every answer is a
// report or names the filter's mistake; none is a failure of the server's.
TEST(ReportError, RandomFilterTextsOfAReaderAreNeverAServerError) {
  ServerUnderTest server;
  server.serve_readers_only();
  server.set_preference("use_progress_bar", "false");
  ASSERT_NE(server.build_sample_profile("combined", "site", 300, 4), "");
  server.start();
  const std::vector<std::string> pieces = {
      "matches:", "regexp:", "singlefilter:", "singlelimit:", "recentdays:", "incremental",
      "root",     "nofilter", "yesterday",   "lastmonth",    "page",        "hostname",
      "date/time", "referrer", "*",          "*1",           "*0",          "*x",
      "*99999",   ":",        ",",           ";",            "/",           "/zzzz",
      "^",        "$",        "(",           ")",            "[",           "]",
      "?",        "\\",     "|",           "{",            "}",           "+",
      ".",        "0",        "-1",          "1999",         "%",           " ",
  };
  std::mt19937 random(104);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1), length(1, 6);
  std::uniform_int_distribution<int> view(0, 12);
  for (int i = 0; i < 200; i++) {
    std::string filter;
    for (size_t n = length(random); n > 0; n--) filter += pieces[piece(random)];
    SCOPED_TRACE(filter);
    std::string answer = server.curl("/brindle?rfcf+site+cm+vs+filters+" + percent_encoded(filter) +
                                     "+asv+" + std::to_string(view(random)));
    std::string status = answer.substr(0, answer.find("\r\n"));
    ASSERT_TRUE(status.starts_with("HTTP/1.1 2") || status.starts_with("HTTP/1.1 4"))
        << answer.substr(0, 3000);
    EXPECT_EQ(answer.find("Report It"), std::string::npos) << answer.substr(0, 3000);
  }
}

// The error page carries the engine's source trace in its bug-report form
// for the administrator only; an anonymous reader's has none.
TEST(ReportError, OnlyTheAdministratorsErrorPageCarriesTheTrace) {
  for (bool administrator : {false, true}) {
    SCOPED_TRACE(administrator ? "administrator" : "anonymous reader");
    ServerUnderTest server;
    if (administrator)
      server.trust_local_requests();
    else
      server.serve_readers_only();
    server.start();
    std::string answer = server.curl("/?view+nosuch");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer.substr(0, 3000);
    EXPECT_NE(answer.find("Configuration file nosuch does not exist"), std::string::npos);
    EXPECT_EQ(answer.find("cgionly_bugreporttraceback") != std::string::npos, administrator)
        << answer;
    EXPECT_EQ(answer.find(".cpp") != std::string::npos, administrator) << answer;
  }
}

// The Rebuild button of a profile that looks host names up at a DNS server
// nobody answers on: the profile's settings are to mend (409), the server
// did not fail.
TEST(ReportError, ARebuildWithAnUnreachableDnsServerIsTheProfilesTrouble) {
  ServerUnderTest server;
  server.trust_local_requests();
  // The whole answer at once: its status is the one checked.
  server.set_preference("use_progress_bar", "false");
  const std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 50, 3));
  const std::string dns = "127.0.0.1:" + std::to_string(free_loopback_port());
  ASSERT_EQ(server.add_example_profile("combined", "lookups",
                                       {"-lsu", log, "-luin", "true", "-ds", dns}),
            0);
  server.start();
  std::string answer = post_from_own_page(server, "/",
                                          {{"cgionly_configmenuoption", "rebuilddb"},
                                           {"cgionly_scriptsubmit", "true"},
                                           {"rfcf", "lookups"}});
  EXPECT_EQ(answer.rfind("HTTP/1.1 409 Conflict\r\n", 0), 0u) << answer.substr(0, 2000);
  EXPECT_NE(answer.find("Unable to reach the DNS server 127.0.0.1"), std::string::npos)
      << answer.substr(0, 4000);
}
