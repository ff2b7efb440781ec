// kill -9 at chosen steps of a database build through the real engine (the
// engine's kill points): the profile's database afterwards is always
// readable and holds either the old totals or the new ones, never a mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "sanitized_build.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// The totals lines of a -gh t run's output (a progress display before them
// on the same line, ended by a carriage return, is left out).
std::string totals_of(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    size_t redrawn = line.rfind('\r');
    if (redrawn != std::string::npos) line.erase(0, redrawn + 1);
    if (line.find(": ") != std::string::npos && line.find("Error") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

class KillFolder {
 public:
  KillFolder() { prepare_run_folder(folder.path(), "combined"); }
  std::string path(const std::string& name) const { return folder.file(name); }

  // Starts the engine with args, killed at the given step (0: never); its
  // output goes to output.txt.
  pid_t start(std::vector<std::string> args, long long kill_at = 0) {
    std::vector<std::string> environment;
    if (kill_at > 0) environment.push_back("BRINDLE_TEST_KILL_AT_STEP=" + std::to_string(kill_at));
    return start_brindle(folder.path(), std::move(args), HUNG_RUN_SECONDS, std::move(environment));
  }
  int finish(pid_t child) { return finish_brindle(child); }
  std::string output() const { return read_whole_file(folder.file("output.txt")); }
  // Exit status of a build from log (-1: killed).
  int build_status(const std::string& log, long long kill_at = 0) {
    return finish(start({"-rfcf", "combined", "-lsu", log, "-cm", "cd"}, kill_at));
  }
  bool build(const std::string& log) { return build_status(log) == 0; }
  // The totals lines of -gh t, or the whole output when the run failed.
  std::string totals() {
    int status = finish(start({"-rfcf", "combined", "-gh", "t"}));
    std::string text = output();
    if (status != 0) return "failed: " + text;
    return totals_of(text);
  }

 private:
  ScratchDir folder;
};

void make_log(const std::string& path, int lines, int seed) {
  ASSERT_TRUE(make_sample_log(path, lines, seed)) << path;
}

TEST(DatabaseKills, AKilledBuildLeavesTheOldOrTheNewDatabaseWhole) {
  KillFolder folder;
  std::string old_log = folder.path("old.log"), new_log = folder.path("new.log");
  // The kills land on steps, not times: a log of a few thousand lines gives a
  // build enough of them.
  make_log(old_log, 800, 1);
  make_log(new_log, 4000, 2);
  if (!folder.build(old_log)) {
    if (folder.output().find("does not include") != std::string::npos) GTEST_SKIP() << folder.output();
    FAIL() << folder.output();
  }
  std::string old_totals = folder.totals();
  ASSERT_TRUE(folder.build(new_log)) << folder.output();
  std::string new_totals = folder.totals();
  ASSERT_NE(old_totals, new_totals);
  ASSERT_EQ(new_totals.find("failed"), std::string::npos) << new_totals;
  // About the number of steps of one build: doubled until it ends by itself.
  long long steps = 1;
  for (; steps < (1 << 20); steps *= 2) {
    ASSERT_TRUE(folder.build(old_log));
    int status = folder.build_status(new_log, steps);
    if (status == 0) break;
    ASSERT_EQ(status, -1) << folder.output();
  }
  ASSERT_GE(steps, 8) << "too few steps to spread the kills over";
  // Kills spread from the first step to a little after the end of a build.
  ASSERT_TRUE(folder.build(old_log));
  const int trials = workload(20, 4);
  int old_seen = 0;
  for (int trial = 0; trial < trials; trial++) {
    long long step = 1 + trial * steps * 6 / 5 / trials;
    folder.build_status(new_log, step);
    std::string found = folder.totals();
    bool is_old = found == old_totals, is_new = found == new_totals;
    EXPECT_TRUE(is_old || is_new) << "killed at step " << step << ":\n" << found;
    old_seen += is_old;
    if (is_new) {
      ASSERT_TRUE(folder.build(old_log));
    }
  }
  EXPECT_GT(old_seen, 0);
}

}  // namespace

// ---- Updates killed at every kind of step, then run again.

namespace kill_update {

const char* const KILL_VARIABLE = "BRINDLE_TEST_KILL_AT_STEP=";

class UpdateFolder {
 public:
  UpdateFolder() { prepare_run_folder(folder.path(), "combined"); }
  std::string path(const std::string& name) const { return folder.file(name); }
  // Status of ./brindle args, killed at the given step (0: never).
  int run(std::vector<std::string> args, long long kill_at = 0) {
    std::vector<std::string> environment;
    if (kill_at > 0) environment.push_back(KILL_VARIABLE + std::to_string(kill_at));
    last = run_brindle(folder.path(), std::move(args), 120, std::move(environment));
    return last.status;
  }
  std::string databases() const { return folder.file("LogAnalysisInfo/Databases"); }
  // The Databases folder as it was when kept last, leftovers of killed runs gone.
  void keep() { copy_folder(databases(), folder.file("kept")); }
  void restore() { copy_folder(folder.file("kept"), databases()); }
  BrindleRun last;

 private:
  static void copy_folder(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }
  ScratchDir folder;
};

struct Mode {
  const char* label;
  std::vector<std::string> threads;
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace kill_update

// Builds from the first lines of a log, then updates it with the rest of the
// log, killed at 50 steps spread over the update (10 in the sanitizer builds); each killed update is run
// again (with its totals printed by the same run), and must end with exactly
// the totals of one uninterrupted update.
void kill_updates(const kill_update::Mode& mode) {
  using namespace kill_update;
  UpdateFolder f;
  const int first = 400, added = 800;
  std::string whole = f.path("whole.log"), log = f.path("access.log");
  ASSERT_TRUE(make_sample_log(whole, first + added, 11));
  std::string text = read_whole_file(whole);
  size_t cut = 0;
  for (int line = 0; line < first; line++) cut = text.find('\n', cut) + 1;
  write_whole_file(log, text.substr(0, cut));
  // Small blocks: the reading of the added lines is many steps of its own.
  std::vector<std::string> update =
      with({"-rfcf", "combined", "-lsu", log, "-lbs", "4096", "-cm", "ud"}, mode.threads);
  std::vector<std::string> update_and_totals = with(update, {"-gh", "t"});
  ASSERT_EQ(f.run(with({"-rfcf", "combined", "-lsu", log, "-cm", "cd", "-gh", "t"}, mode.threads)), 0)
      << f.last.output;
  ASSERT_EQ(shown_hits(totals_of(f.last.output)), first) << f.last.output;
  f.keep();
  write_whole_file(log, text);
  ASSERT_EQ(f.run(update_and_totals), 0) << f.last.output;
  std::string expected = totals_of(f.last.output);
  ASSERT_EQ(shown_hits(expected), first + added) << f.last.output;

  // About the number of steps of one update: doubled until it ends by itself,
  // then narrowed a little.
  long long low = 0, high = 1;
  for (; high < (1 << 20); high *= 2) {
    f.restore();
    if (f.run(update, high) == 0) break;
    ASSERT_EQ(f.last.status, -1) << f.last.output;
    low = high;
  }
  for (int narrowing = 0; narrowing < 3; narrowing++) {
    long long middle = (low + high) / 2;
    f.restore();
    (f.run(update, middle) == 0 ? high : low) = middle;
  }
  ASSERT_GE(low, 50) << "too few steps to spread the kills over";

  // The sanitizer builds check the threads on fewer kills (sanitized_build.h).
  const int trials = workload(50, 10, 4);
  int killed = 0;
  for (int trial = 0; trial < trials; trial++) {
    long long step = 1 + trial * low / trials;
    f.restore();
    killed += f.run(update, step) == -1;
    ASSERT_EQ(f.run(update_and_totals), 0) << "step " << step << ": " << f.last.output;
    EXPECT_EQ(totals_of(f.last.output), expected) << "killed at step " << step << " of " << low;
    EXPECT_FALSE(fs::exists(f.databases() + "/.combined.rebuild")) << step;
  }
  // Threads may pass a few steps more or less from run to run.
  EXPECT_GE(killed, trials * 9 / 10);
}

TEST(DatabaseKills, AKilledSingleThreadedUpdateRunAgainCountsEveryLineOnce) {
  kill_updates({"single-threaded", {"-mlr", "false"}});
}

TEST(DatabaseKills, AKilledMultiThreadedUpdateRunAgainCountsEveryLineOnce) {
  kill_updates({"multi-threaded", {"-mlr", "true", "-lpt", "1", "-lft", "1", "-dft", "2", "-dct", "2"}});
}

// An update of a database whose host names are many enough for an index file
// beside their item file, killed at steps of its end: once its item files are
// written in the rebuild folder but before the swap, the live database still
// reads as the old one, whole; run again, the update reads every item as one
// uninterrupted update does.
TEST(DatabaseKills, AnUpdateKilledAfterItsItemFilesLeavesTheOldItemsWhole) {
  using namespace kill_update;
  UpdateFolder f;
  std::string log = f.path("access.log"), more = f.path("more.log");
  ASSERT_TRUE(make_sample_log(log, 20000, 3));
  ASSERT_TRUE(make_sample_log(more, 300, 5));
  std::string first = read_whole_file(log);
  std::vector<std::string> update = {"-rfcf", "combined", "-lsu", log, "-cm", "ud", "-mlr", "false"};
  // The host names' items (field 3 of the example profile) as a reader lists them.
  auto items = [&] {
    EXPECT_EQ(f.run({"-rfcf", "combined", "-ps", "true", "hostname", "-gh", "t"}), 0) << f.last.output;
    return f.last.output;
  };
  std::string live = f.databases() + "/combined/", staged = f.databases() + "/.combined.rebuild/";
  ASSERT_EQ(f.run({"-rfcf", "combined", "-lsu", log, "-cm", "cd", "-mlr", "false"}), 0) << f.last.output;
  ASSERT_TRUE(fs::exists(live + "items_dbfield3_index"));
  std::string old_items = items();
  f.keep();
  write_whole_file(log, first + read_whole_file(more));
  ASSERT_EQ(f.run(update), 0) << f.last.output;
  std::string new_items = items();
  ASSERT_NE(old_items, new_items);
  ASSERT_TRUE(fs::exists(live + "items_dbfield3_added"));

  long long steps = 16;  // an update takes far more
  for (; steps < (1 << 20); steps *= 2) {
    f.restore();
    if (f.run(update, steps) == 0) break;
  }
  int between = 0;
  const int trials = workload(8, 4);
  for (int trial = 0; trial < trials; trial++) {
    long long step = steps / 4 + trial * (steps - steps / 4) / trials;
    f.restore();
    if (f.run(update, step) != -1) continue;
    bool swapped = fs::exists(live + "items_dbfield3_added");
    between += !swapped && fs::exists(staged + "items_dbfield3_added");
    EXPECT_EQ(items(), swapped ? new_items : old_items) << "killed at step " << step;
    ASSERT_EQ(f.run(update), 0) << "step " << step << ": " << f.last.output;
    EXPECT_EQ(items(), new_items) << "killed at step " << step;
  }
  EXPECT_GT(between, 0) << "no kill fell between the item files and the swap";
}
