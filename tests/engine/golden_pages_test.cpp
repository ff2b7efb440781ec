// Every page the engine serves today, byte for byte: each is fetched through
// the real program (HTTP on 127.0.0.1, or a CGI run) and compared with its
// golden file in tests/golden_pages/. Only parts that differ from run to run
// are normalised before the comparison (see normalised()). A change of what a
// browser gets shows as a failing case with both texts.
//
// After a deliberate change of a page, rewrite the golden files with
//   BRINDLE_WRITE_GOLDEN_PAGES=1 build/brindle_tests --gtest_filter='GoldenPages.*'
// and review the difference in git before committing it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "config/language_module.h"
#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "stdout_capture.h"
#include "test_context.h"
#include "web/progress_bar.h"
#include "web/progress_state.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace fs = std::filesystem;

namespace {

std::string golden_path(const std::string& name) {
  return std::string(BRINDLE_SOURCE_DIR) + "/tests/golden_pages/" + name;
}

// The rule: what changes from run to run is replaced by a fixed marker, and
// nothing else is touched.
// - the loopback port of the server under test: <port>;
// - task and thread ids (random): __id_<id>, cancel_id_<id>;
// - login-session tokens in cookies: authpassword=<token>;
// - the anti-forgery token of forms (random per installation): <form token>;
// - HTTP dates: <date>;
// - source line numbers in error traces (file.cpp:123, also percent-encoded):
//   file.cpp:<line>, so that editing a file does not change a page; the "../"
//   a compiler launcher may put before "src/" in their paths is dropped;
// - the program's version in the Server header: Brindle/<version>;
// - the scratch folder of the installation and the user running the test,
//   which a CGI run's first page names: <folder>, (<user>), runuser -u <user>.
std::string normalised(std::string text, int port) {
  if (port > 0) text = std::regex_replace(text, std::regex(":" + std::to_string(port) + "\\b"), ":<port>");
  const std::pair<const char*, const char*> rules[] = {
      {"__id_[0-9]+", "__id_<id>"},
      {"cancel_id_[0-9]+", "cancel_id_<id>"},
      {"authpassword=[0-9A-Za-z]+", "authpassword=<token>"},
      {"name=\"cgionly_form_token\" value=\"[0-9a-f]{32}\"",
       "name=\"cgionly_form_token\" value=\"<form token>\""},
      {"\\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT",
       "<date>"},
      {"(\\.(cpp|h))(:|%3A)[0-9]+", "$1$3<line>"},
      // Source paths of traces as the build named them: relative ("../src/")
      // under some compiler launchers, from the source root under others.
      {"((\\.\\.|%2E%2E)(/|%2F))+", ""},
      {"Server: Brindle/[^\r]*", "Server: Brindle/<version>"},
      {"/[^ \"<>]*brindle-test-[A-Za-z0-9]{6}", "<folder>"},
      {"runs Brindle as \\([^)]*\\)", "runs Brindle as (<user>)"},
      {"runuser -u [^ ]+ --", "runuser -u <user> --"},
  };
  for (const auto& [pattern, marker] : rules)
    text = std::regex_replace(text, std::regex(pattern), marker);
  return text;
}

// Compares the page with its golden file, or writes the file when asked to.
void expect_golden(const std::string& name, const std::string& page, int port) {
  std::string shown = normalised(page, port);
  std::string path = golden_path(name);
  if (getenv("BRINDLE_WRITE_GOLDEN_PAGES")) {
    fs::create_directories(fs::path(path).parent_path());
    write_whole_file(path, shown);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << "no golden file " << path;
  EXPECT_EQ(shown, read_whole_file(path)) << name;
}

// Sends request on a new connection; the whole answer: until the server
// closes, or the header and its Content-Length of body have come.
std::string raw_answer(int port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "";
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string answer;
  for (;;) {
    size_t end = answer.find("\r\n\r\n");
    std::smatch length;
    if (end != std::string::npos &&
        std::regex_search(answer.cbegin(), answer.cbegin() + long(end), length,
                          std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase)) &&
        answer.size() >= end + 4 + std::stoul(length[1]))
      break;
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 10000) <= 0) break;
    char block[65536];
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    answer.append(block, size_t(n));
  }
  close(fd);
  return answer;
}

