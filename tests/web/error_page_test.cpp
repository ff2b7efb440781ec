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
