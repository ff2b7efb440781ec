// The real brindle program as a web server for end-to-end tests: a folder
// with the program and its LogAnalysisInfo (the default port replaced by a free
// loopback port), the server started in it, curl and raw sockets to speak to
// it. The server process and its serving child are stopped when the object ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "brindle_run.h"
#include "net_peer.h"
#include "test_context.h"

inline const std::string GIF_BYTES(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,", 20);

inline int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int run_program(const std::string& folder, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"./brindle"};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(folder.c_str()) == 0) {
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {path, nullptr};
      execve(argv[0], argv.data(), envp);
    }
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

inline bool wait_for(const std::function<bool()>& condition, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// The longest a test's server lives: longer than any test's time limit.
constexpr unsigned SERVER_LEFT_BEHIND_SECONDS = 3600;

// A folder with the program, its LogAnalysisInfo (the default port replaced by
// a free one) and a GIF below WebServerRoot; the server runs from start() to
// the end of the object.
class ServerUnderTest {
 public:
  ServerUnderTest() {
    std::filesystem::create_symlink(BRINDLE_BINARY, folder.file("brindle"));
    // A quick run (an option's help) makes LogAnalysisInfo with its DefaultConfig.
    run_program(folder.path(), {"-ho", "cm"});
    port = free_loopback_port();
    std::string config = read_whole_file(info("DefaultConfig"));
    config = std::regex_replace(config, std::regex("web_server_port 8987"),
                                "web_server_port " + std::to_string(port));
    write_whole_file(info("DefaultConfig"), config);
    std::filesystem::create_directories(info("WebServerRoot/images"));
    write_whole_file(info("WebServerRoot/a.gif"), GIF_BYTES);
    write_whole_file(folder.file("secret.gif"), "not for browsers");
  }

  ~ServerUnderTest() { stop(); }

  // Starts the program with words (none: the main job) and waits until it answers.
  void start(std::vector<std::string> words = {}, std::string program = "./brindle") {
    std::vector<std::string> args = {program};
    args.insert(args.end(), words.begin(), words.end());
    std::string output = folder.file("output.txt");
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      // It serves the whole test, however long a busy machine makes that; the
      // alarm only ends a server whose test was killed before stopping it.
      alarm(SERVER_LEFT_BEHIND_SECONDS);
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {path, nullptr};
      if (chdir(folder.path().c_str()) == 0) execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    process = pid;
    // The URL file is written just after the socket listens.
    ASSERT_TRUE(wait_for([&] { return answers() && !read_whole_file(info("IPC/URL")).empty(); },
                         120000))
        << read_whole_file(output);
  }

  // Ends the started process and its child; the exit status of the process.
  int stop() {
    if (!process) return -1;
    pid_t serving = child_pid();
    kill(process, SIGKILL);
    int status = 0;
    waitpid(process, &status, 0);
    if (serving > 0 && serving != process) kill(serving, SIGKILL);
    process = 0;
    return status;
  }

  bool answers() const {
    int fd = connect_to(port);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  // The serving process: the last one to write the pid file.
  pid_t child_pid() const { return pid_t(atol(read_whole_file(info("pid")).c_str())); }

  // curl's output (-s) for the path with the extra options. A page slowed by a
  // busy machine (a sanitizer build beside other suites) is waited for: only
  // a hung request reaches the bound (options may give another).
  std::string curl(const std::string& path, const std::string& options = "-i") const {
    std::string command = "curl -s --max-time 120 " + options + " 'http://127.0.0.1:" +
                          std::to_string(port) + path + "' 2>&1";
    return command_output(command);
  }

  // Sets a server-wide option in the preferences (before start()).
  void set_preference(const std::string& name, const std::string& value) {
    std::string config = read_whole_file(info("DefaultConfig"));
    config = std::regex_replace(config, std::regex("\n" + name + " [^\n]*"),
                                "\n" + name + " \"" + value + "\"");
    write_whole_file(info("DefaultConfig"), config);
  }

  // An installation with an administrator password that trusts requests from
  // 127.0.0.1 and still serves there: every request is the administrator's.
  void trust_local_requests() {
    write_whole_file(info("AdminPassword"), "0123456789abcdef0123456789abcdef");
    set_preference("trusted_hosts", "127.0.0.1");
    set_preference("server_hostname", "127.0.0.1");
  }

  // An installation with an administrator password and no trusted host,
  // serving on 127.0.0.1: every request is an anonymous reader's.
  void serve_readers_only() {
    write_whole_file(info("AdminPassword"), "0123456789abcdef0123456789abcdef");
    set_preference("server_hostname", "127.0.0.1");
  }

  // The example profile example copied in as name and built from a sample log
  // of lines lines (make_sample_log's seed); the log's path, "" when the build
  // failed (a test failure is recorded).
  std::string build_sample_profile(const std::string& example, const std::string& name, int lines,
                                   int seed) const {
    add_example_profile(example, name);
    std::string log = folder.file("access.log");
    if (!std::filesystem::exists(log)) {
      EXPECT_TRUE(make_sample_log(log, lines, seed));
    }
    BrindleRun built = run_brindle(folder.path(), {"-rfcf", name, "-lsu", log, "-cm", "cd"});
    EXPECT_EQ(built.status, 0) << built.output;
    return built.status == 0 ? log : "";
  }

  std::string info(const std::string& name) const {
    return folder.file("LogAnalysisInfo/" + name);
  }

  // The example profile example (examples/profiles/) copied into Configs as name.
  void add_example_profile(const std::string& example, const std::string& name) const {
    std::filesystem::create_directories(info("Configs"));
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/" + example,
                               info("Configs/" + name));
  }
  // The same with the options words of a command line (e.g. {"-lsu", log})
  // written into it by a run of the program; that run's exit status.
  int add_example_profile(const std::string& example, const std::string& name,
                          const std::vector<std::string>& options) const {
    add_example_profile(example, name);
    std::vector<std::string> words = {"-rfcf", name};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"-wtcf", info("Configs/" + name)});
    return run_program(folder.path(), words);
  }

  ScratchDir folder;
  int port = 0;
  pid_t process = 0;
};

