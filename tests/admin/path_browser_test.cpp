#include "admin/path_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brindle_server.h"
#include "configured_context.h"
#include "core/md5.h"
#include "core/thread_struct.h"

namespace {

BrowseEntry named(const char* name) {
  BrowseEntry entry;
  entry.name = name;
  return entry;
}

TEST(PathBrowser, EntriesSortByNameIgnoringCaseWithLeadingPartsFirst) {
  std::vector<BrowseEntry> entries = {named("beta"), named("alphabet"), named("Alpha"),
                                      named("B"), named("a")};
  std::stable_sort(entries.begin(), entries.end(), compare_directory_entries);
  std::vector<std::string> order;
  for (const BrowseEntry& entry : entries) order.push_back(entry.name.c_str());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "Alpha", "alphabet", "B", "beta"}));
  EXPECT_FALSE(compare_directory_entries(named("ab"), named("AB")));
  EXPECT_FALSE(compare_directory_entries(named("AB"), named("ab")));
}

// Hidden entries never show; a link to a folder is a folder; a folder that
// cannot be opened lists nothing and raises nothing.
TEST(PathBrowser, ListingHidesDotEntriesAndFollowsLinks) {
  ConfiguredContext unit;
  ScratchDir scratch;
  namespace fs = std::filesystem;
  fs::create_directories(scratch.file("sub"));
  write_whole_file(scratch.file(".profile"), "x");
  write_whole_file(scratch.file("a b'<c>\".log"), "12345");
  fs::create_directory_symlink(scratch.file("sub"), scratch.file("link"));
  std::vector<BrowseEntry> entries;
  list_directory_for_browse(unit.ctx(), sstring(scratch.path().c_str()), entries);
  ASSERT_FALSE(unit.ctx()->error_pending);
  std::sort(entries.begin(), entries.end(), compare_directory_entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_STREQ(entries[0].name.c_str(), "a b'<c>\".log");
  EXPECT_EQ(entries[0].kind, 0);
  EXPECT_STREQ(entries[1].name.c_str(), "link");
  EXPECT_EQ(entries[1].kind, 1);
  EXPECT_STREQ(entries[2].name.c_str(), "sub");
  EXPECT_EQ(std::string(entries[2].path.c_str()), scratch.path() + "/sub");

  entries.clear();
  list_directory_for_browse(unit.ctx(), sstring(scratch.file("missing/").c_str()), entries);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(unit.ctx()->error_pending);
}

// An installation whose administrator password is "pw" (no trusted hosts),
// and a folder to browse with names that need escaping.
class PathBrowserServer : public ::testing::Test {
 protected:
  void SetUp() override {
    write_whole_file(server.info("AdminPassword"), md5_hex_of_string(sstring("pw")).c_str());
    std::filesystem::create_directories(browsed.file("sub"));
    write_whole_file(browsed.file("a b'<i>x\".log"), "12345");
    server.start();
  }

  // The browser's form for folder, as the administrator (with the password)
  // or without any login, plus the extra fields.
  std::string browse(const std::string& folder, bool administrator,
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"cgionly_browse_for_command", "ssd"}, {"cgionly_browse_for_pathname", folder}};
    if (administrator) fields.push_back({"cgionly_authentication_password", "pw"});
    fields.insert(fields.end(), extra.begin(), extra.end());
    return post_form(server, fields);
  }

  ServerUnderTest server;
  ScratchDir browsed;
};

