// The preferences: the first run's DefaultConfig, reading an edited one, the
// older file names and formats, and the cases in which nothing is written.
#include "config/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/language_module.h"
#include "option_context.h"
#include "core/errors.h"

namespace {

// Gives each test its own program folder and a context with the defaults loaded, then checks the
// options in memory together with the files on disk. Most tests lay out a DefaultConfig or an
// older file before calling load, because loading decides from what it finds whether to read,
// rename, convert or write. The defaults have to come first, as the preferences override them. The
// remaining tests call the reader of the older format and the writer directly.
class PreferencesTest : public testing::Test {
 protected:
  void SetUp() override {
    load_default_config(ctx);
    ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  }
  // A fatal assertion in here leaves only this helper; the calling test still goes on to its own
  // checks.
  void load() {
    load_preferences(ctx);
    ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();
  }
  std::string text_option(const char* name) { return get_string_option(ctx, name, 0); }

  ProgramFolder folder;
  OptionContext options;
  SectionStandIns sections;
  thread_struct* ctx = options.ctx;
};

TEST_F(PreferencesTest, FirstRunWritesDefaultConfigWithTheDefaults) {
  load();
  EXPECT_EQ(get_log_analysis_info_dir(), sstring("LogAnalysisInfo/"));
  EXPECT_EQ(get_default_config_pathname(), sstring("LogAnalysisInfo/DefaultConfig"));
  std::string text = read_whole_file(folder.file("LogAnalysisInfo/DefaultConfig"));
  std::string product = get_language_text(ctx, "PRODUCT_NAME").c_str();
  // A search with rfind from position 0 can match only at the very start, so the result 0 means
  // that the text begins with this line.
  EXPECT_EQ(text.rfind("# " + product + " 6.3.11 auto-generated configuration file\n", 0), 0u);
  EXPECT_NE(text.find("\n## CATEGORY: Global Server Options\n"), std::string::npos);
  EXPECT_NE(text.find("\n# Format: wsp  {integer}\nweb_server_port 8987 \n"), std::string::npos);
  // The line end in front ties each name to the start of a line, and the blank after web_server
  // keeps web_server_port from matching.
  for (const char* never : {"\nweb_server ", "\nread_from_config_file", "\nwrite_to_config_file"})
    EXPECT_EQ(text.find(never), std::string::npos) << never;
  // It can hold passwords: readable by its owner only.
  struct stat info;
  ASSERT_EQ(stat(folder.file("LogAnalysisInfo/DefaultConfig").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(text_option("configuration_mode"), "");
}

TEST_F(PreferencesTest, EditedDefaultConfigOverridesTheDefaultsButNotTheRunState) {
  ASSERT_EQ(mkdir(folder.file("LogAnalysisInfo").c_str(), 0755), 0);
  // The last three options describe a run in progress, so loading must empty them again, while the
  // port and the directory, given by its short name ssd, stay.
  write_whole_file(folder.file("LogAnalysisInfo/DefaultConfig"),
                   "web_server_port 9000\nssd \"/srv/stats/\"\n"
                   "configuration_mode build_database\ninterview x\ninterview_page y\n");
  load();
  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 9000);
  EXPECT_EQ(options.config->statistics_directory_path, sstring("/srv/stats/"));
  for (const char* cleared : {"configuration_mode", "interview", "interview_page"})
    EXPECT_EQ(text_option(cleared), "") << cleared;
}

TEST_F(PreferencesTest, OlderDefaultConfigNameIsRenamedAndRead) {
  ASSERT_EQ(mkdir(folder.file("LogAnalysisInfo").c_str(), 0755), 0);
  write_whole_file(folder.file("LogAnalysisInfo/BrindleDefaultConfig"), "wsp 9100\n");
  load();
  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 9100);
  // Still the single short line: the file was renamed, not written anew with all its options.
  EXPECT_EQ(read_whole_file(folder.file("LogAnalysisInfo/DefaultConfig")), "wsp 9100\n");
  EXPECT_EQ(read_whole_file(folder.file("LogAnalysisInfo/BrindleDefaultConfig")), "");
}

TEST_F(PreferencesTest, OlderPreferencesFileConvertsWithoutBeingRewritten) {
  ASSERT_EQ(mkdir(folder.file("info").c_str(), 0755), 0);
  // Line one is the folder, which loses its blank and carriage return; line three is the server
  // directory and line four its URL. Quotes and # have a meaning in the configuration language, so
  // the third line shows that a value arrives literally.
  write_whole_file(folder.file("BrindlePrefs"),
                   "info \r\nunused\n/srv/my \"stats\" #1/\nhttp://example.com/stats/\n");
  load();
  EXPECT_EQ(get_log_analysis_info_dir(), sstring("info/"));
  EXPECT_EQ(text_option("log_analysis_info_directory"), "info/");
  EXPECT_EQ(text_option("statistics_server_directory"), "/srv/my \"stats\" #1/");
  EXPECT_EQ(text_option("statistics_server_url"), "http://example.com/stats/");
  EXPECT_EQ(options.config->statistics_url_base, sstring("http://example.com/stats/"));
  EXPECT_EQ(read_whole_file(folder.file("LogAnalysisInfo/DefaultConfig")), "");
}

TEST_F(PreferencesTest, OlderPreferencesFileNeedsThreeCompleteLines) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // A line counts only with its line end: c without one is refused, c with one completes the
  // three. A fourth line is optional.
  const Case cases[] = {
      {"a/\nb\n", false}, {"a/\nb\nc", false}, {"a/\nb\nc\n", true}, {"a/\nb\nc\nd\n", true}};
  for (const Case& c : cases) {
    write_whole_file(folder.file("old"), c.text);
    read_old_preferences_file(ctx, folder.file("old").c_str());
    EXPECT_EQ(ctx->error_pending, c.accepted ? 0 : 1) << c.text;
    if (!c.accepted) {
      EXPECT_EQ(ctx->error_stream->str(), "{ERROR_INTERNAL_MISC}") << c.text;
    }
    reset_error_state(ctx);
  }
  read_old_preferences_file(ctx, folder.file("missing").c_str());
  EXPECT_EQ(ctx->error_stream->str(), "{ERROR_READ_FILE}");
  reset_error_state(ctx);
}

TEST_F(PreferencesTest, NothingIsWrittenWhereThePathCannotTakeAFile) {
  ASSERT_EQ(mkdir(folder.file("a_folder").c_str(), 0755), 0);
  // All three paths return 1 with no error pending, so the return value is the only sign that
  // nothing was written.
  EXPECT_EQ(write_preferences(ctx, "", WizardPosition()), 1);
  EXPECT_EQ(write_preferences(ctx, folder.file("a_folder").c_str(), WizardPosition()), 1);
  EXPECT_EQ(
      write_preferences(ctx, folder.file("no_such_folder/DefaultConfig").c_str(), WizardPosition()),
      1);
  EXPECT_FALSE(ctx->error_pending);
  struct stat info;
  // The missing parent folder must not be created on the way.
  EXPECT_EQ(stat(folder.file("no_such_folder").c_str(), &info), -1);
}

}  // namespace
