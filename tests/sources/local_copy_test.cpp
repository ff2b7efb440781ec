// Local copies of remote compressed logs: where they are made, that the
// temporary-folder sweep removes old ones and keeps fresh ones, and that a
// damaged copy reads as damaged data rather than as a shorter log.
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
  unit.config.temporary_files_lifespan = 3600;
  sstring fresh = new_local_copy_path(unit.ctx(), "/../a:b.log.gz");
  ASSERT_EQ(unit.ctx()->error_pending, 0);
  std::string fresh_path = fresh.c_str();
  // A name from the server never leaves the folder.
  EXPECT_EQ(fs::path(fresh_path).parent_path(), fs::path(unit.path("TempLogs")));
  EXPECT_EQ(fresh_path.find("/../"), std::string::npos);
  EXPECT_NE(new_local_copy_path(unit.ctx(), "/../a:b.log.gz"), fresh);
  write_whole_file(fresh_path, "x");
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
  ASSERT_EQ(system(("gzip -c '" + REAL_LOG + "' | head -c 30000 > '" + path + "'")
                       .c_str()),
            0);
  LocalCopyReader reader;
  ASSERT_TRUE(reader.open(unit.ctx(), sstring(path.c_str()), "/x.gz", "HTTP"));
  char buffer[4096];
  int n;
  while ((n = reader.read(buffer, sizeof buffer)) > 0) {
  }
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(reader.reason.empty());
}

}  // namespace
