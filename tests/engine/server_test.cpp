// The built-in web server end to end: each case starts the real brindle
// program without arguments (its main job: the supervisor and its serving
// child) on a free port of 127.0.0.1, and speaks real HTTP to it: curl for
// well-formed requests, raw sockets for malformed and keep-alive ones.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "engine/http/server_supervisor.h"
#include "test_context.h"
#include "net_peer.h"

namespace fs = std::filesystem;

namespace {

void send_text(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// Bytes that arrive within wait_ms of each other; stops at the peer's close
// (closed set) or a silence of wait_ms.
std::string receive(int fd, int wait_ms, bool* closed = nullptr) {
  std::string text;
  if (closed) *closed = false;
  for (;;) {
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, wait_ms) <= 0) return text;
    char block[65536];
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return text;
    }
    text.append(block, size_t(n));
  }
}

// One whole answer with a Content-length (any case), read from fd; bytes of
// a later answer that came with it wait in pending.
std::string receive_answer(int fd, std::string& pending) {
  std::string& text = pending;
  for (int rounds = 0; rounds < 100; rounds++) {
    size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::smatch length;
      std::string header = text.substr(0, end);
      if (std::regex_search(header, length, std::regex("\r\ncontent-length: *(\\d+)",
                                                       std::regex::icase))) {
        size_t total = end + 4 + std::stoul(length[1]);
        if (text.size() >= total) {
          std::string answer = text.substr(0, total);
          text.erase(0, total);
          return answer;
        }
      }
    }
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 120000) <= 0) break;  // only a hung server
    char block[65536];
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    text.append(block, size_t(n));
  }
  return std::exchange(text, std::string());
}

const char* const NOT_FOUND_PAGE =
    "<HTML><HEAD>\n<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n<H1>Not Found</H1>\n"
    "The requested URL %s was not found on this server.<P>\n</BODY></HTML>\n";

std::string not_found_page(const std::string& path) {
  char page[1024];
  snprintf(page, sizeof page, NOT_FOUND_PAGE, path.c_str());
  return page;
}

}  // namespace

