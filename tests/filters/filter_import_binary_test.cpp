// Log filters on the import road, through the real brindle binary: a database
// built from a real combined log with an extra filter that rejects one status
// code holds exactly as many hits fewer as the log has lines with that code,
// counted apart from the engine. Skipped while the build lacks a part of the
// import road or the example profile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sources/log_source_reading.h"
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
  std::string path(const std::string& name) const { return folder.file(name); }

 private:
  ScratchDir folder;
};

// The example profile for combined logs, or the common one, which reads the
// same first seven fields; "" when neither is there.
std::string example_profile() {
  for (const char* name : {"combined", "common"}) {
    std::string path = std::string(BRINDLE_SOURCE_DIR "/examples/profiles/") + name;
    if (access(path.c_str(), R_OK) == 0) return read_whole_file(path);
  }
  return "";
}

TEST(FiltersOnTheImportRoad, ARejectFilterTakesAwayExactlyTheMatchingLines) {
  std::string compressed = shared_test_log("apache-combined-ashioto-weblog.log.gz");
  std::string profile = example_profile();
  if (access(compressed.c_str(), R_OK) != 0 || profile.empty())
    GTEST_SKIP() << "no shared test log or example profile";
  const std::string start = "log_filters\n  standard\n";
  size_t at = profile.find(start);
  ASSERT_NE(at, std::string::npos) << "the example profile has no log filters";

  ImportFolder folder;
  // The log, and its 404 lines counted apart from the engine.
  std::string log, line;
  gzFile in = gzopen(compressed.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[65536];
  while (gzgets(in, buffer, sizeof buffer)) log += buffer;
  gzclose(in);
  write_whole_file(folder.path("access.log"), log);
  const std::regex not_found("^[^\"]*\"[^\"]*\" 404 ");
  long long matching = 0;
  std::istringstream lines(log);
  while (std::getline(lines, line)) matching += std::regex_search(line, not_found);
  ASSERT_GT(matching, 0);

  std::string rejecting = profile;
  rejecting.insert(at + start.size(),
                   "  if_a_then_b_else_c \"server response\" \"\" equals value 404 reject \"\" \"\" "
                   "\"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n");
  long long hits[2];
  for (int with_filter = 0; with_filter < 2; with_filter++) {
    write_whole_file(folder.path("LogAnalysisInfo/Configs/p"), with_filter ? rejecting : profile);
    int status = 0;
    std::string built = folder.run({"-rfcf", "p", "-lsu", folder.path("access.log"), "-cm", "cd"},
                                   &status);
    if (built.find("does not include") != std::string::npos) GTEST_SKIP() << built;
    ASSERT_EQ(status, 0) << built;
    std::string shown = folder.run({"-rfcf", "p", "-gh", "t"}, &status);
    if (shown.find("does not include") != std::string::npos) GTEST_SKIP() << shown;
    hits[with_filter] = shown_hits(shown);
    ASSERT_GT(hits[with_filter], 0) << shown;
  }
  EXPECT_EQ(hits[0] - hits[1], matching);
}

}  // namespace
