#include "admin/wizard_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "brindle_run.h"
#include "brindle_server.h"
#include "configured_context.h"
#include "core/page_buffer.h"
#include "database/database_lock.h"
#include "web/response_record.h"

namespace {

// The MD5 digest of "secret", as AdminPassword keeps it.
constexpr char SECRET_DIGEST[] = "5ebe2294ecd0e0f08eab7690d2a6ee69";

// An installation whose administrator password is "secret" and whose
// requests from 127.0.0.1 are the administrator's.
struct AdminServer {
  AdminServer() {
    server.trust_local_requests();
    write_whole_file(server.info("AdminPassword"), SECRET_DIGEST);
    std::filesystem::create_directories(server.info("Configs/folder"));
    for (const char* name : {"gamma", "delta"})
      write_whole_file(server.info(std::string("Configs/") + name), "cn \"x\"\n");
    server.start();
  }
  // The anti-forgery token the administrator's wizard pages carry.
  std::string form_token() {
    std::string page =
        post_form(server, {{"i", "deleteconfig"}, {"ip", "start"}, {"iso", "gamma"}});
    std::string field = "name=\"cgionly_form_token\" value=\"";
    size_t at = page.find(field);
    if (at == std::string::npos) return "";
    at += field.size();
    return page.substr(at, page.find('"', at) - at);
  }
  bool has_profile(const std::string& name) {
    return std::filesystem::exists(server.info("Configs/" + name));
  }
  ServerUnderTest server;
};

// A deletion posted from the menus comes to the page that asks for the
// password, naming the profile; without a profile, to the page that chooses
// one. Neither deletes anything.
TEST(WizardPages, TheDispatcherAsksForThePasswordAndChoosesTheProfile) {
  AdminServer admin;
  std::string token = admin.form_token();
  ASSERT_FALSE(token.empty());
  std::string verify = post_form(admin.server, {{"cgionly_deleteconfig", "Delete"},
                                                {"rfcf", "gamma"},
                                                {"cgionly_form_token", token}});
  EXPECT_NE(verify.find("name=\"iso\" value=\"gamma\""), std::string::npos) << verify;
  EXPECT_NE(verify.find("type=\"password\""), std::string::npos) << verify;
  std::string chooser = post_form(admin.server, {{"cgionly_adminmenuoption", "deleteconfig"},
                                                 {"cgionly_scriptsubmit", "true"},
                                                 {"cgionly_form_token", token}});
  for (const char* expected : {"<select name=\"rfcf\">", "<option value=\"delta\">",
                               "<option value=\"gamma\">", "name=\"cgionly_deleteconfig\"",
                               "Choose the Profile to Delete"})
    EXPECT_NE(chooser.find(expected), std::string::npos) << expected << "\n" << chooser;
  EXPECT_TRUE(admin.has_profile("gamma"));
  EXPECT_TRUE(admin.has_profile("delta"));
}

// A jump goes to the step its target numbers; a target beyond the flow's
// last step goes to that step, which ends the flow without a page of its own.
TEST(WizardPages, AJumpGoesToTheNumberedStep) {
  AdminServer admin;
  std::string token = admin.form_token();
  ASSERT_FALSE(token.empty());
  std::string page = post_form(admin.server, {{"i", "createconfig"},
                                              {"ip", "configname"},
                                              {"jump", "Go"},
                                              {"jumpto", "1.lp"},
                                              {"cgionly_form_token", token}});
  EXPECT_NE(page.find("Where is your log?"), std::string::npos) << page;
  std::string limited = post_form(admin.server, {{"i", "createconfig"},
                                                 {"ip", "configname"},
                                                 {"jump", "Go"},
                                                 {"jumpto", "9.none"},
                                                 {"cgionly_form_token", token}});
  EXPECT_EQ(limited.find("Where is your log?"), std::string::npos) << limited;
  EXPECT_EQ(limited.find("has no step"), std::string::npos) << limited;
}

// Save on the name's page of Create New Profile, or the Enter key there,
// creates the profile once and answers with its configuration page.
TEST(WizardPages, SavingANewProfileOpensItsConfigurationPage) {
  AdminServer admin;
  std::string token = admin.form_token();
  ASSERT_FALSE(token.empty());
  const struct {
    const char* name;
    bool save_button;
  } cases[] = {{"saved", true}, {"entered", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"i", "createconfig"}, {"ip", "configname"}, {"cn", c.name}, {"cgionly_form_token", token}};
    if (c.save_button) fields.push_back({"save", "Save"});
    std::string page = post_form(admin.server, fields);
    EXPECT_TRUE(admin.has_profile(c.name)) << page;
    for (const char* shown : {"Edit Profile Options", "View Reports", c.name})
      EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
    EXPECT_EQ(page.find("Profile Created"), std::string::npos) << page;
    EXPECT_EQ(page.find("exists already"), std::string::npos) << page;
  }
  // Saved again under a taken name: refused, the profile stays as it was.
  std::string before = read_whole_file(admin.server.info("Configs/saved"));
  std::string page = post_form(admin.server, {{"i", "createconfig"}, {"ip", "configname"},
                                              {"cn", "saved"}, {"save", "Save"},
                                              {"cgionly_form_token", token}});
  EXPECT_NE(page.find("exists already"), std::string::npos) << page;
  EXPECT_EQ(read_whole_file(admin.server.info("Configs/saved")), before);
}