TEST(WebServer, ServesImagesAndRefusesPathsOutsideItsRoot) {
  ServerUnderTest server;
  server.start();
  EXPECT_EQ(read_whole_file(server.info("IPC/URL")),
            "http://127.0.0.1:" + std::to_string(server.port) + "/\n");

  std::string answer = server.curl("/a.gif");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nServer: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nContent-length: 20\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nContent-type: image/gif\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(std::regex_search(answer, std::regex("\r\nDate: \\w{3}, \\d\\d \\w{3} \\d{4} "
                                                   "\\d\\d:\\d\\d:\\d\\d GMT\r\n")))
      << answer;
  EXPECT_EQ(body_of(answer), GIF_BYTES);

  struct Case {
    const char* label;
    const char* path;
    const char* options;
    const char* shown;  // the path as the page shows it
  } missing[] = {
      {"missing file", "/missing.gif", "-i", "/missing.gif"},
      {"parent segment", "/../x.gif", "-i --path-as-is", "/../x.gif"},
      {"parent to a real file", "/../../secret.gif", "-i --path-as-is", "/../../secret.gif"},
      {"folder named like an image", "/images/../../secret.gif", "-i --path-as-is",
       "/images/../../secret.gif"},
      {"markup in the path", "/%3Cb%3E.gif", "-i", "/%3Cb%3E.gif"},
  };
  for (const Case& c : missing) {
    std::string page = server.curl(c.path, c.options);
    EXPECT_EQ(page.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.label << "\n" << page;
    EXPECT_EQ(body_of(page), not_found_page(c.shown)) << c.label;
  }
  // A symbolic link out of the root is no file of the root.
  fs::create_symlink(server.folder.file("secret.gif"), server.info("WebServerRoot/link.gif"));
  EXPECT_EQ(server.curl("/link.gif").rfind("HTTP/1.1 404", 0), 0u);
  // HEAD: the header alone.
  std::string head = server.curl("/missing.gif", "-I");
  EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << head;
  EXPECT_EQ(body_of(head), "");
  head = server.curl("/a.gif", "-I");
  EXPECT_NE(head.find("Content-length: 20"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");
}

TEST(WebServer, CommandRequestsEndWithTheirPageAndAreLogged) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.start();
  std::string page = server.curl("/?x=%3Cscript%3E", "-i -A 'Test \"agent\"'");
  EXPECT_EQ(page.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("Unknown configuration command"), std::string::npos) << page;
  EXPECT_NE(page.find("Connection: close"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  // The main page: the administrator's menu.
  page = server.curl("/");
  EXPECT_NE(page.find("<title>Administrative Menu</title>"), std::string::npos) << page;
  // The upper-case extension is no image request: the menu again.
  EXPECT_NE(server.curl("/A.GIF").find("<title>Administrative Menu</title>"), std::string::npos);
  // A status page of a task that does not run.
  std::string status = server.curl("/?dp+scs+__id_12345");
  EXPECT_EQ(status.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << status;
  EXPECT_NE(status.find("Progress Page Not Found"), std::string::npos) << status;

  std::string log;
  ASSERT_TRUE(wait_for([&] {
    log = read_whole_file(server.info("WebServerAccessLog"));
    return log.find("A.GIF") != std::string::npos;
  }, 5000)) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^127\\.0\\.0\\.1 - - \\[\\d\\d/\\w{3}/\\d{4}:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\] "
                      "\"GET /\\?x=%3Cscript%3E HTTP/1\\.1\" 400 [1-9]\\d* \"-\" "
                      "\"Test \\\\x22agent\\\\x22\"\n")))
      << log;
  // Status pages and images are not command requests.
  EXPECT_EQ(log.find("__id_"), std::string::npos) << log;
  std::string posted = server.curl("/", "-i -X POST --data 'a=1' --http1.0");
  EXPECT_EQ(posted.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << posted;
  ASSERT_TRUE(wait_for([&] {
    return read_whole_file(server.info("WebServerAccessLog")).find("\"POST / HTTP/1.0\" 200") !=
           std::string::npos;
  }, 5000));
}

// The server answers only to its own names (its address, the loopback names
// where it listens, server_hostname and additional_server_hostnames, in any
// case): a Host naming another server, as a name rebound to this address
// brings, is answered 421 before anything runs (no image, no page, no line of
// the access log).
TEST(WebServer, AnswersOnlyRequestsSentToItsOwnNames) {
  ServerUnderTest server;
  server.set_preference("additional_server_hostnames", "stats.example.org, proxy.example.net:8080");
  server.start();
  std::string port = std::to_string(server.port);
  const struct {
    std::string host;
    bool answered;
  } cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"localhost", true},
      {"stats.example.org:" + port, true},
      {"proxy.example.net:8080", true},
      {"rebound.example.com:" + port, false},
      {"rebound.example.com", false},
      {"localhost.rebound.example.com:" + port, false},
      {"127.0.0.1.nip.io:" + port, false},
      {"proxy.example.net:" + port, false},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/a.gif", "/?dp+scs+__id_12345", "/"}) {
      SCOPED_TRACE(c.host + " " + path);
      std::string answer = server.curl(path, "-i -H 'Host: " + c.host + "'");
      if (c.answered) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 500);
      } else {
        EXPECT_EQ(answer.rfind("HTTP/1.1 421 Misdirected Request\r\n", 0), 0u) << answer.substr(0, 500);
        EXPECT_NE(answer.find("Misdirected Request</h2>"), std::string::npos) << answer;
      }
    }
  }
  server.curl("/?after+the+refusals");
  std::string log;
  ASSERT_TRUE(wait_for([&] {
    log = read_whole_file(server.info("WebServerAccessLog"));
    return log.find("after+the+refusals") != std::string::npos;
  }, 5000)) << log;
  // Three command requests of the six names answered, the last one.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
}

