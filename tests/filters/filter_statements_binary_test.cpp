// The statements that reach beyond one entry, on the import road of the real
// brindle binary: a command that gives no output for some entries rejects
// exactly those (the import goes on), and entries collected from several
// lines under a key become one hit each when their last line comes, while a
// key whose last line never comes does not hold the run up.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net_peer.h"
#include "brindle_run.h"
#include "test_context.h"

namespace {

namespace fs = std::filesystem;

class ImportFolder {
 public:
  ImportFolder() { prepare_run_folder(folder.path()); }
  // Runs the engine in the folder; standard output and error together.
  std::string run(std::vector<std::string> args, int* status) {
    BrindleRun done = run_brindle(folder.path(), std::move(args));
    *status = done.status;
    return done.output;
  }
  // Builds a database for profile from log and gives the total hits -gh t
  // shows (-1 when it shows none); skips when the build lacks a part.
  long long hits(const std::string& profile, const std::string& log, std::string* built) {
    write_whole_file(folder.file("LogAnalysisInfo/Configs/p"), profile);
    write_whole_file(folder.file("access.log"), log);
    int status = 0;
    *built = run({"-rfcf", "p", "-lsu", folder.file("access.log"), "-cm", "cd"}, &status);
    if (status != 0) return -2;
    std::string shown = run({"-rfcf", "p", "-gh", "t"}, &status);
    return shown_hits(shown);
  }

 private:
  ScratchDir folder;
};

// The example combined profile with extra text inserted after the first line
// of its log filters (extra_filters) and a log parsing filters section.
std::string profile_with(const std::string& extra_filters, const std::string& parsing_filters) {
  std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined");
  const std::string start = "log_filters\n  standard\n";
  size_t at = profile.find(start);
  if (at == std::string::npos) return "";
  profile.insert(at + start.size(), extra_filters);
  if (!parsing_filters.empty())
    profile += "\nlog_parsing_filters\n  standard\n" + parsing_filters + "  filter_end\n";
  return profile;
}

std::string combined_line(int i, int status) {
  return "10.0.0." + std::to_string(i % 7 + 1) + " - - [10/Oct/2020:13:" +
         std::to_string(10 + i % 50) + ":36 +0000] \"GET /p" + std::to_string(i) +
         ".html HTTP/1.0\" " + std::to_string(status) + " 100 \"-\" \"Mozilla/5.0\"\n";
}

TEST(StatementsOnTheImportRoad, ACommandWithoutOutputRejectsOnlyItsEntries) {
  std::string log;
  int not_found = 0;
  for (int i = 0; i < 24; i++) {
    int status = i % 5 == 2 ? 404 : 200;
    not_found += status == 404;
    log += combined_line(i, status);
  }
  std::string command = "/usr/bin/python3 " BRINDLE_SOURCE_DIR "/tests/scripts/reject_not_found.py";
  std::string profile = profile_with(
      "  do_b \"\" \"\" \"\" \"\" \"\" set_field_from_command \"" + command +
          "\" \"\" \"authenticated user\" \"\" \"\" \"\" \"\" \"\" \"\" collapsed\n",
      "");
  ASSERT_FALSE(profile.empty());
  ImportFolder folder;
  std::string built;
  long long plain = folder.hits(profile_with("", ""), log, &built);
  if (built.find("does not include") != std::string::npos) GTEST_SKIP() << built;
  ASSERT_EQ(plain, 24) << built;
  EXPECT_EQ(folder.hits(profile, log, &built), 24 - not_found) << built;
  EXPECT_NE(built.find("Unable to read data from output of script"), std::string::npos) << built;
}

TEST(StatementsOnTheImportRoad, EntriesCollectedFromSeveralLinesBecomeOneHitEach) {
  // Sessions s0..s5 interleaved: a page line first, the closing line with host
  // and time later; s6 never closes.
  std::string log;
  for (int i = 0; i < 7; i++) log += "SESSION s" + std::to_string(i) + " page=/s" + std::to_string(i) + ".html\n";
  for (int i = 5; i >= 0; i--)
    log += "SESSION s" + std::to_string(i) + " host=10.0.1." + std::to_string(i) +
           " time=10/Oct/2020:14:0" + std::to_string(i) + ":00 end\n";
  std::string parsing =
      "  do_b \"\" \"\" \"\" \"\" \"\" collect_multiple_fields_regexp "
      "\"^SESSION ([^ ]+) page=([^ ]+)$\" \"*KEY*,page\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" "
      "collapsed\n"
      "  do_b \"\" \"\" \"\" \"\" \"\" accept_multiple_fields_regexp "
      "\"^SESSION ([^ ]+) host=([^ ]+) time=([^ ]+) end$\" \"*KEY*,hostname,date/time\" \"\" \"\" "
      "\"\" \"\" \"\" \"\" \"\" collapsed\n"
      "  do_b \"\" \"\" \"\" \"\" \"\" reject \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" "
      "collapsed\n";
  std::string profile = profile_with("", parsing);
  ASSERT_FALSE(profile.empty());
  ImportFolder folder;
  std::string built;
  long long hits = folder.hits(profile, log, &built);
  if (built.find("does not include") != std::string::npos) GTEST_SKIP() << built;
  EXPECT_EQ(hits, 6) << built;
}

TEST(StatementsOnTheImportRoad, AFieldServerSeesEveryEntryAndTheEnd) {
  std::string log;
  for (int i = 0; i < 9; i++) log += combined_line(i, 200);
  ScratchDir scratch;
  std::string transcript = scratch.file("transcript");
  int port = free_loopback_port();
  PeerProcess server({"/usr/bin/python3", BRINDLE_SOURCE_DIR "/tests/scripts/field_server.py",
                      std::to_string(port), transcript, "echo", "\t"},
                     port);
  ASSERT_TRUE(server.running);
  std::string profile = profile_with("  do_b \"\" \"\" \"\" \"\" \"\" set_fields_from_tcpip_server "
                                     "127.0.0.1:" + std::to_string(port) +
                                         " \"\t\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" collapsed\n",
                                     "");
  ASSERT_FALSE(profile.empty());
  ImportFolder folder;
  std::string built;
  long long hits = folder.hits(profile, log, &built);
  if (built.find("does not include") != std::string::npos) GTEST_SKIP() << built;
  EXPECT_EQ(hits, 9) << built;
  std::string text;
  for (int i = 0; i < 6000 && text.find("***END***\n") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_whole_file(transcript);
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u) << text;
  EXPECT_EQ(lines[0].substr(0, 14), "hostname\tserve");
  EXPECT_NE(lines[1].find("/p0.html"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[10], "***END***");
}

}  // namespace
