// kill -9 at random points of a database build through the real engine: the
// profile's database afterwards is always readable and holds either the old
// totals or the new ones, never a mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "sanitized_build.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

class KillFolder {
 public:
  KillFolder() { prepare_run_folder(folder.path(), "combined"); }
  std::string path(const std::string& name) const { return folder.file(name); }

  // Starts the engine with args; its output goes to output.txt.
  pid_t start(std::vector<std::string> args) { return start_brindle(folder.path(), std::move(args)); }
  int finish(pid_t child) { return finish_brindle(child); }
  std::string output() const { return read_whole_file(folder.file("output.txt")); }
  bool build(const std::string& log) {
    return finish(start({"-rfcf", "combined", "-lsu", log, "-cm", "cd"})) == 0;
  }
  // The totals lines of -gh t, or the whole output when the run failed.
  std::string totals() {
    int status = finish(start({"-rfcf", "combined", "-gh", "t"}));
    std::string text = output();
    if (status != 0) return "failed: " + text;
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
      if (line.find(": ") != std::string::npos && line.find("Error") == std::string::npos) kept += line + "\n";
    return kept;
  }

 private:
  ScratchDir folder;
};

void make_log(const std::string& path, int lines, int seed) {
  std::string command = std::string("python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py") + " --lines " +
                        std::to_string(lines) + " --seed " + std::to_string(seed) + " -o '" + path + "'";
  ASSERT_EQ(system(command.c_str()), 0) << command;
}

TEST(DatabaseKills, AKilledBuildLeavesTheOldOrTheNewDatabaseWhole) {
  KillFolder folder;
  std::string old_log = folder.path("old.log"), new_log = folder.path("new.log");
  make_log(old_log, 800, 1);
  make_log(new_log, 20000, 2);
  if (!folder.build(old_log)) {
    if (folder.output().find("does not include") != std::string::npos) GTEST_SKIP() << folder.output();
    FAIL() << folder.output();
  }
  std::string old_totals = folder.totals();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(folder.build(new_log)) << folder.output();
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::string new_totals = folder.totals();
  ASSERT_NE(old_totals, new_totals);
  ASSERT_EQ(new_totals.find("failed"), std::string::npos) << new_totals;
  ASSERT_TRUE(folder.build(old_log));
  uint64_t span = uint64_t(took.count()) * 6 / 5 + 1;
  std::mt19937 random(7);
  int old_seen = 0;
  for (int trial = 0; trial < workload(20, 4); trial++) {
    pid_t child = folder.start({"-rfcf", "combined", "-lsu", new_log, "-cm", "cd"});
    usleep(useconds_t(random() % span));
    kill(child, SIGKILL);
    folder.finish(child);
    std::string found = folder.totals();
    bool is_old = found == old_totals, is_new = found == new_totals;
    EXPECT_TRUE(is_old || is_new) << "trial " << trial << ":\n" << found;
    old_seen += is_old;
    if (is_new) {
      ASSERT_TRUE(folder.build(old_log));
    }
  }
  EXPECT_GT(old_seen, 0);
}

}  // namespace