// DNS rebinding against a trusted host: a page whose name now points at this
// server sends the administrator's requests with its own Host and Origin. With
// a token read off a page of the server itself, its POST of an update is
// still refused before anything runs, and its Origin never counts as the
// server's own, whatever Host the request names.
TEST(WebServer, ARequestOfAReboundNameChangesNothingEvenWithAToken) {
  ServerUnderTest server;
  server.trust_local_requests();
  std::string log = server.build_sample_profile("combined", "victim", 200, 3);
  ASSERT_NE(log, "");
  auto hits = [&] {
    return shown_hits(run_brindle(server.folder.path(), {"-rfcf", "victim", "-gh", "t"}).output);
  };
  long long before = hits();
  ASSERT_GT(before, 0);
  ASSERT_TRUE(make_sample_log(server.folder.file("more.log"), 100, 4));
  write_whole_file(log, read_whole_file(log) + read_whole_file(server.folder.file("more.log")));
  server.start();
  std::string port = std::to_string(server.port);
  std::string token = form_token_of(server);
  ASSERT_FALSE(token.empty());
  std::string foreign = "rebound.example.com:" + port;
  std::string fields = server.folder.file("forged.txt");
  write_whole_file(fields, form_body({{"cgionly_configmenuoption", "updatedb"},
                                      {"cgionly_scriptsubmit", "true"},
                                      {"rfcf", "victim"},
                                      {"cgionly_form_token", token}}));
  const struct {
    const char* label;
    std::string headers;
    const char* status;
  } cases[] = {
      {"the rebound name as Host and Origin",
       "-H 'Host: " + foreign + "' -H 'Origin: http://" + foreign + "'", "421 Misdirected Request"},
      {"the rebound name as Host, no Origin", "-H 'Host: " + foreign + "'", "421 Misdirected Request"},
      {"the server's Host, the rebound Origin", "-H 'Origin: http://" + foreign + "'", "403 Forbidden"},
      {"the server's Host, a Referer of the rebound name",
       "-H 'Referer: http://" + foreign + "/?open+victim'", "403 Forbidden"},
      {"the server's Host, an Origin on another port", "-H 'Origin: http://127.0.0.1:1'", "403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string answer = server.curl("/", "-i " + c.headers + " --data-binary @" + fields);
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u) << answer.substr(0, 2000);
  }
  std::string page = server.curl("/?open+victim", "-i -H 'Host: " + foreign + "'");
  EXPECT_EQ(page.rfind("HTTP/1.1 421 Misdirected Request\r\n", 0), 0u) << page.substr(0, 500);
  EXPECT_EQ(page.find("cgionly_form_token"), std::string::npos);
  server.stop();
  EXPECT_EQ(hits(), before);
}

