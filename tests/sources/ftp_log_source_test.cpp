// The FTP log source against real servers on loopback ports: Debian's
// pyftpdlib for listings, plain and compressed files and missing files, and a
// small server of awkward behaviour (replies in pieces, a multiline greeting, a
// passive reply naming another address, a dropped or stalled transfer). Every
// file must arrive as exactly the bytes of the local file, or the reading must
// stop with a clear error and leave the file unprocessed.
#include "sources/ftp_log_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config_struct.h"
#include "configured_context.h"
#include "core/debug_output.h"
#include "net_peer.h"
#include "sources/log_source_reading.h"
#include "sources/grep_log_source.h"
#include "sources/log_source_info.h"

namespace {

namespace fs = std::filesystem;

const char* const PYTHON = "/usr/bin/python3";


void shell(const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

class FtpSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit.config.database_directory = sstring(scratch.file("db/").c_str());
    log = read_whole_file(REAL_LOG);
    ASSERT_GT(log.size(), 100000u);
    half1 = log.substr(0, log.size() / 2);
    half2 = log.substr(log.size() / 2);
    // Cut both halves at a line end.
    size_t cut = half1.rfind('\n') + 1;
    half2 = half1.substr(cut) + half2;
    half1 = half1.substr(0, cut);
    std::string d = scratch.file("ftp/logs/");
    fs::create_directories(d);
    write_whole_file(d + "access.log", log);
    write_whole_file(d + "part1.log", half1);
    write_whole_file(d + "part2.log", half2);
    write_whole_file(d + "notes.txt", "not a log\n");
    shell("gzip -c '" + d + "access.log' > '" + d + "access.log.gz'");
    std::string z = scratch.file("ftp/zipped/");
    fs::create_directories(z);
    shell("gzip -c '" + d + "part1.log' > '" + z + "A.LOG.GZ'");  // extensions ignore case
    shell("bzip2 -c '" + d + "part2.log' > '" + z + "b.log.bz2'");
    shell("cd '" + d + "' && zip -q '" + z + "c.zip' part1.log part2.log");
  }
  thread_struct* ctx() { return unit.ctx(); }
  void start_pyftpdlib() {
    int port = free_loopback_port();
    server = std::make_unique<PeerProcess>(
        std::vector<std::string>{PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                                 std::to_string(port), "-d", scratch.file("ftp"), "-u", "user",
                                 "-P", "secret-pass"},
        port);
    if (!server->running) GTEST_SKIP() << "pyftpdlib could not be started (python3-pyftpdlib)";
  }
  void start_edge(const char* mode) {
    int port = free_loopback_port();
    server = std::make_unique<PeerProcess>(
        std::vector<std::string>{PYTHON,
                                 std::string(BRINDLE_SOURCE_DIR) + "/tests/sources/ftp_edge_server.py",
                                 std::to_string(port), scratch.file("ftp"), mode},
        port);
    if (!server->running) GTEST_SKIP() << "the test FTP server could not be started";
  }
  std::string host() { return "127.0.0.1:" + std::to_string(server->port); }
  std::unique_ptr<FTPFileLogSource> source(const std::string& directory, const std::string& pattern,
                                           int regexp = 0, int wait_milliseconds = 3000) {
    auto s = std::make_unique<FTPFileLogSource>(ctx(), sstring(host().c_str()), "user",
                                                "secret-pass", sstring(directory.c_str()),
                                                sstring(pattern.c_str()), regexp, 0);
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
  std::string log, half1, half2;
  std::unique_ptr<PeerProcess> server;
};

TEST_F(FtpSourceTest, PlainCompressedAndPatternSelectedFilesDeliverTheBytesOfTheLocalFiles) {
  start_pyftpdlib();
  if (IsSkipped()) return;
  GrepLogSource local(ctx(), sstring(scratch.file("ftp/logs/").c_str()), "access.log", 0, 0, 0);
  std::string expected = read_all(local);
  ASSERT_EQ(expected, log);
  struct Case {
    const char* label;
    std::string directory, pattern;
    int regexp;
    std::string expected;
    size_t files;
  } cases[] = {
      {"one plain file", "logs", "access.log", 0, log, 1},
      {"one gzip file", "logs", "access.log.gz", 0, log, 1},
      {"a wildcard pattern", "logs", "part*.log", 0, half1 + half2, 2},
      {"a regular expression", "logs", "^part[12]\\.log$", 1, half1 + half2, 2},
      // A compressed file, then a plain one over the second login.
      {"gzip then plain", "/logs", "access.log*", 0, log + log, 2},
      // gzip, bzip2 and a zip of two members, each followed by a fresh login.
      {"every compressed kind", "zipped", "*", 0, half1 + half2 + half1 + half2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = source(c.directory, c.pattern, c.regexp);
    std::string got = read_all(*s);
    EXPECT_EQ(take_message(ctx()), "");
    EXPECT_TRUE(got == c.expected) << got.size() << " bytes instead of " << c.expected.size();
    EXPECT_EQ(s->file_names.size(), c.files);
    EXPECT_EQ(temp_logs_entries(), 0);
    for (const sstring& name : s->file_names) EXPECT_TRUE(is_file_processed(ctx(), name));
  }
}

TEST_F(FtpSourceTest, AFileMissingAtRetrievalIsSkippedAndNotMarkedProcessed) {
  // Listed, but RETR answers 550: a link to nowhere.
  fs::create_symlink(scratch.file("nowhere.log"), scratch.file("ftp/logs/part1b.log"));
  start_pyftpdlib();
  if (IsSkipped()) return;
  auto s = source("logs", "part*.log");
  std::string got = read_all(*s);
  EXPECT_EQ(take_message(ctx()), "");
  ASSERT_EQ(s->file_names.size(), 3u);
  EXPECT_TRUE(got == half1 + half2);
  EXPECT_FALSE(is_file_processed(ctx(), "part1b.log"));
  EXPECT_TRUE(is_file_processed(ctx(), "part2.log"));
}

TEST_F(FtpSourceTest, AnUpdateSkippingProcessedNamesFetchesOnlyNewFiles) {
  start_pyftpdlib();
  if (IsSkipped()) return;
  unit.config.skip_processed_filenames_on_update = 1;
  mark_file_processed(ctx(), "part1.log");
  auto s = std::make_unique<FTPFileLogSource>(ctx(), sstring(host().c_str()), "user",
                                              "secret-pass", "logs", "part*.log", 0, 1);
  std::string got = read_all(*s);
  EXPECT_EQ(take_message(ctx()), "");
  EXPECT_TRUE(got == half2) << got.size();
}

TEST_F(FtpSourceTest, NoMatchingNameAndUnknownFoldersAreClearErrors) {
  start_pyftpdlib();
  if (IsSkipped()) return;
  struct Case {
    std::string directory, pattern, error;
  } cases[] = {
      {"logs", "*.csv", "No files in the directory logs have names matching the pattern \"*.csv\""},
      {"nowhere", "*.log", "Unexpected response from FTP server: 550"},
  };
  for (const Case& c : cases) {
    auto s = source(c.directory, c.pattern);
    read_all(*s);
    std::string message = take_message(ctx());
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
  }
  // A wrong password is the server's refusal, and the password is not shown.
  auto s = std::make_unique<FTPFileLogSource>(ctx(), sstring(host().c_str()), "user", "wrong-pass",
                                              "logs", "*.log", 0, 0);
  read_all(*s);
  std::string message = take_message(ctx());
  EXPECT_NE(message.find("Unexpected response from FTP server: 530"), std::string::npos) << message;
  EXPECT_EQ(message.find("wrong-pass"), std::string::npos);
}

TEST_F(FtpSourceTest, RepliesInPiecesAMultilineGreetingAndAForeignPassiveAddress) {
  start_edge("split");
  if (IsSkipped()) return;
  // The passive replies name 127.0.0.2, where nothing listens: data must go to
  // the control connection's peer.
  auto s = source("logs", "part*.log");
  std::string got = read_all(*s);
  EXPECT_EQ(take_message(ctx()), "");
  EXPECT_TRUE(got == half1 + half2) << got.size();
}

TEST_F(FtpSourceTest, ARefusingGreetingIsShownAsTheServerSaidIt) {
  start_edge("busy");
  if (IsSkipped()) return;
  auto s = source("logs", "*.log");
  read_all(*s);
  std::string message = take_message(ctx());
  EXPECT_NE(message.find("FTP server 127.0.0.1:" + std::to_string(server->port) +
                         " refused FTP connection: 421 Too many users, try later"),
            std::string::npos)
      << message;
}

TEST_F(FtpSourceTest, ADroppedOrStalledTransferIsAnErrorAndTheFileIsNotProcessed) {
  // The stalled transfer gets a short wait (the server holds it open for a
  // minute: any other ending is a different error); the dropped one a long
  // one, so that a slow server on a busy machine is not taken for a stall.
  struct Case {
    const char* mode;
    const char* error;
    int wait_milliseconds;
  } cases[] = {
      {"drop", "did not confirm the transfer of access.log", 60000},
      {"stall", "No data came from the FTP server", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    start_edge(c.mode);
    if (IsSkipped()) return;
    for (const char* name : {"access.log", "access.log.gz"}) {
      SCOPED_TRACE(name);
      auto s = source("logs", name, 0, c.wait_milliseconds);
      read_all(*s);
      std::string message = take_message(ctx());
      EXPECT_NE(message.find(c.mode[0] == 'd' ? std::string("did not confirm the transfer of ") + name
                                              : std::string(c.error)),
                std::string::npos)
          << message;
      EXPECT_FALSE(is_file_processed(ctx(), name));
      EXPECT_EQ(temp_logs_entries(), 0);
    }
  }
}

// A peer that sends without end, or a byte now and then, is stopped soon, with
// an error naming it (the progress rule's window, three waits, in its text);
// nothing it sent grows the engine beyond the reply limit.
TEST_F(FtpSourceTest, ARunawayOrTricklingServerIsStoppedWithAnErrorNamingIt) {
  // The trickling server's wait is long enough that a busy machine's late
  // byte is no silence: only the progress rule can stop it.
  struct Case {
    const char* mode;
    int wait_milliseconds;
    const char* error;
  } cases[] = {
      {"endless", 400, "sent a reply longer than 65536 bytes"},
      {"longline", 400, "sent a reply longer than 65536 bytes"},
      {"slowreply", 2000, "sent fewer than 1024 bytes in 6 seconds while a reply was read"},
      {"trickle", 2000, "sent fewer than 1024 bytes in 6 seconds while access.log was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    start_edge(c.mode);
    if (IsSkipped()) return;
    auto s = source("logs", "access.log", 0, c.wait_milliseconds);
    read_all(*s);
    std::string message = take_message(ctx());
    EXPECT_NE(message.find("The FTP server " + host() + " " + c.error), std::string::npos)
        << message;
    EXPECT_FALSE(is_file_processed(ctx(), "access.log"));
    EXPECT_EQ(temp_logs_entries(), 0);
  }
}

TEST_F(FtpSourceTest, EachCompressedFileIsFollowedByAFreshLoginAndThePasswordIsNeverShown) {
  start_pyftpdlib();
  if (IsSkipped()) return;
  unit.config.verbose = DEBUG_NETWORK;
  auto s = source("zipped", "*");
  testing::internal::CaptureStdout();
  read_all(*s);
  std::string captured = testing::internal::GetCapturedStdout();
  unit.config.verbose = 0;
  EXPECT_EQ(take_message(ctx()), "");
  size_t logins = 0;
  for (size_t at = captured.find("Sent command: PASS"); at != std::string::npos;
       at = captured.find("Sent command: PASS", at + 1))
    logins++;
  EXPECT_EQ(logins, 4u);
  EXPECT_NE(captured.find("Sent command: RETR c.zip"), std::string::npos);
  EXPECT_EQ(captured.find("secret-pass"), std::string::npos);
}

TEST_F(FtpSourceTest, AnFtpUrlMakesTheSource) {
  LogSourceInfo info;
  parse_log_source_url(&info, ctx(), "ftp://user:pw@h:2121/logs/*.log");
  std::unique_ptr<LogSource> made(info.create_log_source(ctx(), 0));
  auto* ftp = dynamic_cast<FTPFileLogSource*>(made.get());
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->host, "h:2121");
  EXPECT_EQ(ftp->directory, "logs");
  EXPECT_EQ(ftp->pattern, "*.log");
  EXPECT_EQ(ftp->single_file, 0);
}

}  // namespace
