// The example profiles of the log formats through the real brindle binary:
// each builds a database from a real log of the shared test data, and the
// database's hits are the log's entry lines, counted here independently
// (every line that is neither empty nor a "#" header or comment line).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

std::string shared_log(const std::string& name) {
  for (const char* folder : {BRINDLE_SOURCE_DIR "/../shared", "/work/shared"}) {
    std::string path = std::string(folder) + "/testdata/logs/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

// Entry lines of a log (plain or gzip-compressed).
long long entry_lines(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return -1;
  long long count = 0;
  bool line_start = true;
  char buffer[65536];
  while (gzgets(file, buffer, sizeof buffer)) {
    if (line_start && buffer[0] != '#' && buffer[0] != '\n' && buffer[0] != '\r') count++;
    size_t length = strlen(buffer);
    line_start = length > 0 && buffer[length - 1] == '\n';
  }
  gzclose(file);
  return count;
}

// A folder with the binary linked in and one example profile in Configs.
class ExampleRun {
 public:
  explicit ExampleRun(const std::string& profile) : profile(profile) {
    prepare_run_folder(folder.path(), profile);
  }
  // Output (standard output and error) of the binary run with args.
  std::string run(std::vector<std::string> args, int& status) {
    BrindleRun done = run_brindle(folder.path(), std::move(args), 240);
    status = done.status;
    return done.output;
  }

  std::string profile;
  ScratchDir folder;
};

// The engine lacks a part the import needs (a build without it).
bool lacks_import(const std::string& output) {
  return output.find("does not include") != std::string::npos ||
         output.find("not in this build") != std::string::npos;
}

TEST(ExampleProfiles, EachBuildsARealLogAndCountsEveryEntryLine) {
  struct Case {
    const char* profile;
    const char* log;
  };
  const Case cases[] = {
      {"common", "apache-common-nasa-aug95-dbai-labs.log.gz"},
      {"iis-w3c", "iis-w3c-waikolai.log.gz"},
      {"iis-w3c", "iis-w3c-webknowit.log.gz"},
      {"squid", "squid-native-skybodrik.log"},
  };
  for (const Case& c : cases) {
    std::string log = shared_log(c.log);
    if (log.empty()) GTEST_SKIP() << "shared test logs not found";
    ExampleRun engine(c.profile);
    int status = 0;
    // The example profiles count page views; hits are asked for here, so that
    // every entry line shows in the totals.
    std::string built =
        engine.run({"-rfcf", c.profile, "-ch", "t", "-lsu", log, "-cm", "cd"}, status);
    if (lacks_import(built)) GTEST_SKIP() << "this build cannot import: " << built;
    ASSERT_EQ(status, 0) << c.profile << " on " << c.log << ":\n" << built;
    std::string shown = engine.run({"-rfcf", c.profile, "-ch", "t", "-gh", "t"}, status);
    if (lacks_import(shown)) GTEST_SKIP() << "this build cannot count hits: " << shown;
    ASSERT_EQ(status, 0) << shown;
    EXPECT_EQ(shown_hits(shown), entry_lines(log))
        << c.profile << " on " << c.log << ":\n" << shown;
  }
}

}  // namespace
