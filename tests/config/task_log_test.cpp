// TaskLog lines.
#include "config/task_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "configured_context.h"
#include "core/thread_struct.h"

TEST(TaskLog, OneQuotedTabSeparatedLinePerEvent) {
  ConfiguredContext run;
  append_task_log(run.ctx(), "BEGIN_TASK", "update_database", "my site", "unknown", "", "", "");
  append_task_log(run.ctx(), "RESULT", "update_database", "say \"hi\" #1", "h", "", "", "done");
  std::string log = read_whole_file(run.path("TaskLog"));
  // The whole log must match, so there are exactly two lines. An empty argument is written as -,
  // and the last column too is followed by a tab. Inside the quoted column a quote becomes %22 and
  // # becomes %23.
  std::regex lines(
      "\\d{4}/\\d\\d/\\d\\d\t\\d\\d:\\d\\d:\\d\\d\tBEGIN_TASK\tupdate_database\t\"my site\"\t"
      "unknown\t-\t-\t-\t\n"
      "\\d{4}/\\d\\d/\\d\\d\t\\d\\d:\\d\\d:\\d\\d\tRESULT\tupdate_database\t\"say %22hi%22 %231\"\t"
      "h\t-\t-\tdone\t\n");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST(TaskLog, UnwritableLogIsSilent) {
  ConfiguredContext run;
  std::filesystem::create_directory(run.path("TaskLog"));  // a folder in the way
  append_task_log(run.ctx(), "START_SERVER", "", "", "", "", "", "");
  // The append cannot open its file here, and must not leave an error pending for the caller's
  // work.
  EXPECT_FALSE(run.ctx()->error_pending);
}