// The body of a whole answer.
inline std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// text with every byte but letters, digits and "-_." percent-encoded: a
// form value, or a word of a query.
inline std::string percent_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A form body (application/x-www-form-urlencoded), each value percent-encoded.
inline std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + '=' + percent_encoded(value);
  }
  return body;
}

// The whole answer (curl -i) to a POST of the form fields to /.
inline std::string post_form(const ServerUnderTest& server,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string file = server.folder.file("posted-form.txt");
  write_whole_file(file, form_body(fields));
  return server.curl("/", "-i --data-binary @" + file);
}

// The anti-forgery token of the forms the server gives a requester (options:
// curl's, e.g. its cookies), as a page of the administrator's menu carries it.
inline std::string form_token_of(const ServerUnderTest& server, const std::string& options = "") {
  std::string page = server.curl("/?mainmenu", "-s " + options);
  std::smatch found;
  if (!std::regex_search(page, found, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")))
    return "";
  return found[1];
}

// The whole answer (curl -i) to a POST to path (its query's words included)
// as the server's own pages send it: the requester's token, the fields, and
// the server's own Origin.
inline std::string post_from_own_page(
    const ServerUnderTest& server, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& fields = {},
    const std::string& options = "") {
  std::vector<std::pair<std::string, std::string>> all = fields;
  all.push_back({"cgionly_form_token", form_token_of(server, options)});
  std::string file = server.folder.file("posted-form.txt");
  write_whole_file(file, form_body(all));
  return server.curl(path, "-i " + options + " -H 'Origin: http://127.0.0.1:" +
                               std::to_string(server.port) + "' --data-binary @" + file);
}