// The login page never shows back a password, and says when one was refused.
TEST(WizardPages, TheLoginPageNeverFillsInAPassword) {
  AdminServer admin;
  std::string page = post_form(admin.server, {{"i", "authenticate"},
                                              {"ip", "start"},
                                              {"cgionly_authentication_password", "guess"}});
  EXPECT_NE(page.find("Error: authentication failed."), std::string::npos) << page;
  EXPECT_EQ(page.find("guess"), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"cgionly_authentication_password\" value=\"\""), std::string::npos);
  EXPECT_NE(page.find("value=\"default_admin\""), std::string::npos);  // no user-name input
}

// A request for a profile that meets the login page comes back to it: the
// login form posts the password to the URL that was asked for, which then
// opens the profile.
TEST(WizardPages, TheLoginLandsOnTheProfileThatWasAsked) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), SECRET_DIGEST);
  std::filesystem::create_directories(server.info("Configs"));
  write_whole_file(server.info("Configs/gamma"), "cn \"gamma\"\n");
  server.start();
  std::string login = server.curl("/?open+gamma");
  EXPECT_NE(login.find("name=cgionly_authentication_password"), std::string::npos) << login;
  EXPECT_NE(login.find("action=\"brindle?open+gamma\""), std::string::npos) << login;
  write_whole_file(server.folder.file("login.txt"), form_body({{"cgionly_authentication_password",
                                                                "secret"}}));
  std::string opened =
      server.curl("/?open+gamma", "-i --data-binary @" + server.folder.file("login.txt"));
  for (const char* shown : {"Edit Profile Options", "gamma"})
    EXPECT_NE(opened.find(shown), std::string::npos) << shown << "\n" << opened;
  EXPECT_EQ(opened.find("name=cgionly_authentication_password"), std::string::npos) << opened;
}

