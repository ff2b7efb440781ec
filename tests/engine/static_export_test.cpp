// The static export through the real program: a profile built from a
// generated log, exported with -cm ghf, its folder checked the way a reader
// meets it (every local link and picture resolves, nothing points back at the
// engine, the totals are the log's own), exported again after more data,
// killed midway, and run twice at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "engine/static_export.h"
#include "export_folder.h"
#include "lock_probe.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

const char* const KILL_VARIABLE = "BRINDLE_TEST_KILL_AT_STEP=";

struct ExportFolder {
  ScratchDir scratch;
  std::string run_folder = scratch.path();
  std::string output() const { return run_folder + "/LogAnalysisInfo/Offline/combined"; }

  ExportFolder() { prepare_run_folder(run_folder, "combined"); }

  // Adds a generated log of lines lines to the database; its hit count.
  long long add_log(int lines, int seed, const char* action = "ud") {
    std::string log = run_folder + "/access" + std::to_string(seed) + ".log";
    std::string truth = log + ".json";
    std::string command = "python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py --lines " +
                          std::to_string(lines) + " --seed " + std::to_string(seed) + " -o '" +
                          log + "' --truth '" + truth + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    BrindleRun run = run_brindle(run_folder, {"-rfcf", "combined", "-lsu", log, "-cm", action});
    EXPECT_EQ(run.status, 0) << run.output;
    std::string text = read_whole_file(truth);
    std::smatch hits;
    EXPECT_TRUE(std::regex_search(text, hits, std::regex("\"hits\"\\s*:\\s*([0-9]+)")));
    return std::stoll(hits[1]);
  }

  BrindleRun export_pages(long long kill_at = 0) {
    std::vector<std::string> environment;
    if (kill_at > 0) environment.push_back(KILL_VARIABLE + std::to_string(kill_at));
    return run_brindle(run_folder, {"-rfcf", "combined", "-cm", "ghf"}, 300, environment);
  }
  pid_t start_export() { return start_brindle(run_folder, {"-rfcf", "combined", "-cm", "ghf"}, 300); }
};

void expect_readable_export(const std::string& folder, long long hits) {
  std::string first = export_start_page(folder);
  ASSERT_FALSE(first.empty()) << "index.html forwards nowhere";
  EXPECT_TRUE(fs::is_regular_file(folder + "/" + first));
  EXPECT_GT(exported_html_pages(folder).size(), 2u);
  for (const std::string& fault : export_link_faults(folder)) ADD_FAILURE() << fault;
  // The first page is the Overview: its hits are the log's.
  std::string overview = read_whole_file(folder + "/" + first);
  EXPECT_TRUE(std::regex_search(overview, std::regex(">\\s*" + std::to_string(hits) + "\\s*<")))
      << "no total of " << hits << " hits in " << first;
}

TEST(StaticExport, WritesAFolderWhoseLinksAndTotalsHoldAndReplacesItWhole) {
  ExportFolder run;
  long long hits = run.add_log(300, 7, "cd");
  BrindleRun exported = run.export_pages();
  ASSERT_EQ(exported.status, 0) << exported.output;
  expect_readable_export(run.output(), hits);
  EXPECT_FALSE(fs::exists(run.output() + ".exporting"));

  // A page of an earlier export that the new one does not write goes; a file
  // of the publisher's stays, a hidden one too.
  write_whole_file(run.output() + "/0123456789abcdef0123.html", "old");
  write_whole_file(run.output() + "/notes.html", "<p>notes</p>");
  write_whole_file(run.output() + "/.htaccess", "Options -Indexes\n");
  hits += run.add_log(200, 8);
  exported = run.export_pages();
  ASSERT_EQ(exported.status, 0) << exported.output;
  expect_readable_export(run.output(), hits);
  EXPECT_FALSE(fs::exists(run.output() + "/0123456789abcdef0123.html"));
  EXPECT_EQ(read_whole_file(run.output() + "/notes.html"), "<p>notes</p>");
  EXPECT_EQ(read_whole_file(run.output() + "/.htaccess"), "Options -Indexes\n");
  EXPECT_FALSE(fs::exists(run.output() + ".exporting"));
}

