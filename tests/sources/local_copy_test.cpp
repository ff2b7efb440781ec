// Local copies of remote compressed logs: where they are made, that the
// temporary-folder sweep removes old ones and keeps fresh ones, that every
// kind reads as its log, and that a damaged copy reads as damaged data rather
// than as a shorter log.
#include "sources/local_copy.h"
#include "sources/log_source_reading.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "configured_context.h"
#include "engine/cleanup.h"

namespace {

namespace fs = std::filesystem;

TEST(LocalCopy, CopiesLiveInTempLogsAndTheSweepRemovesOnlyOldOnes) {
  ConfiguredContext unit;
  // With a lifespan of 3600 seconds, a copy stamped 5000 seconds ago is due for removal and one
  // made just now is not.
  unit.config.temporary_files_lifespan = 3600;
  sstring fresh = new_local_copy_path(unit.ctx(), "/../a:b.log.gz");
  ASSERT_EQ(unit.ctx()->error_pending, 0);
  std::string fresh_path = fresh.c_str();
  // A name from the server never leaves the folder.
  EXPECT_EQ(fs::path(fresh_path).parent_path(), fs::path(unit.path("TempLogs")));
  EXPECT_EQ(fresh_path.find("/../"), std::string::npos);
  // Asking again for the same remote name must give another path, or two copies of one log would
  // overwrite each other.
  EXPECT_NE(new_local_copy_path(unit.ctx(), "/../a:b.log.gz"), fresh);
  write_whole_file(fresh_path, "x");
  // The file itself is written now, so only the time at the front of its name makes it old: the
  // sweep has to judge age by that name.
  std::string old_path =
      unit.path("TempLogs/" + std::to_string(long(time(nullptr)) - 5000) + "-1-0-old.log.gz");
  write_whole_file(old_path, "x");
  remove_temporary_directories(unit.ctx());
  EXPECT_EQ(unit.ctx()->error_pending, 0);
  EXPECT_TRUE(fs::exists(fresh_path));
  EXPECT_FALSE(fs::exists(old_path));
}

TEST(LocalCopy, ACutGzipCopyReadsAsDamaged) {
  ConfiguredContext unit;
  std::string path = unit.path("cut.gz");
  // The shell reports the status of head, the last command of the pipe, so gzip being stopped
  // early by the closed pipe does not fail the assertion.
  ASSERT_EQ(system(("gzip -c '" + REAL_LOG + "' | head -c 30000 > '" + path + "'")
                       .c_str()),
            0);
  LocalCopyReader reader;
  // The gzip header is whole, so open succeeds and the damage shows only once read reaches the
  // cut.
  ASSERT_TRUE(reader.open(unit.ctx(), sstring(path.c_str()), "/x.gz", "HTTP"));
  char buffer[4096];
  int n;
  while ((n = reader.read(buffer, sizeof buffer)) > 0) {
  }
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(reader.reason.empty());
}

TEST(LocalCopy, EveryKindOfCopyReadsAsItsLogOrFailsClearly) {
  ConfiguredContext unit;
  std::string d = unit.path("");
  std::string plain = read_whole_file(REAL_LOG);
  // A zip keeps its directory at the end, so the first 1000 bytes cannot be opened at all, while
  // the cut bzip2 file opens and fails later, in read.
  ASSERT_EQ(system(("cd '" + d + "' && cp '" + REAL_LOG + "' log && gzip -c log > log.gz" +
                    " && bzip2 -c log > log.bz2 && zip -q log.zip log && head -c 1000 log.zip" +
                    " > cut.zip && head -c 30000 log.bz2 > cut.bz2")
                       .c_str()),
            0);
  struct Case {
    const char* copy;
    const char* remote_name;
    const char* error_text;  // of open; "" when it opens
    // Not looked at for the copies that fail to open; their 0 is a filler.
    int last;                // what read gives at the end
  } cases[] = {{"log.gz", "/a/x.log.gz", "", 0},
               {"log.bz2", "x.BZ2", "", 0},
               {"log.zip", "x.zip", "", 0},
               {"cut.bz2", "x.bz2", "", -1},
               {"cut.zip", "x.zip", "Error reading local copy of zipped FTP file", 0},
               {"missing.bz2", "x.bz2", "Error reading local copy of bzipped FTP file", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    LocalCopyReader reader;
    bool opened = reader.open(unit.ctx(), sstring((d + c.copy).c_str()), c.remote_name, "FTP");
    EXPECT_EQ(opened, !*c.error_text);
    if (!opened) {
      EXPECT_EQ(reader.error_text, c.error_text);
      continue;
    }
    std::string got;
    char buffer[4096];
    int n;
    while ((n = reader.read(buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
    EXPECT_EQ(n, c.last);
    if (c.last == 0) {
      EXPECT_TRUE(got == plain) << got.size() << " bytes of " << plain.size();
    } else {
      EXPECT_FALSE(reader.reason.empty());
      // What came before the damage must be a prefix of the log; nothing at all also passes.
      EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
    }
  }
}

}  // namespace