TEST_F(PathBrowserServer, ListsAFolderWithItsNamesAsText) {
  std::string page = browse(browsed.path() + "/", true);
  ASSERT_NE(page.find("200 OK"), std::string::npos) << page;
  // The name is page text, and a JavaScript string in the pick link.
  EXPECT_NE(page.find("[F] a b'&lt;i&gt;x\".log"), std::string::npos) << page;
  EXPECT_EQ(page.find("<i>x"), std::string::npos) << page;
  EXPECT_NE(page.find("fileSelected('" + browsed.path() + "/a b\\x27\\x3Ci\\x3Ex\\x22.log')"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("directoryClicked('" + browsed.path() + "/sub/')"), std::string::npos);
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
}

TEST_F(PathBrowserServer, GoesUpALevel) {
  std::string page = browse(browsed.path() + "/sub/", true, {{"cgionly_upone", "Up a level"}});
  EXPECT_NE(page.find("name=\"cgionly_browse_for_pathname\" value=\"" + browsed.path() + "/\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("[D] sub"), std::string::npos);
  page = browse("/", true, {{"cgionly_upone", "Up a level"}});
  EXPECT_NE(page.find("value=\"/\""), std::string::npos) << page;
}

// The administrator creates a folder; a request without the administrator's
// login gets the login page and creates nothing.
TEST_F(PathBrowserServer, OnlyTheAdministratorCreatesFolders) {
  std::vector<std::pair<std::string, std::string>> create = {
      {"cgionly_createdir", "Create directory"}, {"cgionly_createdirname", "made"}};
  std::string refused = browse(browsed.path() + "/", false, create);
  EXPECT_NE(refused.find("name=cgionly_authentication_password"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("[F] "), std::string::npos) << refused;
  EXPECT_FALSE(std::filesystem::exists(browsed.file("made")));
  std::string wrong = post_form(server, {{"cgionly_browse_for_command", "ssd"},
                                         {"cgionly_browse_for_pathname", browsed.path() + "/"},
                                         {"cgionly_authentication_password", "wrong"},
                                         {"cgionly_createdir", "Create directory"},
                                         {"cgionly_createdirname", "made"}});
  EXPECT_FALSE(std::filesystem::exists(browsed.file("made"))) << wrong;

  std::string page = browse(browsed.path() + "/", true, create);
  EXPECT_TRUE(std::filesystem::is_directory(browsed.file("made"))) << page;
  EXPECT_NE(page.find("[D] made"), std::string::npos) << page;
}

// An option that is no pathname option is refused.
TEST_F(PathBrowserServer, BrowsesOnlyForPathnameOptions) {
  std::string page = post_form(server, {{"cgionly_browse_for_command", "acl"},
                                        {"cgionly_authentication_password", "pw"}});
  EXPECT_NE(page.find("neither a pathname option"), std::string::npos) << page;
}

// A path picked in the browser that the options page opened becomes the
// option's value in the saved profile, and the page shows the option's
// category again; a pick posted without the form's token changes nothing.
TEST(PathBrowserPick, APickedFolderIsSavedOnlyFromTheFormWithItsToken) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.add_example_profile("combined", "sample");
  ScratchDir picked;
  server.start();
  std::vector<std::pair<std::string, std::string>> pick = {
      {"cgionly_browse_for_command", "dd"}, {"cgionly_browse_fileselected", picked.path() + "/"}};
  // The profile writes a value without blanks unquoted.
  const std::string saved = "database_directory " + picked.path() + "/";

  std::string file = server.folder.file("pick.txt");
  write_whole_file(file, form_body(pick));
  std::string refused = server.curl("/?editoptions+sample", "-i --data-binary @" + file);
  EXPECT_NE(refused.find(" 403 "), std::string::npos) << refused;
  EXPECT_EQ(read_whole_file(server.info("Configs/sample")).find(saved), std::string::npos);

  std::string page = post_from_own_page(server, "/?editoptions+sample", pick);
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"ac\" value=\"database\">"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("name=\"dd\" size=\"60\" type=\"text\" value=\"" + picked.path() + "/\""),
            std::string::npos)
      << page;
  EXPECT_NE(read_whole_file(server.info("Configs/sample")).find(saved), std::string::npos);

  // The wizard's log source page takes a pick only with the token too.
  std::string lp = post_from_own_page(server, "/", {{"cgionly_adminmenuoption", "createconfig"}});
  std::smatch working;
  ASSERT_TRUE(std::regex_search(lp, working, std::regex("name=\"rfcf\" value=\"([^\"]+)\"")))
      << lp;
  std::vector<std::pair<std::string, std::string>> wizard_pick = {
      {"i", "createconfig"}, {"ip", "lp"}, {"rfcf", working[1]}};
  wizard_pick.insert(wizard_pick.end(), pick.begin(), pick.end());
  wizard_pick[3].second = "lsu0";
  std::string wizard = post_form(server, wizard_pick);
  EXPECT_NE(wizard.find(" 403 "), std::string::npos) << wizard;
  std::string taken = post_from_own_page(server, "/", wizard_pick);
  EXPECT_NE(taken.find("name=\"treevar_logsource_pathname_0\" value=\"" + picked.path() + "/\""),
            std::string::npos)
      << taken;
}

}  // namespace