// A CGI run of the program in folder: exactly environment (and a fixed PATH),
// standard input from input; standard output alone.
std::string cgi_page(const std::string& folder, std::vector<std::string> args,
                     std::vector<std::string> environment, const std::string& input = "/dev/null") {
  confirm_info_folder_not_served(folder, environment);
  args.insert(args.begin(), "./brindle");
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string output = folder + "/cgi_output.txt";
  pid_t child = fork();
  if (child == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open("/dev/null", O_WRONLY);
    int in = open(input.c_str(), O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    alarm(HUNG_RUN_SECONDS);
    if (chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return read_whole_file(output);
}

struct HttpCase {
  const char* golden;   // file name below tests/golden_pages
  const char* path;     // a curl request of this path with options ...
  const char* options;
  std::string raw;      // ... or, when set, these bytes on a connection of their own
};

void check_http_cases(const ServerUnderTest& server, const std::vector<HttpCase>& cases) {
  for (const HttpCase& c : cases) {
    std::string answer = c.raw.empty() ? server.curl(c.path, c.options) : raw_answer(server.port, c.raw);
    ASSERT_FALSE(answer.empty()) << c.golden;
    expect_golden(c.golden, answer, server.port);
  }
}

}  // namespace

// A new installation: no administrator password yet. Images, the pages of the
// socket loop and the first-run page.
TEST(GoldenPages, NewInstallationServesImagesProtocolPagesAndTheFirstRunPage) {
  ServerUnderTest server;
  server.start();
  std::string token = read_whole_file(server.info("IPC/SetupToken")).substr(0, 32);
  std::string differ = "-i --data 'setup_token=" + token + "&password1=a&password2=b'";
  std::string refused = "-i --data 'setup_token=" + std::string(32, '0') + "&password1=a&password2=a'";
  check_http_cases(
      server,
      {
          {"gif_image.txt", "/a.gif", "-i", ""},
          {"gif_head.txt", "/a.gif", "-I", ""},
          {"not_found.txt", "/no&such<b>\"x\".gif", "-i", ""},
          {"not_found_head.txt", "/missing.gif", "-I", ""},
          {"first_run.txt", "/", "-i", ""},
          {"first_run_http10.txt", "/", "-i --http1.0", ""},
          {"no_host.txt", "", "", "GET /a.gif HTTP/1.1\r\nUser-Agent: x\r\n\r\n"},
          {"bad_request.txt", "", "", std::string("\x01\x02garbage\r\n\r\n")},
          {"too_large.txt", "", "",
           "GET /a.gif HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(60000, 'a') + "\r\n\r\n"},
          {"passwords_differ.txt", "/", differ.c_str(), ""},
          {"setup_token_refused.txt", "/", refused.c_str(), ""},
      });
}

// A password exists and the visitor is nobody yet: login pages, logout.
TEST(GoldenPages, VisitorsGetTheLoginAndLogoutPages) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), "0123456789abcdef0123456789abcdef");
  server.start();
  check_http_cases(
      server,
      {
          {"login.txt", "/", "-i", ""},
          {"login_with_query.txt", "/?mainmenu", "-i", ""},
          {"login_failed.txt", "/", "-i --data 'cgionly_authentication_password=wrong'", ""},
          {"logout.txt", "/?logout", "-i", ""},
      });
}

// Requests of the administrator: error pages (unknown command, parts of the
// engine not in this build, refused values), the status page of an unknown
// task, and the page of an expired session.
TEST(GoldenPages, AdministratorGetsErrorStatusAndExpiredSessionPages) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.start();
  check_http_cases(
      server,
      {
          {"admin_menu.txt", "/", "-i", ""},
          {"unknown_command.txt", "/?x=%3Cscript%3E", "-i", ""},
          {"protected_option.txt", "/?dd+%22%3Cb%3E%26%22", "-i", ""},
          {"missing_profile.txt", "/?rfcf+%22no%3Csuch%3E%22", "-i", ""},
          {"status_not_found.txt", "/?dp+scs+__id_12345", "-i", ""},
          {"status_head.txt", "/?dp+scs+__id_12345", "-I", ""},
          {"upper_case_gif.txt", "/A.GIF", "-i", ""},
          {"posted_form.txt", "/", "-i --data 'a=1' --http1.0", ""},
      });
}

