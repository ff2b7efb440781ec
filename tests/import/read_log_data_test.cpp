// An import run around the reading loop: profiles it refuses before reading,
// the page of a build whose every line was rejected, and the run's result.
#include "import/read_log_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/language_module.h"
#include "config/text_expander.h"
#include "database/field_roles.h"
#include "profile_context.h"
#include "sources/log_source_info.h"
#include "stdout_capture.h"

namespace {

// A combined-log profile reading the file log.txt of its scratch folder.
class ImportProfile : public ProfileContext {
 public:
  ImportProfile() {
    const char* fields[][2] = {{"hostname", "host"}, {"date/time", "date/time"}, {"page", "page"}};
    for (int i = 0; i < 3; i++) {
      auto* field = new LogFieldInfo(&globals, &config);
      field->init(fields[i][0], fields[i][1], i + 1, 0, "/", 1, 1, 0, 0);
      add_log_field(ctx(), field);
    }
    int* roles = globals.field_roles->derived_field_indices;
    roles[host_log_field] = 0;
    roles[date_time_log_field] = 1;
    roles[page_log_field] = 2;
    run("log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss");
    config.treat_brackets_as_quotes = config.common_log_format = 1;
    config.count_page_views = 1;
    config.log_entry_pool_size = 4;
    config.database_directory = path("db/").c_str();
    std::filesystem::create_directory(path("db"));
    set_log_sources_from_text(ctx(), sstring(path("log.txt").c_str()));
  }
  std::string import(const std::string& log, int update = 0) {
    write_whole_file(path("log.txt"), log);
    StdoutCapture capture;
    read_log_data(ctx(), 1, 0, update);
    output = capture.finish();
    return error();
  }
  std::string output;
};

TEST(ReadLogData, ProfilesThatCannotBeImportedAreRefusedBeforeReading) {
  const struct {
    const char* label;
    void (*spoil)(ImportProfile&);
    const char* message;
  } cases[] = {
      {"two page fields", [](ImportProfile& p) { p.log_fields({{"path", "page"}}); },
       "more than one log field of type page"},
      {"two database fields of one name",
       [](ImportProfile& p) { p.database_fields({"page", "hostname", "page"}); },
       "two database fields named \"page\""},
      {"nothing counted", [](ImportProfile& p) { p.config.count_page_views = 0; },
       "The profile counts nothing"},
      {"visitors without a visitor field", [](ImportProfile& p) { p.config.count_visitors = 1; },
       "no visitor id database field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImportProfile profile;
    c.spoil(profile);
    std::string message = profile.import("");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(ReadLogData, ABuildThatAcceptsNothingShowsTheAllRejectedPage) {
  ImportProfile profile;
  EXPECT_EQ(profile.import("no date here\nnor here\n"), NO_ERROR_EXIT);
  EXPECT_NE(profile.output.find("<title>All Log Entries Rejected</title>"), std::string::npos)
      << profile.output;
  EXPECT_EQ(profile.globals.log_entries_processed.load(), 2);
  // An update that accepts nothing ends normally.
  ImportProfile update;
  EXPECT_EQ(update.import("no date here\n", 1), "");
  EXPECT_EQ(update.output.find("All Log Entries Rejected"), std::string::npos);
}

TEST(ReadLogData, TheResultNamesTheLinesThatCouldNotBeRead) {
  ImportProfile profile;
  std::string good = "1.2.3.4 [10/Oct/2024:13:55:36 +0000] /index.html\n";
  EXPECT_EQ(profile.import(good + "garbage\n" + good + good + "more garbage\n"), "");
  EXPECT_EQ(profile.globals.log_entries_accepted.load(), 3);
  EXPECT_EQ(profile.globals.entries_added, 3);
  EXPECT_STREQ(expand_text(profile.ctx(), "{BAD_LOG_LINES}"),
               " 2 lines could not be read (line 2: no readable date/time; line 5: no readable "
               "date/time).");
  EXPECT_NE(profile.output.find("2 lines could not be read"), std::string::npos);
}

}  // namespace
