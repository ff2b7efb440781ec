// The HTTP log source against real servers on loopback ports: Python's
// http.server for plain and compressed files, and a small server of awkward
// answers (redirects, lower-case and chunked headers, open, short and stalled
// bodies). Each source must deliver exactly the bytes of the local file or
// stop with a clear error.
#include "sources/http_log_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config_struct.h"
#include "configured_context.h"
#include "net_peer.h"
#include "sources/log_source_reading.h"
#include "sources/grep_log_source.h"

namespace {

namespace fs = std::filesystem;

const char* const PYTHON = "/usr/bin/python3";


class HttpSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit.config.database_directory = sstring(scratch.file("db/").c_str());
    log = read_whole_file(REAL_LOG);
    ASSERT_GT(log.size(), 100000u);
    fs::create_directories(scratch.file("www/logs"));
    write_whole_file(scratch.file("www/logs/access.log"), log);
    ASSERT_EQ(system(("gzip -c '" + scratch.file("www/logs/access.log") + "' > '" +
                      scratch.file("www/logs/access.log.gz") + "'")
                         .c_str()),
              0);
    ASSERT_EQ(system(("bzip2 -c '" + scratch.file("www/logs/access.log") + "' > '" +
                      scratch.file("www/logs/access.log.bz2") + "'")
                         .c_str()),
              0);
    ASSERT_EQ(system(("cd '" + scratch.file("www/logs") + "' && zip -q ACCESS.ZIP access.log").c_str()),
              0);
  }
  thread_struct* ctx() { return unit.ctx(); }
  // The plain web server over www/.
  void start_file_server() {
    int port = free_loopback_port();
    files = std::make_unique<PeerProcess>(
        std::vector<std::string>{PYTHON, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 scratch.file("www"), std::to_string(port)},
        port);
    if (!files->running) GTEST_SKIP() << "python3 -m http.server could not be started";
  }
  void start_edge_server() {
    int port = free_loopback_port();
    edge = std::make_unique<PeerProcess>(
        std::vector<std::string>{PYTHON,
                                 std::string(BRINDLE_SOURCE_DIR) + "/tests/sources/http_edge_server.py",
                                 std::to_string(port), scratch.file("www/logs/access.log")},
        port);
    if (!edge->running) GTEST_SKIP() << "the test web server could not be started";
  }
  std::string host(const PeerProcess& p) { return "127.0.0.1:" + std::to_string(p.port); }
  std::unique_ptr<HTTPLogSource> source(const std::string& host_text, const std::string& path,
                                        int wait_milliseconds = 2000) {
    auto s = std::make_unique<HTTPLogSource>(ctx(), sstring(host_text.c_str()),
                                             sstring(path.c_str()), 0);
    s->wait_milliseconds = wait_milliseconds;
    return s;
  }
  int temp_logs_entries() {
    std::string folder = unit.path("TempLogs");
    if (!fs::exists(folder)) return 0;
    return int(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  ConfiguredContext unit;
  ScratchDir scratch;
  std::string log;
  std::unique_ptr<PeerProcess> files, edge;
};

TEST_F(HttpSourceTest, PlainAndCompressedFilesDeliverTheBytesOfTheLocalFile) {
  start_file_server();
  if (IsSkipped()) return;
  // The local file source is the reference.
  GrepLogSource local(ctx(), sstring(scratch.file("www/logs/").c_str()), "access.log", 0, 0, 0);
  std::string expected = read_all(local);
  ASSERT_EQ(expected, log);
  for (const char* path : {"/logs/access.log", "/logs/access.log.gz", "/logs/access.log.bz2",
                           "/logs/ACCESS.ZIP"}) {
    SCOPED_TRACE(path);
    auto s = source(host(*files), path);
    std::string got = read_all(*s);
    EXPECT_EQ(take_message(ctx()), "");
    EXPECT_TRUE(got == expected) << got.size() << " bytes instead of " << expected.size();
    EXPECT_EQ(s->file_names.size(), 1u);
    EXPECT_TRUE(s->finished);
    // Reading after the end gives nothing more.
    LogReadState after;
    char buffer[16];
    EXPECT_EQ(s->read_raw(after, buffer, 16), 0);
    // The local copy of a compressed file is gone once the file is read.
    EXPECT_EQ(temp_logs_entries(), 0);
  }
}

TEST_F(HttpSourceTest, MissingFilesAndRedirectsAreReportedAsNoSuchFile) {
  start_file_server();
  if (IsSkipped()) return;
  start_edge_server();
  if (IsSkipped()) return;
  struct Case {
    std::string host, path;
  } cases[] = {{host(*files), "/logs/missing.log"}, {host(*edge), "/redirect/a.log"}};
  for (const Case& c : cases) {
    auto s = source(c.host, c.path);
    std::string got = read_all(*s);
    EXPECT_EQ(got, "");
    std::string raised = take_message(ctx());
    EXPECT_NE(raised.find("No such file " + c.path + " on HTTP server " + c.host),
              std::string::npos)
        << raised;
    EXPECT_TRUE(s->file_names.empty());
  }
}

TEST_F(HttpSourceTest, AwkwardButCompleteResponsesDeliverTheWholeFile) {
  start_edge_server();
  if (IsSkipped()) return;
  // Lower-case headers, chunked framing with extensions and trailers, and a
  // server that keeps the connection open after the body (reading stops at the
  // length, without waiting for the peer).
  for (const char* path : {"/lower/access.log", "/chunked/access.log", "/keepopen/access.log"}) {
    SCOPED_TRACE(path);
    // The server holds /keepopen open until the reader closes: a reader that
    // waited for the server's close would end in the wait's error.
    auto s = source(host(*edge), path, 60000);
    std::string got = read_all(*s);
    EXPECT_EQ(take_message(ctx()), "");
    EXPECT_TRUE(got == log) << got.size() << " bytes instead of " << log.size();
  }
}

TEST_F(HttpSourceTest, TheHostHeaderCarriesAPortOtherThan80) {
  start_edge_server();
  if (IsSkipped()) return;
  auto s = source(host(*edge), "/host");
  EXPECT_EQ(read_all(*s), host(*edge) + "\n");
  EXPECT_EQ(take_message(ctx()), "");
}

TEST_F(HttpSourceTest, CutOrSilentTransfersAreErrorsAndNotMarkedProcessed) {
  start_edge_server();
  if (IsSkipped()) return;
  // The stalled transfer gets a short wait (the server holds it open for a
  // minute: any other ending is a different error); the others a long one, so
  // that a slow start of the test server on a busy machine is not taken for a
  // stall.
  struct Case {
    const char* path;
    int wait_milliseconds;
    const char* error;
  } cases[] = {
      {"/short/access.log", 60000, "closed the connection after"},
      {"/stall/access.log", 300, "No data came from the HTTP server"},
      {"/nolength/access.log", 60000, "No Content-Length in response from HTTP server"},
      // Never silent for the wait, yet never done: the progress rule stops it.
      // The wait is long enough that a busy machine's late byte is no silence.
      {"/trickle/access.log", 2000, "sent fewer than 1024 bytes in 6 seconds while /trickle/access.log"},
      {"/longhead/access.log", 60000, "sent a reply longer than 8192 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = source(host(*edge), c.path, c.wait_milliseconds);
    read_all(*s);
    EXPECT_NE(take_message(ctx()).find(c.error), std::string::npos);
    EXPECT_FALSE(is_file_processed(ctx(), "/access.log"));
  }
}

TEST_F(HttpSourceTest, AnUnreachableServerIsTheSocketLayersError) {
  int port = free_loopback_port();
  auto s = source("127.0.0.1:" + std::to_string(port), "/a.log");
  s->open();
  EXPECT_NE(take_message(ctx()).find("Unable to open connection on port " + std::to_string(port)),
            std::string::npos);
}

}  // namespace
