// Locating the LogAnalysisInfo folder: the older name, an existing folder, the
// pointer file, creating the folder, and doing nothing once located.
#include "config/locate_log_analysis_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/language_module.h"
#include "core/process_record.h"
#include "option_context.h"

namespace {

// Runs the folder lookup in scratch program folders prepared in different ways and compares three
// results: the pathnames it sets for the folder and for DefaultConfig, what exists on disk, and
// the settled flag of the process record. That flag also steers the lookup itself, because a call
// made while it is 1 leaves the chosen folder alone. The second argument decides whether an
// unusable folder is raised as an error or passed over.
bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(LocateLogAnalysisInfo, FindsOrMakesTheFolder) {
  struct Case {
    const char* setup;   // "older", "existing", "pointer" or "" for nothing
    const char* folder;  // expected LogAnalysisInfo path, relative to the scratch folder
    int located;         // the process record's flag afterwards
  };
  // The flag does not tell whether the folder existed beforehand: the pointer case has info
  // created and ends at 1, while the last case has LogAnalysisInfo created and ends at 0.
  const Case cases[] = {
      {"older", "LogAnalysisInfo/", 1},
      {"existing", "LogAnalysisInfo/", 1},
      {"pointer", "elsewhere/info/", 1},
      {"", "LogAnalysisInfo/", 0},
  };
  for (const Case& c : cases) {
    ProgramFolder folder;
    OptionContext options;
    std::string setup = c.setup;
    if (setup == "older") {
      ASSERT_EQ(mkdir(folder.file("BrindleInfo").c_str(), 0755), 0);
    }
    if (setup == "existing") {
      ASSERT_EQ(mkdir(folder.file("LogAnalysisInfo").c_str(), 0755), 0);
    }
    if (setup == "pointer") {
      ASSERT_EQ(mkdir(folder.file("elsewhere").c_str(), 0755), 0);
      // The blank and the line end are not part of the name, and a slash is added: the expected
      // folder is elsewhere/info/.
      write_whole_file(folder.file("LogAnalysisInfoDirLoc"), "elsewhere/info \n");
    }
    locate_log_analysis_info(options.ctx, true);
    EXPECT_FALSE(options.ctx->error_pending) << c.setup;
    EXPECT_EQ(get_log_analysis_info_dir(), sstring(c.folder)) << c.setup;
    EXPECT_EQ(get_default_config_pathname(), sstring(c.folder) + "DefaultConfig") << c.setup;
    EXPECT_TRUE(is_folder(folder.file(c.folder))) << c.setup;
    EXPECT_FALSE(is_folder(folder.file("BrindleInfo"))) << c.setup;
    EXPECT_EQ(process_record().log_analysis_info_settled, c.located) << c.setup;
  }
}

TEST(LocateLogAnalysisInfo, UnusableFolderIsAnErrorWhenAsked) {
  ProgramFolder folder;
  OptionContext options;
  write_whole_file(folder.file("LogAnalysisInfo"), "a file, not a folder");
  // With false the same obstacle raises nothing, so the second call starts without a pending
  // error.
  locate_log_analysis_info(options.ctx, false);
  EXPECT_FALSE(options.ctx->error_pending);
  locate_log_analysis_info(options.ctx, true);
  EXPECT_TRUE(options.ctx->error_pending);
  EXPECT_EQ(options.ctx->error_stream->str(), "{ERROR_LOG_ANALYSIS_INFO_UNUSABLE}");
  EXPECT_EQ(error_param(options.ctx, 1), "LogAnalysisInfo/");
  EXPECT_EQ(process_record().log_analysis_info_settled, 0);
}

TEST(LocateLogAnalysisInfo, DoesNothingOnceLocated) {
  ProgramFolder folder;
  OptionContext options;
  ScopedValue<int> settled(process_record().log_analysis_info_settled, 1);
  set_log_analysis_info_dir("chosen/");
  locate_log_analysis_info(options.ctx, true);
  EXPECT_EQ(get_log_analysis_info_dir(), sstring("chosen/"));
  EXPECT_FALSE(is_folder(folder.file("LogAnalysisInfo")));
}

}  // namespace