// A profile goes only with the POST of its confirmation page that carries the
// administrator password; a name that is no profile name, or names a folder,
// deletes nothing.
TEST(WizardPages, AProfileIsDeletedOnlyWithTheVerifiedPassword) {
  AdminServer admin;
  using Fields = std::vector<std::pair<std::string, std::string>>;
  std::string token = admin.form_token();
  ASSERT_EQ(token.size(), 32u);
  auto confirm = [&](const char* name, const char* password) {
    return Fields{{"i", "deleteconfig"}, {"ip", "verifydelete"}, {"iso", name},
                  {"password", password}, {"check_password", "t"}, {"next", "Next"},
                  {"cgionly_form_token", token}};
  };
  struct Case {
    const char* what;
    Fields fields;
    const char* shown;
    const char* kept;
  } cases[] = {
      {"a wrong password", confirm("gamma", "wrong"), "is not correct", "gamma"},
      {"the deleting page itself, without a password",
       {{"i", "deleteconfig"}, {"ip", "configdeleted"}, {"iso", "gamma"}, {"recompute", "t"},
        {"cgionly_form_token", token}},
       "is not correct", "gamma"},
      // The jump reaches the deleting page, which wants the password itself.
      {"a jump to the deleting page",
       {{"i", "deleteconfig"}, {"ip", "verifydelete"}, {"iso", "gamma"}, {"jump", "x"},
        {"jumpto", "2."}, {"cgionly_form_token", token}},
       "is not correct", "gamma"},
      // A jump beyond the flow's end is limited to its end, past the password.
      {"a jump beyond the flow",
       {{"i", "deleteconfig"}, {"ip", "verifydelete"}, {"iso", "gamma"}, {"jump", "x"},
        {"jumpto", "7."}, {"cgionly_form_token", token}},
       "is not correct", "gamma"},
      {"the right password from a page of another site (no token)",
       {{"i", "deleteconfig"}, {"ip", "verifydelete"}, {"iso", "gamma"}, {"password", "secret"},
        {"check_password", "t"}, {"next", "Next"}},
       "anti-forgery token", "gamma"},
      {"a path for a name", confirm("../DefaultConfig", "secret"), "cannot contain /",
       "../DefaultConfig"},
      {"a name with brackets", confirm("gamma[1]", "secret"), "cannot contain [ or ]", "gamma"},
      {"a folder", confirm("folder", "secret"), "instead, that is a", "folder"},
      {"a name that is no profile", confirm("nothing", "secret"), "does not exist", "gamma"},
  };
  for (const Case& c : cases) {
    std::string page = post_form(admin.server, c.fields);
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.what << "\n" << page;
    EXPECT_TRUE(admin.has_profile(c.kept)) << c.what;
  }
  std::string page = post_form(admin.server, confirm("gamma", "secret"));
  EXPECT_NE(page.find("has been deleted"), std::string::npos) << page;
  EXPECT_FALSE(admin.has_profile("gamma"));
  EXPECT_TRUE(admin.has_profile("delta"));
}