// Pages of CGI runs: the same page code, a CGI header.
TEST(GoldenPages, CgiRunsAnswerWithTheSamePages) {
  ScratchDir folder;
  fs::create_symlink(BRINDLE_BINARY, folder.file("brindle"));
  expect_golden("cgi_first_run.txt",
                cgi_page(folder.path(), {}, {"REMOTE_ADDR=127.0.0.1", "QUERY_STRING="}), 0);
  fs::create_directories(folder.file("LogAnalysisInfo"));
  write_whole_file(folder.file("LogAnalysisInfo/AdminPassword"),
                   "0123456789abcdef0123456789abcdef");
  expect_golden("cgi_login.txt",
                cgi_page(folder.path(), {}, {"REMOTE_ADDR=10.1.2.3", "QUERY_STRING="}), 0);
  expect_golden("cgi_protected_option.txt",
                cgi_page(folder.path(), {}, {"REMOTE_ADDR=10.1.2.3", "QUERY_STRING=dd+x"}), 0);
  expect_golden("cgi_expired_session.txt",
                cgi_page(folder.path(), {"-rfcf", "LogAnalysisInfo/TempConfigs/1/x&<y>\"z"}, {}),
                0);
  expect_golden("cgi_expired_interview.txt",
                cgi_page(folder.path(), {"-rfcf", "LogAnalysisInfo/TempConfigs/interview"}, {}),
                0);
}

// The pages of a running task, which no request of a test can catch midway:
// built in the process with a fixed clock. The status page with its details
// table and refresh, the inline fragments of a page that shows progress as it
// goes, and both Cancel answers.
TEST(GoldenPages, ProgressPagesOfARunningTask) {
  // Threads on, as in the web server; put back however the test ends.
  struct ThreadsOn {
    int saved = threads_enabled.exchange(1);
    ~ThreadsOn() { threads_enabled = saved; }
  } threads;
  ConfiguredContext unit;
  response_record(&unit.globals).browser_mode = 1;
  response_record(&unit.globals).web_server_mode = 1;
  unit.globals.program_name = "brindle";
  unit.config.config_name = "site&<1>\"{PRODUCT_NAME}";
  request_plan(unit.ctx()).profile = "site&<1>\"x y";
  unit.config.show_advanced_progress_info = 1;
  unit.config.configuration_mode = "update_database";
  unit.config.look_up_ip_numbers = 1;
  unit.config.progress_page_interval = 5;
  set_language_variable(unit.ctx(), "MAJOR_TASK_TEXT_update_database", "Updating");
  set_process_clock(1000000);
  unit.globals.task_start_time = 1000000 - 65;
  progress_state(&unit.globals).step_start_time = 1000000 - 65;
  progress_state(&unit.globals).progress_label = "Reading <x> & \"y\"";
  progress_state(&unit.globals).progress_sublabel = "file 'a'";
  progress_state(&unit.globals).progress_maximum = 200;
  unit.globals.log_entries_processed = 123456;
  unit.globals.log_bytes_processed = 7654321;
  unit.globals.log_entries_accepted = 123000;
  PageBuffer page(unit.ctx(), 100);
  response_record(&unit.globals).capture_buffer = &page;
  write_status_page(unit.ctx(), &unit.globals, unit.ctx(), 94, true);
  response_record(&unit.globals).capture_buffer = nullptr;
  ASSERT_EQ(unit.ctx()->error_pending, 0);
  expect_golden("progress_status.txt", page.text(), 0);

  ConfiguredContext inline_unit;
  response_record(&inline_unit.globals).browser_mode = 1;
  inline_unit.config.use_progress_bar = 1;
  StdoutCapture capture;
  start_progress(inline_unit.ctx(), "Reading <log> & \"x\"", 200);
  update_progress(inline_unit.ctx(), 94);
  start_progress(inline_unit.ctx(), "Sorting", 0);
  update_progress(inline_unit.ctx(), 3);
  finish_progress(inline_unit.ctx());
  expect_golden("progress_inline.txt", capture.finish(), 0);
  ASSERT_EQ(inline_unit.ctx()->error_pending, 0);

  ConfiguredContext target;
  target.config.use_progress_bar = 1;
  const std::pair<const char*, unsigned long> cancels[] = {
      {"cancelled.txt", target.ctx()->thread_id}, {"cancel_no_thread.txt", 12345}};
  for (const auto& [golden, id] : cancels) {
    ConfiguredContext request;
    response_record(&request.globals).browser_mode = 1;
    request.globals.requester = engine_requester();
    StdoutCapture cancel_capture;
    cancel_background_task(request.ctx(), id);
    expect_golden(golden, cancel_capture.finish(), 0);
  }
  temp_string_reset(unit.ctx());
}
