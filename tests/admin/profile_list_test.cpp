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
#include "core/thread_struct.h"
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