// The confirmed deletion removes the profile's database too, the folder of
// its name in Databases, and says so; files of others stay with their
// folder, a link in place of the folder goes as a link (what it points to
// stays), and no other database is touched.
TEST(WizardPages, DeletingAProfileRemovesItsOwnDatabaseAndNothingElse) {
  namespace fs = std::filesystem;
  AdminServer admin;
  std::string token = admin.form_token();
  ASSERT_FALSE(token.empty());
  auto database = [&](const std::string& name) { return admin.server.info("Databases/" + name); };
  auto make_database = [&](const std::string& folder) {
    fs::create_directories(folder + "/hits_xrefgroup0");
    for (const char* file : {"config", "items_dbfield0", "lastoperation", "hits_xrefgroup0/db0"})
      write_whole_file(folder + "/" + file, "database\n");
  };
  ScratchDir outside;
  make_database(outside.file("elsewhere"));
  make_database(database("other"));
  std::string theirs = outside.file("theirs"), report = outside.file("report");
  const struct {
    const char* profile;
    std::function<void()> prepare;
    std::string said;
    bool folder_stays;
    std::string named = "";  // the database_directory of the profile
  } cases[] = {
      // A database the profile keeps elsewhere goes from where it is; a
      // folder named there that holds no database stays as it is.
      {"kept_elsewhere", [&] { make_database(theirs); }, theirs + "/ is gone", false, theirs},
      {"names_a_report_folder",
       [&] {
         fs::create_directories(report);
         write_whole_file(report + "/summary.txt", "mine\n");
       },
       "holds no database, so it was left as it is", true, report},
      {"one", [&] { make_database(database("one")); }, "is gone", false},
      {"notes",
       [&] {
         make_database(database("notes"));
         write_whole_file(database("notes") + "/my notes.txt", "mine\n");
       },
       "holds files that were not part of the database", true},
      {"linked", [&] { fs::create_directory_symlink(outside.file("elsewhere"), database("linked")); },
       "is gone", false},
      {"none", [] {}, "had no database", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    std::string text = "cn \"x\"\n";
    if (!c.named.empty()) text += "database_directory \"" + c.named + "\"\n";
    write_whole_file(admin.server.info(std::string("Configs/") + c.profile), text);
    c.prepare();
    std::string page = post_form(
        admin.server, {{"i", "deleteconfig"}, {"ip", "verifydelete"}, {"iso", c.profile},
                       {"password", "secret"}, {"check_password", "t"}, {"next", "Next"},
                       {"cgionly_form_token", token}});
    EXPECT_NE(page.find("has been deleted"), std::string::npos) << page;
    EXPECT_NE(page.find(c.said), std::string::npos) << page;
    EXPECT_FALSE(admin.has_profile(c.profile));
    std::string folder = c.named.empty() ? database(c.profile) : c.named;
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.folder_stays);
  }
  EXPECT_EQ(read_whole_file(report + "/summary.txt"), "mine\n");
  EXPECT_EQ(read_whole_file(database("notes") + "/my notes.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(database("notes") + "/config"));
  EXPECT_FALSE(fs::exists(database("notes") + "/hits_xrefgroup0"));
  for (const std::string& kept : {outside.file("elsewhere"), database("other")})
    for (const char* file : {"config", "items_dbfield0", "hits_xrefgroup0/db0"})
      EXPECT_TRUE(fs::exists(kept + "/" + file)) << kept << "/" << file;
  EXPECT_TRUE(admin.has_profile("gamma"));
  EXPECT_TRUE(admin.has_profile("delta"));
}

// While a build, update or expiry holds the database's write lock, the
// deletion is refused with 409 and removes nothing; once the run ended it
// goes through.
TEST(WizardPages, AProfileWhoseDatabaseIsBeingWrittenIsNotDeleted) {
  namespace fs = std::filesystem;
  AdminServer admin;
  std::string token = admin.form_token();
  ASSERT_FALSE(token.empty());
  std::string folder = admin.server.info("Databases/busy");
  auto make_busy = [&] {
    fs::create_directories(folder);
    for (const char* file : {"config", "items_dbfield0", "writeLock"})
      write_whole_file(folder + "/" + file, "database\n");
    write_whole_file(admin.server.info("Configs/busy"), "cn \"x\"\n");
  };
  auto delete_busy = [&] {
    return post_form(admin.server,
                     {{"i", "deleteconfig"}, {"ip", "verifydelete"}, {"iso", "busy"},
                      {"password", "secret"}, {"check_password", "t"}, {"next", "Next"},
                      {"cgionly_form_token", token}});
  };
  // Twice: a profile made again under the name, whose new database a run
  // writes, is refused as the first was.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    make_busy();
    // The run holds the lock, as a building process does.
    thread_struct* ctx = test_context();
    PILockFile run((folder + "/writeLock").c_str());
    ASSERT_TRUE(run.lock(ctx));
    std::string refused = delete_busy();
    EXPECT_EQ(refused.rfind("HTTP/1.1 409", 0), 0u) << refused.substr(0, 2000);
    EXPECT_NE(refused.find("cannot be deleted now"), std::string::npos) << refused;
    EXPECT_TRUE(admin.has_profile("busy"));
    EXPECT_TRUE(fs::exists(folder + "/items_dbfield0"));
    ASSERT_TRUE(run.unlock(ctx));
    std::string page = delete_busy();
    EXPECT_NE(page.find("has been deleted"), std::string::npos) << page;
    EXPECT_FALSE(admin.has_profile("busy"));
    EXPECT_FALSE(fs::exists(folder));
  }
}

// Profiles are written only from the administrator's own form; a list with
// a bad name writes none, and a name that is taken stops the list there (the
// profiles before it stay).
TEST(WizardPages, ManyProfilesComeOnlyFromTheAdministratorsForm) {
  AdminServer admin;
  std::string token = admin.form_token();
  auto create = [&](const char* names, bool with_token) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"i", "createmanyconfigs"}, {"ip", "createmanyconfigs"},
        {"cgionly_template_config", "delta"}, {"cgionly_confignames", names}, {"next", "Next"}};
    if (with_token) fields.push_back({"cgionly_form_token", token});
    return post_form(admin.server, fields);
  };
  std::string page = create("x\r\n", false);
  EXPECT_NE(page.find("anti-forgery token"), std::string::npos) << page;
  page = create("x\r\n..\r\n", true);
  EXPECT_NE(page.find("cannot be the name"), std::string::npos) << page;
  EXPECT_FALSE(admin.has_profile("x"));
  std::string kept = read_whole_file(admin.server.info("Configs/gamma"));
  page = create("x\r\n\r\ny|-ch t\r\ngamma\r\nz\r\n", true);
  EXPECT_NE(page.find("exists already"), std::string::npos) << page;
  EXPECT_TRUE(admin.has_profile("x"));
  EXPECT_TRUE(admin.has_profile("y"));
  EXPECT_FALSE(admin.has_profile("z"));
  EXPECT_EQ(read_whole_file(admin.server.info("Configs/gamma")), kept);
}

