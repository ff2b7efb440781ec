// The profiles the engine offers: the program's own files, backups and
// folders of Configs are never listed, and with
// show_only_remote_user_configurations a web server's user sees only the
// profiles named after it, its administrative user every one.
#include "admin/profile_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "configured_context.h"
#include "test_context.h"
#include "web/request_record.h"

namespace {

std::string names(const std::vector<sstring>& profiles) {
  std::string out;
  for (const sstring& profile : profiles) out += std::string(profile.c_str()) + " ";
  return out;
}

class ProfileList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(unit.path("Configs/folder"));
    for (const char* name : {"ann-site", "ann-shop", "bob-site", "annex", "Zed", "BrindlePrefs",
                             "site~", "old.in2", "somethinghidden", "Icon\r"})
      write_whole_file(unit.path(std::string("Configs/") + name), "x\n");
  }
  ConfiguredContext unit;
};

TEST_F(ProfileList, ProgramFilesBackupsAndFoldersAreNotProfiles) {
  std::vector<sstring> profiles = list_configuration_profiles(unit.ctx());
  EXPECT_FALSE(unit.ctx()->error_pending);
  EXPECT_EQ(names(profiles), "ann-shop ann-site annex bob-site Zed ");
}

TEST_F(ProfileList, RemoteUsersSeeOnlyTheirOwnProfiles) {
  const struct {
    const char* label;
    int only_own;
    const char* user;
    const char* listed;
  } cases[] = {
      {"off: everyone sees all", 0, "ann", "ann-shop ann-site annex bob-site Zed "},
      {"on: a user's own profiles", 1, "ann", "ann-shop ann-site "},
      {"on: another user", 1, "bob", "bob-site "},
      {"on: no remote user", 1, "", ""},
      {"on: the administrative remote user", 1, "boss", "ann-shop ann-site annex bob-site Zed "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    unit.config.show_only_remote_user_configurations = c.only_own;
    unit.config.administrative_remote_user = "boss";
    request_record(unit.ctx()).remote_user = c.user;
    EXPECT_EQ(names(list_configuration_profiles(unit.ctx())), c.listed);
  }
}

}  // namespace

// A profile hides itself from users by its own hide_in_user_menu line, read
// as the configuration language reads it: long or short name, a dash, any
// case; the last value wins. A text that cannot be cut into tokens hides
// nothing and leaves no error.
TEST_F(ProfileList, HiddenFromUsersByTheProfilesOwnOption) {
  const struct {
    const char* text;
    bool hidden;
  } cases[] = {
      {"log_block_size 65536\nhide_in_user_menu true\n", true},
      {"hium t\n", true},
      {"-HIUM \"TRUE\"\n", true},
      {"hide_in_user_menu false\n", false},
      {"hide_in_user_menu true\nhide_in_user_menu false\n", false},
      {"# hide_in_user_menu true\n", false},
      {"page_header \"hide_in_user_menu\"\nlog_block_size 65536\n", false},
      {"hide_in_user_menu \"true\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_whole_file(unit.path("Configs/ann-site"), c.text);
    EXPECT_EQ(profile_hidden_in_user_menu(unit.ctx(), "ann-site"), c.hidden);
    EXPECT_FALSE(unit.ctx()->error_pending);
  }
  EXPECT_FALSE(profile_hidden_in_user_menu(unit.ctx(), "no-such-profile"));
  EXPECT_FALSE(profile_hidden_in_user_menu(unit.ctx(), "../Configs/ann-site"));
}
