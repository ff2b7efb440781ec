// Connecting a profile's database: the refusals that come before anything is
// made on disk.
#include "engine/database_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config_action.h"
#include "config/config_types.h"
#include "profile_context.h"

namespace {

// Tries to connect a profile's database in set-ups that must be refused, then checks the reason
// given and that no Databases folder appeared. The rows vary whether the profile has database
// fields, whether a plain file occupies the database folder's path, and the action, because
// viewing and creating word their refusal of that file differently.
TEST(DatabaseConnection, RefusesBeforeMakingAnything) {
  const struct {
    const char* label;
    bool fields;
    bool folder_is_file;
    ConfigAction action;
    const char* message;
  } cases[] = {
      {"no database fields", false, false, ConfigAction::ViewStatistics,
       "The profile has no database fields"},
      {"a file where the folder goes", true, true, ConfigAction::ViewStatistics,
       "is not a directory; it is a file."},
      {"a file where a new folder goes", true, true, ConfigAction::CreateDatabase,
       "it is a file.  Remove or rename the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProfileContext p;
    p.log_fields({{"page", "page"}});
    // The log field is present in every row, so the first row fails for want of database fields
    // alone.
    if (c.fields) p.database_fields({"page"});
    std::string folder = p.path("site-db");
    if (c.folder_is_file) write_whole_file(folder, "not a database\n");
    p.config.database_directory = folder.c_str();
    p.config.action = c.action;
    set_string_option(p.ctx(), "log_date_format", 0, "mm/dd/yy");
    set_string_option(p.ctx(), "log_time_format", 0, "hh:mm:ss");
    connect_profile_database(p.ctx());
    std::string message = p.error();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    if (c.folder_is_file) {
      // Where a file is in the way, the message must also name its full path.
      EXPECT_NE(message.find(folder), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(p.path("Databases")));
  }
}

}  // namespace
