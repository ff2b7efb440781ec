// The HTML error page of a browser run and the bug-report page.
#include "core/globals_struct.h"
#include "web/error_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "configured_context.h"
#include "engine/error_reporting.h"
#include "core/page_buffer.h"
#include "web/request_record.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

class BrowserRun : public ConfiguredContext {
 public:
  BrowserRun() : saved(std::cout.rdbuf(captured.rdbuf())) {
    response_record(&globals).browser_mode = 1;
    globals.program_name = "brindle";
  }
  ~BrowserRun() { std::cout.rdbuf(saved); }
  std::string output() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

}  // namespace

TEST(ErrorPage, ShowsTheMessageSafelyAndKeepsItAsTheStatusPage) {
  BrowserRun run;
  thread_struct* ctx = run.ctx();
  run.globals.requester.administrator = 1;  // whose page carries the trace
  PageBuffer* outer_capture = nullptr;
  response_record(&run.globals).capture_buffer = outer_capture;
  RAISE_ERROR(ctx, "Bad <script>alert(1)</script> & more");
  ctx->error_trace = "\n    Error occurred at: /home/build/brindle/src/docs.cpp:12\n"
                     "    called from: src/core/errors.cpp:40\n";
  report_error(ctx);
  ASSERT_FALSE(ctx->error_pending);
  std::string page = run.output();
  EXPECT_NE(page.find("Bad  script alert(1) /script    more"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The hidden fields carry the message and the full trace, percent-encoded.
  EXPECT_NE(page.find("name=\"cgionly_bugreporterror\" "
                      "value=\"Bad%20%3Cscript%3Ealert%281%29%3C%2Fscript%3E%20%26%20more\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("%2Fhome%2F"), std::string::npos);  // "/home/" kept there
  EXPECT_NE(page.find("<form action=\"brindle\" method=\"POST\">"), std::string::npos);
  EXPECT_NE(page.rfind("</html>\n"), std::string::npos);
  // The trace shown elsewhere names files from the source root.
  EXPECT_EQ(std::string(ctx->error_trace.c_str()),
            "\n    Error occurred at: src/docs.cpp:12\n    called from: src/core/errors.cpp:40\n");
  EXPECT_EQ(response_record(&run.globals).capture_buffer, outer_capture);

  sstring content_type;
  char* stored = copy_status_page(ctx, task_id_of(&run.globals), content_type, engine_requester());
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(page.find(stored), std::string::npos);
  free(stored);
}

// An error after the answer began (a build's progress lines, a page that
// failed half-way) gets no second header or document: a page begun ends with
// the error inside it; a complete one stays as it is. Either way a later
// status request shows the whole error page.
TEST(ErrorPage, AnAnswerUnderWayGetsNoSecondHeaderOrDocument) {
  const struct {
    bool ended;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ended ? "complete" : "begun");
    BrowserRun run;
    thread_struct* ctx = run.ctx();
    write_html_response_header(ctx);
    append_to_response(ctx, "<html><body>partial\n");
    if (c.ended) {
      append_to_response(ctx, "</body></html>\n");
      end_response(ctx, false);
    }
    ASSERT_FALSE(ctx->error_pending);
    RAISE_ERROR(ctx, "The log went away");
    report_error(ctx);
    ASSERT_FALSE(ctx->error_pending);
    std::string page = run.output();
    size_t header = page.find("Content-type: text/html\r\n\r\n");
    EXPECT_EQ(header, 0u) << page;
    EXPECT_EQ(page.find("Content-type", header + 1), std::string::npos) << page;
    EXPECT_EQ(page.find("Status:"), std::string::npos) << page;
    EXPECT_EQ(page.find("<html", page.find("<html") + 1), std::string::npos) << page;
    size_t message = page.find("The log went away");
    if (c.ended) {
      EXPECT_EQ(message, std::string::npos) << page;
    } else {
      EXPECT_GT(message, page.find("partial")) << page;
      EXPECT_EQ(page.substr(page.size() - 8), "</html>\n") << page;
    }
    EXPECT_EQ(response_record(&run.globals).response_started, 0);
    sstring content_type;
    char* stored = copy_status_page(ctx, task_id_of(&run.globals), content_type, engine_requester());
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(std::string(stored).find("The log went away"), std::string::npos);
    free(stored);
  }
}

TEST(BugReportPage, EscapesPostedValuesAndEndsTheRun) {
  BrowserRun run;
  thread_struct* ctx = run.ctx();
  request_record(&run.globals).form_values["cgionly_bugreporterror"] = "%3C/textarea%3E%3Cb%3Eboom";
  request_record(&run.globals).form_values["cgionly_bugreporttraceback"] = "at src/x.cpp:1";
  show_bug_report_page(ctx);
  EXPECT_EQ(take_raised(ctx), "No error -- exit");
  std::string page = run.output();
  EXPECT_NE(page.find("Error message: &lt;/textarea&gt;&lt;b&gt;boom\n\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find("Traceback: at src/x.cpp:1\n\n"), std::string::npos);
  EXPECT_NE(page.find("Platform: UNIX/Other"), std::string::npos);
  EXPECT_EQ(page.find("</textarea><b>"), std::string::npos);
}

// Whose an error is decides its page: only the program's own fault offers
// "Report It"; a mistake, a conflict and the installation's state name
// themselves under their status. An error's parameters are only its own.
TEST(ErrorPage, OnlyTheProgramsOwnFaultOffersTheBugReport) {
  const struct {
    ErrorKind kind;
    const char* status;
    bool report;
  } cases[] = {
      {ErrorKind::ProgramFault, "500 Internal Server Error", true},
      {ErrorKind::Mistake, "400 Bad Request", false},
      {ErrorKind::Conflict, "409 Conflict", false},
      {ErrorKind::Installation, "500 Internal Server Error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    BrowserRun run;
    thread_struct* ctx = run.ctx();
    RAISE_ERROR_OF(ctx, c.kind, "{ERROR_READ_DIR_CONTENTS}", "/logs/wrok/");
    report_error(ctx);
    std::string page = run.output();
    EXPECT_NE(page.find(std::string("Status: ") + c.status), std::string::npos) << page;
    EXPECT_EQ(page.find("Report It") != std::string::npos, c.report) << page;
    EXPECT_NE(page.find("Unable to read contents of directory /logs/wrok/: </font>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("PARAM2"), std::string::npos) << page;
  }
}
