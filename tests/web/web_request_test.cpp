// Server-side include mode through the real program: the page-view line it
// appends to the named log, for a command run from a web server's include, a
// CGI request and the built-in server; request text never breaks the line and
// never chooses the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "test_context.h"

namespace {

// One combined-log line: client, time, "GET <page> HTTP/1.0" 200 1, referrer, agent.
std::regex page_view_line(const std::string& client, const std::string& page,
                          const std::string& referrer, const std::string& agent) {
  return std::regex("^" + client +
                    " - - \\[\\d\\d/\\w{3}/\\d{4}:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\] \"GET " + page +
                    " HTTP/1\\.0\" 200 1 \"" + referrer + "\" \"" + agent + "\"\n$");
}

TEST(ServerSideInclude, CommandRunAppendsOnePageViewLinePerRun) {
  ScratchDir dir;
  prepare_run_folder(dir.path());
  std::string log = dir.file("views.log");
  std::vector<std::string> environment = {"REMOTE_ADDR=10.1.2.3",
                                          "HTTP_USER_AGENT=Agent \"quoted\"\nForged: line"};
  BrindleRun first = run_brindle(dir.path(), {"-ssim", "t", "-ltwp", log, "-wlefp", "/index.html"},
                                 60, environment);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("Logged"), std::string::npos) << first.output;
  // A page value with a line break and a quote stays on its line.
  BrindleRun second = run_brindle(
      dir.path(), {"-ssim", "t", "-ltwp", log, "-wlefp", "/a\"b\n1.2.3.4 - - forged"}, 60,
      environment);
  EXPECT_EQ(second.status, 0) << second.output;

  std::string text = read_whole_file(log);
  size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos) << text;
  std::string agent = "Agent \\\\x22quoted\\\\x22\\\\x0AForged: line";
  EXPECT_TRUE(std::regex_match(text.substr(0, first_end + 1),
                               page_view_line("10\\.1\\.2\\.3", "/index\\.html", "-", agent)))
      << text;
  EXPECT_TRUE(std::regex_match(text.substr(first_end + 1),
                               page_view_line("10\\.1\\.2\\.3",
                                              "/a\\\\x22b\\\\x0A1\\.2\\.3\\.4 - - forged", "-",
                                              agent)))
      << text;
}

TEST(ServerSideInclude, RefusalsNameWhatIsWrongAndWriteNothing) {
  ScratchDir dir;
  prepare_run_folder(dir.path());
  // An installation past its first run: requests meet the login, not the
  // page that chooses the administrator's password.
  write_whole_file(dir.file("LogAnalysisInfo/AdminPassword"), "0123456789abcdef0123456789abcdef");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    const char* message;
  };
  std::string log = dir.file("views.log");
  const Case cases[] = {
      {"no log file named", {"-ssim", "t", "-wlefp", "/index.html"}, {}, "log_to_write_pathname"},
      {"a log file in a missing folder",
       {"-ssim", "t", "-ltwp", dir.file("missing/views.log"), "-wlefp", "/index.html"},
       {},
       "Unable to write file"},
      // A request may not choose a file to write: the options are the
      // administrator's.
      {"a CGI request that names the file",
       {},
       {"QUERY_STRING=ssim+t+ltwp+" + log + "+wlefp+/index.html", "REMOTE_ADDR=10.1.2.3",
        "REQUEST_METHOD=GET"},
       "server_side_include_mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BrindleRun run = run_brindle(dir.path(), c.args, 60, c.environment);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Logged"), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(ServerSideInclude, TheBuiltInServerAnswersLoggedForTheAdministrator) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.start();
  std::string log = server.info("ssi-views.log");
  // A file is written only for a form of the server's own pages.
  std::string page = post_from_own_page(server, "/?ssim+t+ltwp+" + log + "+wlefp+/shop/%0Acart.html",
                                        {}, "-A 'Viewer/1.0' -e 'http://example.com/from?a=1'");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "Logged") << page;
  EXPECT_TRUE(std::regex_match(read_whole_file(log),
                               page_view_line("127\\.0\\.0\\.1", "/shop/\\\\x0Acart\\.html",
                                              "http://example\\.com/from\\?a=1", "Viewer/1\\.0")))
      << read_whole_file(log);
  // The server goes on answering.
  EXPECT_NE(server.curl("/").find("<title>Administrative Menu</title>"), std::string::npos);
}

}  // namespace

namespace {

// A NUL in a request would cut a profile name short ("sample%00x" naming
// "sample"): every route refuses the request as a bad one instead.
TEST(RequestNul, AnEncodedNulIsRefusedOnEveryRoute) {
  ServerUnderTest server;
  server.trust_local_requests();
  std::filesystem::create_directories(server.info("Configs"));
  std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                             server.info("Configs/sample"));
  server.start();
  const struct {
    const char* label;
    std::string answer;
  } cases[] = {
      {"query word", server.curl("/?view+sample%00x")},
      {"query word of a page", server.curl("/?open+sample%00x")},
      {"posted value", post_form(server, {{"rfcf", std::string("sample\0x", 8)},
                                          {"cgionly_openconfig", "Open"}})},
      {"posted name", server.curl("/", "-i --data 'rfcf%00=sample'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.answer;
    EXPECT_NE(c.answer.find("The request holds an encoded NUL byte after"), std::string::npos) << c.answer;
  }
  // The same name without the NUL opens its profile.
  EXPECT_EQ(server.curl("/?open+sample").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

}  // namespace