// A profile made from a template carries its own name wherever the template
// named itself: in its log source, its log filters and its log parsing
// filters.
TEST(WizardPages, ManyProfilesCarryTheirNameInLogSourcesAndFilters) {
  AdminServer admin;
  const std::string filter =
      "  if_a_then_b_else_c page \"\" starts_with value /site/ set_field /site/home \"\" page \"\" "
      "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";
  write_whole_file(admin.server.info("Configs/site"),
                   "lsu \"/logs/site/access.log\"\nlog_filters\n  standard\n" + filter +
                       "  filter_end\nlog_parsing_filters\n  standard\n" + filter +
                       "  filter_end\n");
  std::string page = post_form(admin.server, {{"i", "createmanyconfigs"},
                                              {"ip", "createmanyconfigs"},
                                              {"cgionly_template_config", "site"},
                                              {"cgionly_confignames", "shop\r\n"},
                                              {"next", "Next"},
                                              {"cgionly_form_token", admin.form_token()}});
  ASSERT_TRUE(admin.has_profile("shop")) << page;
  std::string shop = read_whole_file(admin.server.info("Configs/shop"));
  EXPECT_NE(shop.find("\"/logs/shop/access.log\""), std::string::npos) << shop;
  size_t first = shop.find("starts_with value /shop/ set_field /shop/home");
  ASSERT_NE(first, std::string::npos) << shop;
  EXPECT_NE(shop.find("starts_with value /shop/ set_field /shop/home", first + 1), std::string::npos)
      << shop;
  EXPECT_EQ(shop.find("/site/"), std::string::npos) << shop;
}

// The page that says a profile was made warns about the cgi-bin folder only
// for a CGI program whose folder is /cgi-bin/ (whose pictures many web servers
// never serve from there); the built-in web server serves its own.
TEST(WizardPages, TheCreatedProfilePageWarnsAboutCgiBinOnlyForACgiProgramThere) {
  const struct {
    const char* label;
    bool web_request;
    const char* cgi_directory;
    bool warned;
  } cases[] = {
      {"a CGI program in /cgi-bin/", false, "/cgi-bin/", true},
      {"a CGI program elsewhere", false, "/stats/", false},
      {"the built-in web server", true, "/cgi-bin/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = 1;
    response_record(&unit.globals).web_request = c.web_request ? 1 : 0;
    response_record(&unit.globals).live_output = 0;
    unit.config.cgi_directory = c.cgi_directory;
    unit.config.config_name = "site";
    PageBuffer page(unit.ctx(), 100);
    response_record(&unit.globals).capture_buffer = &page;
    write_configcreated_page(unit.ctx());
    response_record(&unit.globals).capture_buffer = nullptr;
    EXPECT_EQ(take_raised(unit.ctx()), "");
    std::string html(page.text(), size_t(page.size()));
    EXPECT_NE(html.find("The profile is saved."), std::string::npos) << html;
    EXPECT_EQ(html.find("/cgi-bin/") != std::string::npos, c.warned) << html;
  }
}

}  // namespace