// Raw requests on one connection: what each gets, and whether the server
// keeps the connection open afterwards.
TEST(WebServer, ProtocolRulesOnRawConnections) {
  ServerUnderTest server;
  server.start();
  const std::string no_host_page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<html><body bgcolor=\"#ffffff\">\n<h2>No Host: header received</h2>\n"
      "HTTP 1.1 requests must include the Host: header.\n</body></html>\n";
  struct Case {
    const char* label;
    std::string request;
    const char* status_line;
    bool stays_open;
  } cases[] = {
      {"HTTP/1.1 keeps the connection", "GET /a.gif HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200 OK", true},
      {"names in any case", "GET /a.gif HTTP/1.1\r\nhOsT: LocalHost\r\nconnection: Keep-Alive\r\n\r\n",
       "HTTP/1.1 200 OK", true},
      {"Connection: close", "GET /a.gif HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK", false},
      {"HTTP/1.0 always closes",
       "GET /a.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "HTTP/1.0 200 OK", false},
      {"Opera closes", "GET /a.gif HTTP/1.1\r\nHost: localhost\r\nUser-Agent: Opera/9.0\r\n\r\n",
       "HTTP/1.1 200 OK", false},
      {"no Host", "GET /a.gif HTTP/1.1\r\nUser-Agent: x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       true},
      {"Host only in the body",
       "POST /a.gif HTTP/1.1\r\nContent-Length: 9\r\n\r\nHost: x\r\n", "HTTP/1.1 400 Bad Request",
       true},
      {"negative Content-Length",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request",
       false},
      {"Content-Length no number",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12abc\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false},
      {"Content-Lengths that disagree",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request", false},
      {"Content-Length over the buffer",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 900000\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large", false},
      {"header over the buffer",
       "GET /a.gif HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(60000, 'a') + "\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large", false},
      {"no request line", "\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      // Answered at once instead of waiting for the connection's time-out.
      {"LF-only line ends", "GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request", false},
      {"an LF-only header line", "GET /a.gif HTTP/1.1\r\nHost: x\nX: y\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false},
      // RFC 9112 3.2 and 5.1.
      {"two Host lines", "GET /a.gif HTTP/1.1\r\nHost: localhost\r\nHost: other\r\n\r\n",
       "HTTP/1.1 400 Bad Request", false},
      {"a blank before a colon",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length : 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request", false},
  };
  for (const Case& c : cases) {
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    send_text(fd, c.request);
    std::string pending;
    std::string answer = receive_answer(fd, pending);
    EXPECT_EQ(pending, "") << c.label;
    EXPECT_EQ(answer.rfind(std::string(c.status_line) + "\r\n", 0), 0u) << c.label << "\n"
                                                                        << answer;
    if (answer.find("400 Bad Request") != std::string::npos && c.stays_open) {
      EXPECT_EQ(body_of(answer), no_host_page) << c.label;
    }
    // A second request on the same connection.
    send_text(fd, "GET /a.gif HTTP/1.1\r\nHost: localhost\r\n\r\n");
    bool closed = false;
    std::string second = receive(fd, 1500, &closed);
    if (c.stays_open)
      EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.label << "\n" << second;
    else
      EXPECT_TRUE(closed && second.empty()) << c.label << "\n" << second;
    close(fd);
  }
  EXPECT_TRUE(server.answers());
}

// A HEAD answer is its header and nothing more, whatever it answers: a body
// (or a closing chunk) would be read by the client as the start of the next
// answer on the connection.
TEST(WebServer, HeadAnswersEndWithTheirHeader) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.start();
  const std::string next = "GET /a.gif HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* label;
    const char* request;
    const char* status_line;
  } cases[] = {
      {"an image", "HEAD /a.gif HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK"},
      {"a missing image", "HEAD /missing.gif HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"a missing image, HTTP/1.0", "HEAD /missing.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not Found"},
      {"a page", "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK"},
      {"an unknown command", "HEAD /?no+such+command HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 "},
  };
  for (const Case& c : cases) {
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    send_text(fd, c.request + next);
    bool closed = false;
    std::string text = receive(fd, 120000, &closed);
    close(fd);
    EXPECT_TRUE(closed) << c.label;
    EXPECT_EQ(text.rfind(std::string(c.status_line), 0), 0u) << c.label << "\n" << text;
    size_t end = text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.label << "\n" << text;
    // Nothing, or the next request's own answer (when the connection stayed open).
    std::string after = text.substr(end + 4);
    EXPECT_TRUE(after.empty() || (after.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
                                  after.find("Content-type: image/gif") != std::string::npos))
        << c.label << "\n" << text;
  }
  EXPECT_TRUE(server.answers());
}

// A request line that cannot be read gets the error page that names it, as a
// bad request, and no access-log line; the server goes on answering.
TEST(WebServer, UnreadableRequestLineGetsItsErrorPage) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.start();
  // A raw control byte in the target (a NUL above all) makes the line unreadable too.
  const std::string nul("GET /?view+plain\0/../../x HTTP/1.1\r\nHost: localhost\r\n\r\n", 55);
  for (const std::string& request :
       {std::string("\x01\x02garbage\r\n\r\n"), std::string("GET\r\n\r\n"), nul,
        std::string("GET /?view+plain\t/x HTTP/1.1\r\nHost: localhost\r\n\r\n"),
        std::string("GET /?view+plain\x7f HTTP/1.1\r\nHost: localhost\r\n\r\n")}) {
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    send_text(fd, request);
    bool closed = false;
    std::string answer = receive(fd, 5000, &closed);
    close(fd);
    EXPECT_TRUE(closed) << request;
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Invalid HTTP header"), std::string::npos) << answer;
    EXPECT_NE(answer.find("cgionly_bugreporterror"), std::string::npos) << answer;
  }
  // The server goes on answering (here the page of an unknown word).
  std::string page = server.curl("/?after");
  EXPECT_EQ(page.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("Unknown configuration command"), std::string::npos) << page;
  std::string log;
  ASSERT_TRUE(wait_for([&] {
    log = read_whole_file(server.info("WebServerAccessLog"));
    return log.find("/?after") != std::string::npos;
  }, 5000)) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(WebServer, InterimAnswerOnlyWhenAskedAndPipelinedRequests) {
  ServerUnderTest server;
  server.start();
  int fd = connect_to(server.port);
  // Header first; the body waits for the interim answer.
  send_text(fd, "POST /a.gif HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(receive(fd, 1000), "HTTP/1.1 100 Continue\r\n\r\n");
  send_text(fd, "a=1");
  std::string answer = receive(fd, 3000);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  close(fd);

  // Without Expect, no interim answer; two requests in one packet get two answers in order.
  fd = connect_to(server.port);
  send_text(fd,
            "GET /a.gif HTTP/1.1\r\nHost: localhost\r\n\r\nGET /missing.gif HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string pending;
  std::string first = receive_answer(fd, pending);
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  std::string second = receive_answer(fd, pending);
  EXPECT_EQ(second.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << second;
  EXPECT_EQ((first + second).find("100 Continue"), std::string::npos);
  close(fd);
}

TEST(WebServer, SlowAndIdleClientsNeverBlockOthers) {
  ServerUnderTest server;
  server.start();
  // More silent and half-sent connections than there are workers.
  std::vector<int> slow;
  for (int i = 0; i < 12; i++) {
    int fd = connect_to(server.port);
    if (i % 2) send_text(fd, "GET /a.gif HTTP/1.1\r\nHo");
    slow.push_back(fd);
  }
  std::string answer = server.curl("/a.gif");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  // Answered before the idle ones' time-out, which is what would free a worker.
  bool closed = false;
  receive(slow[0], 0, &closed);
  EXPECT_FALSE(closed) << "the answer waited for the idle connections' time-out";
  // The idle ones are closed after the time-out.
  receive(slow[0], 120000, &closed);
  EXPECT_TRUE(closed);
  for (int fd : slow) close(fd);
  EXPECT_TRUE(server.answers());
}

// Clients that pipeline requests for a large image and never read the answers
// (their receive buffers kept small) must not take the workers from others.
TEST(WebServer, ClientsThatNeverReadTheirAnswersHoldNoWorker) {
  ServerUnderTest server;
  const std::string image = GIF_BYTES + std::string(512 * 1024, 'x');
  write_whole_file(server.info("WebServerRoot/big.gif"), image);
  server.start();
  constexpr int REQUESTS = 16;
  std::string requests;
  for (int i = 1; i <= REQUESTS; i++)
    requests += std::string("GET /big.gif HTTP/1.1\r\nHost: localhost\r\n") +
                (i == REQUESTS ? "Connection: close\r\n" : "") + "\r\n";
  std::vector<int> hostile;
  for (int i = 0; i < 8; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_text(fd, requests);
    hostile.push_back(fd);
  }
  // The server takes up the hostile requests first: it has begun answering each.
  EXPECT_TRUE(wait_for(
      [&] {
        for (int fd : hostile) {
          int unread = 0;
          if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) return false;
        }
        return true;
      },
      120000));
  for (const char* path : {"/a.gif", "/missing.gif"}) {
    SCOPED_TRACE(path);
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    send_text(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string pending;
    std::string answer = receive_answer(fd, pending);
    close(fd);
    EXPECT_NE(answer.find("HTTP/1.1 "), std::string::npos) << answer;
  }
  // A hostile client that starts reading gets every answer, whole and in
  // order: the answers above were not given by a worker that dropped it.
  bool closed = false;
  std::string all = receive(hostile[0], 5000, &closed);
  EXPECT_TRUE(closed);
  size_t answers = 0;
  for (size_t at = 0; (at = all.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; at++)
    answers++;
  EXPECT_EQ(answers, size_t(REQUESTS));
  EXPECT_EQ(all.size() - all.rfind("\r\n\r\n") - 4, image.size());
  for (int fd : hostile) close(fd);
  EXPECT_TRUE(server.answers());
}

// The Keep-Alive header line names the limits the server applies: the most
// requests on one connection, and the silence after which it closes.
TEST(WebServer, KeepAliveAnnouncesTheLimitsItApplies) {
  ServerUnderTest server;
  server.start();
  int fd = connect_to(server.port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /a.gif HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 150; i++) pipelined += request;
  send_text(fd, pipelined);
  std::string pending;
  std::vector<std::string> answers;
  for (int i = 0; i < 150; i++) {
    std::string answer = receive_answer(fd, pending);
    if (answer.empty()) break;
    answers.push_back(answer);
  }
  std::smatch limits;
  ASSERT_FALSE(answers.empty());
  ASSERT_TRUE(std::regex_search(answers[0], limits,
                                std::regex("\r\nKeep-Alive: timeout=(\\d+), max=(\\d+)\r\n")))
      << answers[0];
  int timeout = std::stoi(limits[1]);
  size_t most = std::stoul(limits[2]) + 1;  // the other requests it takes, and this one
  ASSERT_EQ(answers.size(), most);
  for (size_t i = 0; i + 1 < most; i++)
    EXPECT_NE(answers[i].find("Keep-Alive: timeout=" + std::to_string(timeout) +
                              ", max=" + std::to_string(most - 1 - i) + "\r\n"),
              std::string::npos)
        << i << "\n" << answers[i];
  EXPECT_NE(answers.back().find("\r\nConnection: close\r\n"), std::string::npos)
      << answers.back();
  bool closed = false;
  receive(fd, 120000, &closed);  // the bound only ends a hung test
  EXPECT_TRUE(closed);
  close(fd);

  // A silent kept-alive connection ends after the announced time, not before.
  fd = connect_to(server.port);
  send_text(fd, request);
  pending.clear();
  EXPECT_NE(receive_answer(fd, pending).find("HTTP/1.1 200 OK"), std::string::npos);
  auto answered = std::chrono::steady_clock::now();
  // The bound only ends a server that never closes it: a slow machine closes
  // it later, so no upper limit of the time is checked.
  receive(fd, (timeout + 120) * 1000, &closed);
  auto silent = std::chrono::steady_clock::now() - answered;
  EXPECT_TRUE(closed);
  EXPECT_GE(silent, std::chrono::seconds(timeout));
  close(fd);
}

TEST(WebServer, TerminateFileEndsTheServerCleanly) {
  ServerUnderTest server;
  server.start();
  write_whole_file(server.info("IPC/Terminate"), "");
  int status = -1;
  pid_t ended = 0;
  wait_for([&] { return (ended = waitpid(server.process, &status, WNOHANG)) != 0; }, 120000);
  ASSERT_EQ(ended, server.process) << "the supervisor did not end";
  server.process = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_whole_file(server.info("IPC/Killed")), "Killed\n");
  EXPECT_FALSE(server.answers());
}

TEST(WebServer, SupervisorRestartsAKilledChild) {
  ServerUnderTest server;
  server.start();
  pid_t first = server.child_pid();
  ASSERT_GT(first, 0);
  ASSERT_NE(first, server.process);
  // The child is the program itself with the supervisor named as its master.
  std::string command = read_whole_file("/proc/" + std::to_string(first) + "/cmdline");
  EXPECT_NE(command.find(std::string("subordinate\0-ws\0t\0-mpi\0", 23) +
                         std::to_string(server.process)),
            std::string::npos);
  kill(first, SIGKILL);
  ASSERT_TRUE(wait_for([&] { return server.child_pid() != first && server.answers(); }, 120000));
  EXPECT_EQ(server.curl("/a.gif").rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(read_whole_file(server.info("TaskLog")).find("\tRESTART_SERVER\t-\t-\t-\t-\t-\t-\t\n"),
            std::string::npos);
}

// The START_SERVER line of the TaskLog had only "-" after the port: it now
// names the URL, the worker threads and the serving and supervising processes.
TEST(WebServer, StartServerTaskLogLineNamesTheServer) {
  ServerUnderTest server;
  server.set_preference("maximum_number_of_threads", "3");
  server.start();
  // The line follows the socket's listening (which start() waits for) by a
  // moment, and the serving process's identity file comes before it.
  std::string log;
  ASSERT_TRUE(wait_for([&] {
    log = read_whole_file(server.info("TaskLog"));
    return log.find("\tSTART_SERVER\t") != std::string::npos;
  }, 10000));
  pid_t serving = server.child_pid();
  std::string port = std::to_string(server.port);
  std::string expected = "\tSTART_SERVER\t127.0.0.1\t" + port + "\thttp://127.0.0.1:" + port +
                         "/\t3\t" + std::to_string(serving) + "\t" +
                         std::to_string(server.process) + "\t\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST(WebServer, EndsWhenItsMasterProcessEnds) {
  ServerUnderTest server;
  pid_t master = fork();
  if (master == 0) {
    pause();
    _exit(0);
  }
  server.start({"subordinate", "-ws", "t", "-mpi", std::to_string(master)});
  EXPECT_EQ(server.child_pid(), server.process);
  kill(master, SIGKILL);
  waitpid(master, nullptr, 0);
  int status = -1;
  pid_t ended = 0;
  wait_for([&] { return (ended = waitpid(server.process, &status, WNOHANG)) != 0; }, 120000);
  ASSERT_EQ(ended, server.process) << "the server did not end";
  server.process = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(server.answers());
}

TEST(WebServer, PortInUseFailsWithAClearError) {
  ServerUnderTest server;
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(server.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  listen(blocker, 1);
  int status = run_program(server.folder.path(), {"subordinate", "-ws", "t", "-v", "e"});
  close(blocker);
  // At once, with the status that tells the supervisor not to try again.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SERVER_PORT_IN_USE_STATUS);
  std::string errors = read_whole_file(server.info("IPC/Errors"));
  EXPECT_NE(errors.find("Port " + std::to_string(server.port) + " is in use"), std::string::npos)
      << errors;
}

// "brindle -wsp N" printed the banner and started nothing: the port given
// alone starts the server on it; given with options that start no server, it
// says that it needs -ws t.
TEST(WebServer, APortGivenAloneStartsTheServerOnIt) {
  ServerUnderTest server;
  // The preferences name another port: the one on the command line is used.
  server.set_preference("web_server_port", std::to_string(free_loopback_port()));
  server.port = free_loopback_port();
  server.start({"-wsp", std::to_string(server.port)});
  EXPECT_EQ(read_whole_file(server.info("IPC/URL")),
            "http://127.0.0.1:" + std::to_string(server.port) + "/\n");
  EXPECT_EQ(server.curl("/a.gif").rfind("HTTP/1.1 200 OK", 0), 0u);
  server.stop();

  ScratchDir other;
  int port = free_loopback_port();
  pid_t run = start_brindle(other.path(), {"-wsp", std::to_string(port), "-v", "egb"});
  EXPECT_EQ(finish_brindle(run), 0);
  EXPECT_NE(read_whole_file(other.file("output.txt"))
                .find("Note: the web server's port (-wsp) is used only by the web server, which "
                      "this command line does not start.  Give -ws t as well"),
            std::string::npos)
      << read_whole_file(other.file("output.txt"));
  EXPECT_LT(connect_to(port), 0);
}