TEST(StaticExport, KilledExportLeavesThePreviousOneReadable) {
  ExportFolder run;
  long long hits = run.add_log(300, 11, "cd");
  ASSERT_EQ(run.export_pages().status, 0);
  run.add_log(100, 12);
  int killed_runs = 0;
  for (long long step : {1, 3, 8, 20}) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    BrindleRun killed = run.export_pages(step);
    if (killed.status == 0) break;  // the export ended before the step
    killed_runs++;
    expect_readable_export(run.output(), hits);
  }
  EXPECT_GT(killed_runs, 0);
}

// Whether an export after a whole one was killed at step kill_at (had not
// ended before it).
bool killed_at(ExportFolder& run, long long kill_at) {
  EXPECT_EQ(run.export_pages().status, 0);
  return run.export_pages(kill_at).status != 0;
}

TEST(StaticExport, TheExportAfterOneKilledAtAnyStepSucceeds) {
  ExportFolder run;
  long long hits = run.add_log(200, 15, "cd");
  // The steps of one export: the first step at which it is no longer killed.
  long long low = 1, high = 1;
  while (killed_at(run, high)) low = high, high *= 2;
  while (high - low > 1) {
    long long middle = (low + high) / 2;
    (killed_at(run, middle) ? low : high) = middle;
  }
  ASSERT_GE(low, 20) << "too few steps to kill at 20 points";
  ASSERT_EQ(run.export_pages().status, 0);
  std::string temporary = run.output() + ".exporting";
  int hidden_leftovers = 0;
  for (long long point = 0; point < 20; point++) {
    long long step = 1 + point * (low - 1) / 19;
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(low));
    ASSERT_TRUE(run.export_pages(step).status != 0);
    if (fs::is_directory(temporary))
      for (const auto& entry : fs::directory_iterator(temporary))
        hidden_leftovers += entry.path().filename().string().starts_with(".");
    BrindleRun next = run.export_pages();
    ASSERT_EQ(next.status, 0) << next.output;
    expect_readable_export(run.output(), hits);
    EXPECT_FALSE(fs::exists(temporary));
  }
  // The kills met a page being written: its hidden temporary file was left.
  EXPECT_GT(hidden_leftovers, 0);
}

// The export's lock file held as an export holds it (a record lock of an
// open file description), for the object's life.
struct HeldExportLock {
  explicit HeldExportLock(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldExportLock() {
    if (fd >= 0) close(fd);
  }
  int fd;
  bool held = false;
};

TEST(StaticExport, ExportsOfOneFolderTakeTurns) {
  ExportFolder run;
  long long first_hits = run.add_log(300, 13, "cd");
  ASSERT_EQ(run.export_pages().status, 0);
  long long hits = first_hits + run.add_log(100, 14);
  pid_t waiting;
  {
    const std::string lock_path =
        export_lock_path((run.run_folder + "/LogAnalysisInfo/").c_str(), run.output().c_str()).c_str();
    HeldExportLock lock(lock_path);
    ASSERT_TRUE(lock.held);
    waiting = run.start_export();
    // While another export holds the folder this one waits and writes nothing.
    EXPECT_TRUE(eventually([&] { return waiting_for_file(lock_path); }))
        << "the export did not wait for the lock";
    int status = 0;
    ASSERT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "the export did not wait";
    EXPECT_FALSE(fs::exists(run.output() + ".exporting"));
    expect_readable_export(run.output(), first_hits);
  }
  EXPECT_EQ(finish_brindle(waiting), 0);
  expect_readable_export(run.output(), hits);

  // Two started at once: both finish, one after the other, into one whole export.
  pid_t one = run.start_export(), two = run.start_export();
  EXPECT_EQ(finish_brindle(one), 0);
  EXPECT_EQ(finish_brindle(two), 0);
  expect_readable_export(run.output(), hits);
  EXPECT_FALSE(fs::exists(run.output() + ".exporting"));
}

}  // namespace
