// Reports are read from a full disk: the old database stays whole, and a
// reading run or a report page needs no new file. Real binary, real server on
// 127.0.0.1, LogAnalysisInfo on a small tmpfs filled to the last byte (the
// test is skipped where it cannot mount one).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "brindle_run.h"
#include "brindle_server.h"
#include "net_peer.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// LogAnalysisInfo of a run folder on a tmpfs of its own, for the object's life.
struct SmallDisk {
  explicit SmallDisk(const std::string& folder) : info(folder + "/LogAnalysisInfo") {
    fs::create_directories(info);
    mounted = mount("tmpfs", info.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(info.c_str(), MNT_DETACH);
  }
  // Writes a file of zeros until the disk holds no more.
  void fill() const {
    FILE* filler = fopen((info + "/filler").c_str(), "wb");
    static const char block[4096] = {};
    while (filler && fwrite(block, 1, sizeof block, filler) == sizeof block && fflush(filler) == 0) {
    }
    if (filler) fclose(filler);
    FILE* last = fopen((info + "/filler2").c_str(), "wb");
    while (last && fputc(0, last) != EOF && fflush(last) == 0) {
    }
    if (last) fclose(last);
  }
  std::string info;
  bool mounted = false;
};

// The preferences of a server that trusts 127.0.0.1 on a free port; the port.
int set_up_local_server(const std::string& folder, const SmallDisk& disk) {
  if (run_brindle(folder, {"-ho", "cm"}).status != 0) return -1;
  int port = free_loopback_port();
  std::string preferences = read_whole_file(disk.info + "/DefaultConfig");
  preferences = std::regex_replace(preferences, std::regex("\nweb_server_port [^\n]*"),
                                   "\nweb_server_port " + std::to_string(port));
  preferences = std::regex_replace(preferences, std::regex("\ntrusted_hosts [^\n]*"),
                                   "\ntrusted_hosts \"127.0.0.1\"");
  preferences = std::regex_replace(preferences, std::regex("\nserver_hostname [^\n]*"),
                                   "\nserver_hostname \"127.0.0.1\"");
  write_whole_file(disk.info + "/DefaultConfig", preferences);
  write_whole_file(disk.info + "/AdminPassword", "0123456789abcdef0123456789abcdef");
  return port;
}

// The report page of view of the profile combined.
std::string view_page(int port, int view) {
  return command_output("curl -s --max-time 20 'http://127.0.0.1:" + std::to_string(port) +
                        "/?rfcf+combined+cm+vs+asv+" + std::to_string(view) + "' 2>&1");
}

// Ends a server start_brindle began, and its serving child.
void stop_server(pid_t supervisor, const SmallDisk& disk) {
  pid_t serving = pid_t(atol(read_whole_file(disk.info + "/pid").c_str()));
  kill(supervisor, SIGKILL);
  finish_brindle(supervisor);
  if (serving > 0 && serving != supervisor) kill(serving, SIGKILL);
}

// The profile combined built from a sample log in a run folder whose
// LogAnalysisInfo is a small disk, and the preferences of a local server.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(errno);
    prepare_run_folder(folder, "combined");
    ASSERT_TRUE(make_sample_log(log, 300, 9));
    ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-lsu", log, "-cm", "cd"}).status, 0);
    hits = shown_hits(run_brindle(folder, {"-rfcf", "combined", "-gh", "t"}).output);
    ASSERT_GT(hits, 0);
    port = set_up_local_server(folder, disk);
    ASSERT_GT(port, 0);
  }

  ScratchDir scratch;
  const std::string folder = scratch.path();
  SmallDisk disk{folder};
  const std::string log = folder + "/access.log";
  long long hits = 0;
  int port = 0;
};

TEST_F(FullDisk, ReportsAreStillReadFromTheCommandLineAndTheWebServer) {
  pid_t supervisor = start_brindle(folder, {});
  auto page = [&](int view) { return view_page(port, view); };
  EXPECT_TRUE(wait_for([&] { return connect_to(port) >= 0; }, 120000));
  const std::regex shown_total(">\\s*" + std::to_string(hits) + "\\s*<");
  EXPECT_TRUE(std::regex_search(page(0), shown_total));

  disk.fill();
  ASSERT_LT(fs::space(disk.info).available, 4096u);
  BrindleRun reading = run_brindle(folder, {"-rfcf", "combined", "-gh", "t"});
  EXPECT_EQ(reading.status, 0) << reading.output;
  EXPECT_EQ(shown_hits(reading.output), hits) << reading.output;
  for (int view : {0, 1, 0}) {
    std::string shown = page(view);
    EXPECT_NE(shown.find("cgionly_viewelement"), std::string::npos) << view << "\n" << shown;
    EXPECT_EQ(shown.find("Unable to"), std::string::npos) << view << "\n" << shown;
  }
  EXPECT_TRUE(std::regex_search(page(0), shown_total));
  // A run that must write says so and changes nothing.
  BrindleRun update = run_brindle(folder, {"-rfcf", "combined", "-lsu", log, "-cm", "ud"});
  EXPECT_NE(update.status, 0);
  EXPECT_NE(update.output.find("No space left on device"), std::string::npos) << update.output;
  fs::remove(disk.info + "/filler");
  EXPECT_EQ(shown_hits(run_brindle(folder, {"-rfcf", "combined", "-gh", "t"}).output), hits);

  stop_server(supervisor, disk);
}

// A server started when the disk is already full: it starts, its report
// pages are served, and what it could not write is named.
TEST_F(FullDisk, AServerStartedOnAFullDiskServesViewsAndNamesTheProblem) {

  disk.fill();
  ASSERT_LT(fs::space(disk.info).available, 4096u);
  pid_t supervisor = start_brindle(folder, {});
  ASSERT_TRUE(wait_for([&] { return connect_to(port) >= 0; }, 120000))
      << read_whole_file(folder + "/output.txt");
  const std::regex shown_total(">\\s*" + std::to_string(hits) + "\\s*<");
  for (int view : {0, 1, 0}) {
    std::string shown = view_page(port, view);
    EXPECT_NE(shown.find("cgionly_viewelement"), std::string::npos) << view << "\n" << shown;
  }
  EXPECT_TRUE(std::regex_search(view_page(port, 0), shown_total));
  EXPECT_NE(read_whole_file(folder + "/output.txt").find("No space left on device"),
            std::string::npos)
      << read_whole_file(folder + "/output.txt");
  stop_server(supervisor, disk);
}

}  // namespace
