// The administrative pages through the real server on 127.0.0.1: every
// administrative page refuses a browser without a login, with a viewer's
// login or with a forged token; every form that changes a profile is refused
// without the administrator's login and its anti-forgery token, and then no
// file of Configs or the preferences changes; with both, exactly the posted
// change is saved. The main menu lists the profiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "core/md5.h"
#include "engine/routes.h"
#include "test_context.h"

namespace {

constexpr const char* ADMIN_TOKEN = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* VIEWER_TOKEN = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr const char* FORGED_TOKEN = "cccccccccccccccccccccccccccccccc";

// A server with the example profile "combined" and two live logins written
// as the engine keeps them: the administrator's and a viewer's.
class AdminServer : public ::testing::Test {
 protected:
  void SetUp() override {
    write_whole_file(server.info("AdminPassword"), "0123456789abcdef0123456789abcdef");
    server.set_preference("server_hostname", "127.0.0.1");
    std::filesystem::create_directories(server.info("Configs"));
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                               server.info("Configs/combined"));
    write_session(ADMIN_TOKEN, "default_admin", true);
    write_session(VIEWER_TOKEN, "default_viewer", false);
    server.start();
  }

  void write_session(const char* token, const char* user, bool administrator) {
    std::filesystem::create_directories(server.info("LoginSessions"));
    std::string name = md5_hex_of_string(token).c_str();
    write_whole_file(server.info("LoginSessions/" + name),
                     "expires " + std::to_string(time(nullptr) + 3600) + "\nuser " + user +
                         "\nadministrator " + (administrator ? "1" : "0") + "\n");
  }

  std::string as(const char* token, const std::string& path, const std::string& more = "") {
    std::string cookie = token ? std::string(" -b 'authpassword=") + token + "'" : "";
    return server.curl(path, "-i" + cookie + more);
  }

  // Every byte of Configs and of the preferences, as one digest.
  std::string state() {
    std::string all;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.info("Configs")))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    files.push_back(server.info("DefaultConfig"));
    for (const std::string& file : files) all += file + "\n" + read_whole_file(file) + "\n";
    return md5_hex_of_string(all.c_str()).c_str();
  }

  // Builds the database of combined from a sample log, the server stopped meanwhile.
  void build_database() {
    server.stop();
    std::string log = server.info("sample.log");
    ASSERT_TRUE(make_sample_log(log, 300, 5));
    ASSERT_EQ(run_program(server.folder.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"}),
              0);
    server.start();
  }

  // The anti-forgery token the administrator's options page carries.
  std::string form_token() {
    std::string page = as(ADMIN_TOKEN, "/?editoptions+combined+loginfo");
    std::smatch match;
    if (!std::regex_search(page, match, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]{32})\"")))
      return "";
    return match[1];
  }

  ServerUnderTest server;
};

// The rows that a request's words or the option interview_page name.
bool is_page(const Route& row) {
  return row.match.kind == RouteKind::QueryWord || row.match.kind == RouteKind::InterviewPage;
}

bool is_login_page(const std::string& answer) {
  return answer.find("cgionly_authentication_password") != std::string::npos;
}

// The query of row with the example profile where it names one.
std::string query_of(const Route& row) {
  // A page named by interview_page: the query's text sets the option.
  const char* first_word = row.match.name;
  if (row.match.kind == RouteKind::InterviewPage) return std::string("/?rfcf+combined+ip+") + first_word;
  std::string query = "/";
  if (*first_word) query += std::string("?") + first_word;
  const char* more[] = {"combined", "loginfo"};
  for (int words = *first_word ? 2 : 1, k = 0; words < row.match.min_words; words++, k++)
    query += std::string("+") + more[k];
  return query;
}

TEST_F(AdminServer, EveryAdministrativePageRefusesOtherRequesters) {
  int walked = 0;
  for (const Route& row : routes()) {
    if (!is_page(row) || row.who != Requester::Administrator) continue;
    walked++;
    std::string query = query_of(row);
    for (const char* token : {static_cast<const char*>(nullptr), VIEWER_TOKEN, FORGED_TOKEN}) {
      SCOPED_TRACE(query + " with " + (token ? token : "no token"));
      std::string answer = as(token, query);
      EXPECT_TRUE(is_login_page(answer)) << answer.substr(0, 2000);
      EXPECT_EQ(answer.find("cgionly_form_token"), std::string::npos);
    }
    SCOPED_TRACE(query + " as the administrator");
    EXPECT_FALSE(is_login_page(as(ADMIN_TOKEN, query)));
  }
  EXPECT_GE(walked, 5);
}

TEST_F(AdminServer, MainMenuListsTheProfilesForTheAdministrator) {
  std::string menu = body_of(as(ADMIN_TOKEN, "/"));
  EXPECT_NE(menu.find("<title>Administrative Menu</title>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("?open+combined\">combined</a>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("Preferences"), std::string::npos);
  std::string page = body_of(as(ADMIN_TOKEN, "/?open+combined"));
  EXPECT_NE(page.find("?editoptions+combined"), std::string::npos) << page;
}

TEST_F(AdminServer, StateChangesNeedTheAdministratorAndTheAntiForgeryToken) {
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  // A text option and a log filter's delete button on the options form.
  std::string change = " --data-urlencode 'ac=loginfo' --data-urlencode 'sr=Changed'";
  std::string filter_delete =
      " --data-urlencode 'ac=filter' --data-urlencode 'delete this log filter (0).x=1'";
  std::string before = state();
  struct Attempt {
    const char* label;
    const char* cookie;
    std::string fields;
  };
  const Attempt refused[] = {
      {"no login", nullptr, " --data-urlencode 'cgionly_form_token=" + token + "'"},
      {"a viewer's login", VIEWER_TOKEN, " --data-urlencode 'cgionly_form_token=" + token + "'"},
      {"a forged login", FORGED_TOKEN, " --data-urlencode 'cgionly_form_token=" + token + "'"},
      {"no anti-forgery token", ADMIN_TOKEN, ""},
      {"a wrong anti-forgery token", ADMIN_TOKEN,
       " --data-urlencode 'cgionly_form_token=00000000000000000000000000000000'"},
      {"an empty anti-forgery token", ADMIN_TOKEN, " --data-urlencode 'cgionly_form_token='"},
  };
  for (const Attempt& attempt : refused) {
    for (const std::string& form : {change, filter_delete}) {
      SCOPED_TRACE(std::string(attempt.label) + form);
      std::string answer = as(attempt.cookie, "/?editoptions+combined", form + attempt.fields);
      // The login page, or (for the administrator's login) the refusal.
      bool admin = attempt.cookie == ADMIN_TOKEN;
      EXPECT_EQ(is_login_page(answer), !admin) << answer.substr(0, 600);
      if (admin) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer.substr(0, 600);
      }
      EXPECT_EQ(answer.find("name=\"optionsForm\""), std::string::npos);
      EXPECT_EQ(state(), before);
    }
  }
  // A GET with the same fields in its query changes nothing either.
  as(ADMIN_TOKEN, "/?editoptions+combined+loginfo&ac=loginfo&sr=Changed&cgionly_form_token=" +
                      token);
  EXPECT_EQ(state(), before);

  // With both, the change is saved.
  std::string answer = as(ADMIN_TOKEN, "/?editoptions+combined",
                          change + " --data-urlencode 'cgionly_form_token=" + token + "'");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer.substr(0, 2000);
  EXPECT_NE(state(), before);
}

// Every menu choice of the administrator, posted in each way its row allows
// with the profile named (as a script, a tool or an older form posts the
// profile page's menu), leaves the profile's stored page position empty:
// where the request goes next is the request's, and a stored "interview
// editoptions" would send every later report link of the profile, anyone's,
// to the options page.
TEST_F(AdminServer, EveryMenuChoiceLeavesTheProfilesPagePositionEmpty) {
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  const std::string profile = server.info("Configs/combined");
  const std::string original = read_whole_file(profile);
  const std::regex position(R"((^|\n)[ \t]*(interview|interview_page)[ \t]+("[^"\n]+"|[^"\s]+))");
  int walked = 0;
  for (const Route& row : routes()) {
    if (row.match.kind != RouteKind::Button || !row.choice) continue;
    const std::string name = row.match.name;
    const std::pair<unsigned, std::string> ways[] = {
        {FORM_CONFIG_MENU, "cgionly_configmenuoption=" + name + "' --data-urlencode 'cgionly_scriptsubmit=true"},
        {FORM_ADMIN_MENU, "cgionly_adminmenuoption=" + name + "' --data-urlencode 'cgionly_scriptsubmit=true"},
        {FORM_IMAGE, "cgionly_" + name + ".x=5"},
        {FORM_BUTTON, "cgionly_" + name + "=1"},
        {FORM_FIELD, name + "=1"}};
    for (const auto& [form, fields] : ways) {
      if (!(row.match.forms & form)) continue;
      walked++;
      SCOPED_TRACE(fields);
      std::string answer = as(ADMIN_TOKEN, "/", " --data-urlencode 'rfcf=combined' --data-urlencode '" +
                                                    fields + "' --data-urlencode 'cgionly_form_token=" +
                                                    token + "'");
      EXPECT_EQ(answer.find("HTTP/1.1 403"), std::string::npos) << answer.substr(0, 1000);
      std::string stored = read_whole_file(profile);
      std::smatch found;
      if (std::regex_search(stored, found, position)) {
        ADD_FAILURE() << "the profile stores \"" << found[2].str() << " " << found[3].str() << "\"";
        write_whole_file(profile, original);
      }
    }
  }
  EXPECT_GE(walked, 27);
}

// Every administrative page, posted a change of each options page (a text
// option of a profile, a log filter's delete button, a preference and a
// default profile option), refuses it without the administrator's login and
// the anti-forgery token: no file of Configs or the preferences changes.
TEST_F(AdminServer, EveryAdministrativePageRefusesPostsWithoutLoginAndToken) {
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  const std::string changes =
      " --data-urlencode 'ac=loginfo' --data-urlencode 'sr=Changed'"
      " --data-urlencode 'delete this log filter (0).x=1'"
      " --data-urlencode 'i=preferences' --data-urlencode 'tfl=77'"
      " --data-urlencode 'ct=t'";
  const struct {
    const char* label;
    const char* cookie;
    std::string fields;
  } refused[] = {
      {"no login", nullptr, " --data-urlencode 'cgionly_form_token=" + token + "'"},
      {"a viewer's login", VIEWER_TOKEN, " --data-urlencode 'cgionly_form_token=" + token + "'"},
      {"a forged login", FORGED_TOKEN, " --data-urlencode 'cgionly_form_token=" + token + "'"},
      {"no anti-forgery token", ADMIN_TOKEN, ""},
  };
  std::string before = state();
  int walked = 0;
  for (const Route& row : routes()) {
    if (!is_page(row) || row.who != Requester::Administrator || !(row.methods & ROUTE_POST)) continue;
    walked++;
    for (const char* category : {"loginfo", "filter", "global_misc", "statsmisc"}) {
      for (const auto& attempt : refused) {
        std::string query = query_of(row);
        SCOPED_TRACE(query + " " + category + " with " + attempt.label);
        as(attempt.cookie, query,
           changes + " --data-urlencode 'ac=" + category + "'" + attempt.fields);
        EXPECT_EQ(state(), before);
      }
    }
  }
  EXPECT_GE(walked, 7);
}

// The preferences and the default profile options are edited on their own
// tabs and saved into the preferences file: exactly the posted change, which
// the page then shows.
TEST_F(AdminServer, PreferencesAndDefaultProfileOptionsSaveThroughTheirTabs) {
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  const struct {
    const char* page;
    std::vector<const char*> tabs, no_tabs;
    const char* category;
    const char* field;
    const char* value;
    const char* saved_line;  // the option's line in the file afterwards
  } cases[] = {
      {"preferences", {"global_server", "global_security", "global_misc"},
       {"logsource", "loginfo", "statsmisc"}, "global_misc", "tfl", "77",
       "temporary_files_lifespan 77"},
      {"defaultconfig",
       {"loginfo", "structure", "database", "statsshow", "statssizes", "statscolors",
        "statsfonts", "statsmisc", "header", "security", "output", "network"},
       {"global_server", "logsource", "logfield", "filter", "database_fields", "xrefs",
        "statsviews", "logformat", "commandline", "internal", "obsolete"},
       "statsmisc", "ct", "t", "compact_tables true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    std::string page = body_of(as(ADMIN_TOKEN, std::string("/?") + c.page));
    EXPECT_NE(page.find("name=\"optionsForm\""), std::string::npos) << page.substr(0, 2000);
    for (const char* tab : c.tabs)
      EXPECT_NE(page.find(std::string("id=\"tab_") + tab + "\""), std::string::npos) << tab;
    for (const char* tab : c.no_tabs)
      EXPECT_EQ(page.find(std::string("id=\"tab_") + tab + "\""), std::string::npos) << tab;
    auto post = [&](const std::string& fields) {
      return as(ADMIN_TOKEN, std::string("/?") + c.page,
                std::string(" --data-urlencode 'ac=") + c.category +
                    "' --data-urlencode 'i=" + c.page +
                    "' --data-urlencode 'cgionly_form_token=" + token + "'" + fields);
    };
    // The first save writes the file as the engine writes it.
    post("");
    std::string baseline = read_whole_file(server.info("DefaultConfig"));
    std::string configs = state();
    post(std::string(" --data-urlencode '") + c.field + "=" + c.value + "'");
    std::string after = read_whole_file(server.info("DefaultConfig"));
    std::vector<std::string> changed;
    std::istringstream a(baseline), b(after);
    for (std::string x, y; std::getline(a, x) && std::getline(b, y);)
      if (x != y) changed.push_back(y);
    ASSERT_EQ(changed.size(), 1u) << after;
    EXPECT_NE(changed[0].find(c.saved_line), std::string::npos) << changed[0];
    EXPECT_NE(state(), configs);
    // The page shows the value saved.
    std::string shown = body_of(as(ADMIN_TOKEN, std::string("/?") + c.page + "+" + c.category));
    if (std::string(c.value) == "t")
      EXPECT_TRUE(std::regex_search(shown, std::regex(std::string("type=\"checkbox\" name=\"") +
                                                     c.field + "\" checked")))
          << shown.substr(0, 3000);
    else
      EXPECT_NE(shown.find(std::string("name=\"") + c.field + "\" size=\"12\" value=\"" + c.value),
                std::string::npos)
          << shown.substr(0, 3000);
  }
}

// A viewer's menu lists the profiles, each a link to its reports; the
// administrator's open page offers them in a select.
TEST_F(AdminServer, ViewerMenuAndOpenPageListTheProfiles) {
  std::filesystem::copy_file(server.info("Configs/combined"), server.info("Configs/a<b>"));
  std::string menu = body_of(as(VIEWER_TOKEN, "/?menu"));
  EXPECT_NE(menu.find("?view+combined\">combined</a>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("?view+a%3Cb%3E\">a&lt;b&gt;</a>"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("cgionly_adminmenuoption"), std::string::npos);
  std::string only_a = body_of(as(VIEWER_TOKEN, "/?user+a"));
  EXPECT_EQ(only_a.find("?view+combined"), std::string::npos) << only_a;
  EXPECT_NE(only_a.find("?view+a%3Cb%3E"), std::string::npos) << only_a;
  for (const char* page : {"/?open", "/?browse"}) {
    SCOPED_TRACE(page);
    std::string open = body_of(as(ADMIN_TOKEN, page));
    EXPECT_NE(open.find("<select size=\"2\" name=\"rfcf\">"), std::string::npos) << open;
    EXPECT_NE(open.find("<option selected>a&lt;b&gt;\n"), std::string::npos) << open;
    EXPECT_NE(open.find("<option>combined\n"), std::string::npos);
  }
  EXPECT_TRUE(is_login_page(as(VIEWER_TOKEN, "/?open")));
  // The administrator's open page leads back to the menu; the viewer's has no menu to go to.
  EXPECT_NE(body_of(as(ADMIN_TOKEN, "/?open")).find("?mainmenu\">Back to Administrative Menu</a>"),
            std::string::npos);
  EXPECT_EQ(body_of(as(ADMIN_TOKEN, "/?browse")).find("Back to Administrative Menu"),
            std::string::npos);
}

// "Remove Old Data" of the profile's page: without the data to remove set it
// says which option on which tab to set, and removes nothing; with it set the
// expiry runs (its progress shown, as installed) and the profile's page then
// shows what was removed as the last operation. A database whose fields are
// not all cross-referenced with the date sends the user to the tab of the
// cross-references.
TEST_F(AdminServer, RemoveOldDataSaysWhatItNeedsAndWhatItDid) {
  const std::string profile = server.info("Configs/combined");
  const std::string named = "\nconfig_name \"combined\"\n";
  const std::string expiry = "expire_database_data \"01/Jan/2000 00:00:00\"\n";
  auto expire = [&] {
    return as(ADMIN_TOKEN, "/",
              " --data-urlencode 'cgionly_configmenuoption=expiredatabase'"
              " --data-urlencode 'cgionly_scriptsubmit=true' --data-urlencode 'rfcf=combined'"
              " --data-urlencode 'cgionly_form_token=" + form_token() + "'");
  };
  write_whole_file(profile, read_whole_file(profile) + named + expiry);
  ASSERT_NO_FATAL_FAILURE(build_database());
  std::string unreferenced = expire();
  EXPECT_EQ(unreferenced.rfind("HTTP/1.1 409", 0), 0u) << unreferenced.substr(0, 300);
  EXPECT_NE(unreferenced.find("on the Database Xrefs tab"), std::string::npos)
      << unreferenced.substr(0, 4000);

  write_whole_file(profile,
                   read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined-expiring") + named);
  ASSERT_NO_FATAL_FAILURE(build_database());
  const std::string last = server.info("Databases/combined/lastoperation");
  const std::string built = read_whole_file(last);
  std::string refused = expire();
  EXPECT_EQ(refused.rfind("HTTP/1.1 409", 0), 0u) << refused.substr(0, 300);
  EXPECT_NE(refused.find("Set \"Expire database data\" on the Database Params tab"),
            std::string::npos)
      << refused.substr(0, 4000);
  EXPECT_EQ(read_whole_file(last), built);

  write_whole_file(profile, read_whole_file(profile) + expiry);
  std::string answer = expire();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 2000);
  EXPECT_TRUE(wait_for([&] { return read_whole_file(last).find("Removed data") != std::string::npos; },
                       60000))
      << read_whole_file(last);
  std::string page = body_of(as(ADMIN_TOKEN, "/?open+combined"));
  EXPECT_NE(page.find("Removed data before 01/Jan/2000 00:00:00."), std::string::npos)
      << page.substr(0, 4000);

}

// A named profile without a database folder of its own (as the wizards make
// them) has its database in the default folder: once that holds a built database, the
// profile's page offers the actions on it and shows the last operation, its
// date in bold and its text, which may name log files, as text.
TEST_F(AdminServer, ProfilePageFindsTheDatabaseInTheDefaultFolder) {
  std::string profile = read_whole_file(server.info("Configs/combined"));
  write_whole_file(server.info("Configs/combined"), profile + "\nconfig_name \"combined\"\n");
  std::string before = body_of(as(ADMIN_TOKEN, "/?open+combined"));
  EXPECT_NE(before.find("Build Database"), std::string::npos) << before;
  EXPECT_EQ(before.find("Rebuild Database"), std::string::npos) << before;
  std::filesystem::create_directories(server.info("Databases/combined"));
  write_whole_file(server.info("Databases/combined/config"), "");
  write_whole_file(server.info("Databases/combined/lastoperation"),
                   "<b>01/Sep/2024 10:00:00:</b> Built from <x>.log; 5 log entries added.");
  std::string after = body_of(as(ADMIN_TOKEN, "/?open+combined"));
  for (const char* action : {"Rebuild Database", "Update Database", "Generate HTML Files"})
    EXPECT_NE(after.find(action), std::string::npos) << action << after;
  EXPECT_NE(after.find("<pre><b>01/Sep/2024 10:00:00:</b> Built from &lt;x&gt;.log; 5 log entries "
                       "added.</pre>"),
            std::string::npos)
      << after;
}

// A log source whose folder is not there: Show Matches keeps the tab's rows
// and says no file matches, with the reason; the build it leads to answers
// 409 naming the folder and the reason, without offering a bug report; the
// Database Information page names them too. No message shows a parameter
// placeholder or another text's parameter.
TEST_F(AdminServer, ALogSourceFolderThatIsNotThereIsNamedNotReported) {
  server.stop();
  // The whole answer of a build at once: its status is the one checked.
  server.set_preference("use_progress_bar", "false");
  server.start();
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  const std::string folder = server.info("wrok") + "/";
  // A profile without a log source matches no file either.
  std::string none = as(ADMIN_TOKEN, "/?editoptions+combined",
                        " --data-urlencode 'ac=logsource' --data-urlencode 'cgionly_form_token=" +
                            token + "' --data-urlencode 'showmatches=1'");
  EXPECT_NE(none.find("No file matches this log source."), std::string::npos)
      << none.substr(0, 6000);
  EXPECT_NE(none.find("Click here to create a new log source"), std::string::npos)
      << none.substr(0, 6000);
  EXPECT_NE(none.find("</html>"), std::string::npos);
  std::string sources = as(ADMIN_TOKEN, "/?editoptions+combined",
                           " --data-urlencode 'ac=logsource' --data-urlencode 'cgionly_form_token=" +
                               token + "' --data-urlencode 'treevar_logsource_pathname_0=" +
                               folder + "*.log' --data-urlencode 'showmatches=1'");
  ASSERT_TRUE(sources.starts_with("HTTP/1.1 200")) << sources.substr(0, 3000);
  EXPECT_NE(sources.find("name=\"treevar_logsource_pathname_0\""), std::string::npos)
      << sources.substr(0, 6000);
  EXPECT_NE(sources.find("No file matches this log source."), std::string::npos)
      << sources.substr(0, 6000);
  EXPECT_NE(sources.find("Unable to read contents of directory " + folder +
                         ": No such file or directory"),
            std::string::npos)
      << sources.substr(0, 6000);
  EXPECT_NE(sources.find("</html>"), std::string::npos);

  // A choice of the profile's menu, as its form posts it.
  auto menu = [&](const char* choice) {
    return as(ADMIN_TOKEN, "/",
              " -H 'Origin: http://127.0.0.1:" + std::to_string(server.port) +
                  "' --data-urlencode 'cgionly_configmenuoption=" + choice +
                  "' --data-urlencode 'cgionly_scriptsubmit=true'"
                  " --data-urlencode 'rfcf=combined' --data-urlencode 'cgionly_form_token=" +
                  token + "'");
  };
  std::string build = menu("rebuilddb");
  EXPECT_TRUE(build.starts_with("HTTP/1.1 409 Conflict")) << build.substr(0, 3000);
  EXPECT_NE(build.find("Unable to read contents of directory " + folder +
                       ": No such file or directory"),
            std::string::npos)
      << build.substr(0, 4000);
  EXPECT_EQ(build.find("Report It"), std::string::npos) << build.substr(0, 4000);

  std::string info = menu("databaseinfo");
  EXPECT_NE(info.find("Unable to read contents of directory " + folder +
                      ": No such file or directory"),
            std::string::npos)
      << info.substr(0, 6000);
  for (const std::string& page : {none, sources, build, info}) {
    EXPECT_EQ(page.find("PARAM"), std::string::npos) << page.substr(0, 4000);
    EXPECT_EQ(page.find("\\.log$"), std::string::npos) << page.substr(0, 4000);
  }
}

// The editors some options have instead of a row: the fonts, a row per pie
// slice colour up to the slices drawn, the cross-reference matrix. Each
// posted value comes back as its own configuration line.
TEST_F(AdminServer, FontsSliceColoursAndTheMatrixAreEditedOnTheirTabs) {
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  std::string profile = server.info("Configs/combined");
  auto post = [&](const char* category, const std::string& fields) {
    return as(ADMIN_TOKEN, "/?editoptions+combined",
              std::string(" --data-urlencode 'ac=") + category +
                  "' --data-urlencode 'cgionly_form_token=" + token + "'" + fields);
  };

  std::string fonts = body_of(as(ADMIN_TOKEN, "/?editoptions+combined+statsfonts"));
  EXPECT_NE(fonts.find("name=\"sf-table_text_2_of_5\""), std::string::npos) << fonts.substr(0, 3000);
  post("statsfonts",
       " --data-urlencode 'sf-table_text_1_of_5=Times' --data-urlencode 'sf-table_text_2_of_5=5'"
       " --data-urlencode 'sf-table_text_3_of_5=false' --data-urlencode 'sf-table_text_3_of_5=true'"
       " --data-urlencode 'sf-table_text_4_of_5=false' --data-urlencode 'sf-table_text_5_of_5=ff0000'");
  EXPECT_TRUE(std::regex_search(read_whole_file(profile),
                                std::regex("statistics_font \"table_text\" \"Times\" 5 true "
                                           "false \"ff0000\"")))
      << read_whole_file(profile);

  std::string colours = body_of(as(ADMIN_TOKEN, "/?editoptions+combined+statscolors"));
  EXPECT_NE(colours.find("name=\"pcsc-1_1_of_3\""), std::string::npos) << colours.substr(0, 3000);
  EXPECT_NE(colours.find("Pie chart slice color 20"), std::string::npos);
  EXPECT_NE(colours.find("name=\"pcsc-20_3_of_3\""), std::string::npos);
  EXPECT_EQ(colours.find("name=\"pcsc-21_"), std::string::npos);
  post("statscolors",
       " --data-urlencode 'pcsc-2_1_of_3=1' --data-urlencode 'pcsc-2_2_of_3=2'"
       " --data-urlencode 'pcsc-2_3_of_3=3'");
  std::string saved = read_whole_file(profile);
  EXPECT_TRUE(std::regex_search(saved, std::regex("pie_chart_slice_color 2 1 2 3 ?\n")))
      << saved;
  EXPECT_TRUE(std::regex_search(saved, std::regex("pie_chart_slice_color 3 255 102 51 ?\n")));

  std::string matrix = body_of(as(ADMIN_TOKEN, "/?editoptions+combined+xrefs"));
  EXPECT_NE(matrix.find("<input type=checkbox name=xref"), std::string::npos) << matrix.substr(0, 3000);

  // The files a log source reads are listed on request, each escaped.
  std::filesystem::create_directories(server.info("logs"));
  write_whole_file(server.info("logs/a<1>.log"), "");
  write_whole_file(server.info("logs/b.log"), "");
  std::string sources = body_of(post(
      "logsource", " --data-urlencode 'treevar_logsource_pathname_0=" + server.info("logs") +
                       "/*.log' --data-urlencode 'showmatches=1'"));
  EXPECT_NE(sources.find("a&lt;1&gt;.log<br>"), std::string::npos) << sources.substr(0, 5000);
  EXPECT_NE(sources.find("b.log<br>"), std::string::npos);
  EXPECT_EQ(body_of(as(ADMIN_TOKEN, "/?editoptions+combined+logsource&showmatches=1"))
                .find("b.log<br>"),
            std::string::npos);
}

// The view editor: a view opened shows its report elements with their own
// buttons and options; duplicating one and renaming the copy is saved in the
// profile's views.
TEST_F(AdminServer, ViewEditorEditsTheReportElementsOfAView) {
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  std::string profile = server.info("Configs/combined");
  auto post = [&](const std::string& fields) {
    return body_of(as(ADMIN_TOKEN, "/?editoptions+combined",
                      " --data-urlencode 'ac=statsviews' --data-urlencode 'cgionly_form_token=" +
                          token + "'" + fields));
  };
  // A new view, opened: its element tree offers the create button.
  post(" --data-urlencode 'duplicate this view (0).x=1'");
  std::string page = post(" --data-urlencode 'expand this view (0).x=1'");
  EXPECT_NE(page.find("name=\"expand every subview (0)\""), std::string::npos) << page.substr(0, 4000);
  EXPECT_NE(page.find("name=\"duplicate this subview (0,0)\""), std::string::npos);
  page = post(" --data-urlencode 'duplicate this subview (0,0).x=1'");
  EXPECT_NE(page.find("name=\"delete this subview (0,0)\""), std::string::npos) << page.substr(0, 4000);
  page = post(" --data-urlencode 'expand this subview (0,0).x=1'");
  EXPECT_NE(page.find("name=\"treevar_view_type_0,0\""), std::string::npos) << page.substr(0, 4000);
  EXPECT_NE(page.find("name=\"treevar_view_sortBy_0,0\""), std::string::npos);
  EXPECT_NE(page.find("name=\"treevar_view_toggleviewelement_0,0\""), std::string::npos);
  EXPECT_NE(page.find("name=\"treevar_view_maxTableRows_0,0\""), std::string::npos);
  post(" --data-urlencode 'treevar_view_name_0,0=Copied <element>'");
  std::string saved = read_whole_file(profile);
  EXPECT_NE(saved.find("Copied <element>"), std::string::npos) << saved;
  page = post("");
  EXPECT_NE(page.find("value=\"Copied &lt;element&gt;\""), std::string::npos);
}

// A profile without views of its own reports with its default views: the
// views tab lists those, and an opened one shows its filter with the link to
// the editor of that stored filter, which opens on the default view. Opening
// a view is a change of the views: they are stored with it. A filter stored
// through the tab is then the view's, and its report shows it.
TEST_F(AdminServer, DefaultViewsGetTheirStoredFilterLinks) {
  std::string profile = server.info("Configs/combined");
  ASSERT_EQ(read_whole_file(profile).find("view_info"), std::string::npos);
  build_database();
  if (HasFatalFailure()) return;
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  auto post = [&](const std::string& fields) {
    return body_of(as(ADMIN_TOKEN, "/?editoptions+combined",
                      " --data-urlencode 'ac=statsviews' --data-urlencode 'cgionly_form_token=" +
                          token + "'" + fields));
  };

  std::string tab = body_of(as(ADMIN_TOKEN, "/?editoptions+combined+statsviews"));
  EXPECT_NE(tab.find("name=\"delete this view (5)\""), std::string::npos) << tab.substr(0, 4000);
  EXPECT_EQ(read_whole_file(profile).find("view_info"), std::string::npos);
  tab = post(" --data-urlencode 'expand this view (0).x=1'");
  EXPECT_NE(read_whole_file(profile).find("view_info"), std::string::npos);
  std::smatch link;
  ASSERT_TRUE(std::regex_search(tab, link, std::regex("class=\"edit_stored_filter\" href=\"([^\"]+)\"")))
      << tab.substr(tab.find("class=\"tabs\""));
  std::string url = std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
  EXPECT_TRUE(std::regex_search(url, std::regex("\\+-1~[0-9a-f]+$"))) << url;
  std::string editor = body_of(as(ADMIN_TOKEN, "/" + url.substr(url.find('?'))));
  EXPECT_NE(editor.find("<title>Edit Filters</title>"), std::string::npos) << editor.substr(0, 3000);
  EXPECT_NE(editor.find("cgionly_inheritfilters"), std::string::npos) << editor.substr(0, 3000);

  EXPECT_EQ(body_of(as(ADMIN_TOKEN, "/?rfcf+combined+cm+vs+asv+0")).find("/blog/"), std::string::npos);
  post(" --data-urlencode 'treevar_view_filter_0=singlefilter:page:/blog/'");
  std::string saved = read_whole_file(profile);
  EXPECT_NE(saved.find("singlefilter:page:/blog/"), std::string::npos) << saved;
  std::string report = body_of(as(ADMIN_TOKEN, "/?rfcf+combined+cm+vs+asv+0"));
  EXPECT_NE(report.find("/blog/"), std::string::npos) << report.substr(0, 4000);
}

// The filters editor on a stored filter saves through the options page: a
// view someone else changed while the editor was open is not overwritten.
TEST_F(AdminServer, AStoredFilterOfAViewChangedMeanwhileIsRefused) {
  std::string profile = server.info("Configs/combined");
  build_database();
  if (HasFatalFailure()) return;
  std::string token = form_token();
  auto post = [&](const std::string& fields) {
    return as(ADMIN_TOKEN, "/?editoptions+combined",
              " --data-urlencode 'ac=statsviews' --data-urlencode 'cgionly_form_token=" + token +
                  "'" + fields);
  };
  // The editor of view 0's filter, opened from the tab; its
  // Apply Filters answers the form that stores the filter.
  auto store_form = [&] {
    std::string tab = body_of(post(" --data-urlencode 'expand this view (0).x=1'"));
    std::smatch link;
    if (!std::regex_search(tab, link, std::regex("class=\"edit_stored_filter\" href=\"([^\"]+)\"")))
      return std::string("no link");
    std::string url = std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
    std::string editor = "/" + url.substr(url.find('?'));
    std::string page = body_of(as(ADMIN_TOKEN, editor, " --data-urlencode 'applylimits=1'"));
    std::string fields;
    std::regex hidden("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden);
         it != std::sregex_iterator(); ++it)
      fields += " --data-urlencode '" + (*it)[1].str() + "=" + (*it)[2].str() + "'";
    return fields;
  };
  // The stored filter of view 0: the line after its name.
  auto view_filter = [&] {
    std::string saved = read_whole_file(profile);
    size_t line = saved.find("\nview_info\n");
    for (int i = 0; i < 3 && line != std::string::npos; i++) line = saved.find('\n', line + 1);
    if (line == std::string::npos) return std::string("<none>");
    return saved.substr(line + 1, saved.find('\n', line + 1) - line - 1);
  };
  std::string fields = store_form();
  ASSERT_NE(fields.find("cgionly_shown_view"), std::string::npos) << fields;
  const std::string shown_filter = view_filter();
  // Someone renames the view while the editor is open (a change of case:
  // the view is the one the profile mails, whose name stays).
  post(" --data-urlencode 'treevar_view_name_0=OVERVIEW'");
  std::string refused = post(fields);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 409")) << refused.substr(0, 300);
  EXPECT_NE(read_whole_file(profile).find("OVERVIEW"), std::string::npos);
  EXPECT_EQ(view_filter(), shown_filter);
  // Opened again, the editor stores the filter.
  std::string stored = post(store_form());
  EXPECT_TRUE(stored.starts_with("HTTP/1.1 200")) << stored.substr(0, 300);
  EXPECT_NE(view_filter(), shown_filter) << read_whole_file(profile);
  EXPECT_NE(read_whole_file(profile).find("OVERVIEW"), std::string::npos);
}

// The log-field list keeps the rules of its section on the page: a field made
// from the others shows its name without any button, and the delete of a
// field a database field uses is refused with the reason, the file unchanged.
TEST_F(AdminServer, TheLogFieldListRefusesWhatItsRulesForbid) {
  std::string profile = server.info("Configs/combined");
  std::string token = form_token();
  ASSERT_EQ(token.size(), 32u);
  std::string tab = body_of(as(ADMIN_TOKEN, "/?editoptions+combined+logfield"));
  ASSERT_NE(tab.find("name=\"delete this log field (5)\""), std::string::npos) << tab;
  size_t derived = tab.find("visitor id (derived)");
  ASSERT_NE(derived, std::string::npos) << tab;
  size_t row = tab.rfind("<tr>", derived);
  EXPECT_EQ(tab.substr(row, derived - row).find("this log field"), std::string::npos)
      << tab.substr(row, derived - row);

  std::string fields;
  std::regex hidden("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(tab.begin(), tab.end(), hidden); it != std::sregex_iterator();
       ++it)
    fields += " --data-urlencode '" + (*it)[1].str() + "=" + (*it)[2].str() + "'";
  const std::string before = read_whole_file(profile);
  std::string answer = as(ADMIN_TOKEN, "/?editoptions+combined",
                          fields + " --data-urlencode 'delete this log field (5).x=1'");
  // The administrator's own request is refused, not the server failing.
  EXPECT_EQ(answer.rfind("HTTP/1.1 409", 0), 0u) << answer.substr(0, 300);
  EXPECT_NE(answer.find("You cannot delete the page log field, because a database field is "
                        "using it."),
            std::string::npos)
      << answer.substr(0, 4000);
  EXPECT_EQ(read_whole_file(profile), before);

  // The database field a view of the profile shows stays too, and is
  // refused as such (the views tab saved gives the example its views).
  auto hidden_fields_of = [&](const std::string& tab_name) {
    std::string page = body_of(as(ADMIN_TOKEN, "/?editoptions+combined+" + tab_name));
    std::string posted;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden);
         it != std::sregex_iterator(); ++it)
      posted += " --data-urlencode '" + (*it)[1].str() + "=" + (*it)[2].str() + "'";
    return posted;
  };
  ASSERT_EQ(as(ADMIN_TOKEN, "/?editoptions+combined", hidden_fields_of("statsviews"))
                .rfind("HTTP/1.1 200", 0),
            0u);
  const std::string with_views = read_whole_file(profile);
  std::string kept = as(ADMIN_TOKEN, "/?editoptions+combined",
                        hidden_fields_of("database_fields") +
                            " --data-urlencode 'delete this database field (5).x=1'");
  EXPECT_EQ(kept.rfind("HTTP/1.1 409", 0), 0u) << kept.substr(0, 300);
  EXPECT_NE(kept.find("You cannot delete the \"page\" database field"), std::string::npos)
      << kept.substr(0, 4000);
  EXPECT_EQ(read_whole_file(profile), with_views);
}

TEST_F(AdminServer, StoredPasswordsNeverReachThePageAndEmptyKeepsThem) {
  std::string profile = server.info("Configs/combined");
  write_whole_file(profile, read_whole_file(profile) +
                                "\nconfig_view_statistics_password \"hunter2-secret\"\n");
  std::string page = as(ADMIN_TOKEN, "/?editoptions+combined+security");
  EXPECT_NE(page.find("name=\"cvsp\""), std::string::npos) << page.substr(0, 3000);
  EXPECT_EQ(page.find("hunter2-secret"), std::string::npos);
  std::string token = form_token();
  auto post = [&](const std::string& fields) {
    return as(ADMIN_TOKEN, "/?editoptions+combined",
              " --data-urlencode 'ac=security' --data-urlencode 'cgionly_form_token=" + token + "'" +
                  fields);
  };
  post(" --data-urlencode 'cvsp='");
  EXPECT_NE(read_whole_file(profile).find("hunter2-secret"), std::string::npos);
  post(" --data-urlencode 'cvsp=' --data-urlencode 'cgionly_clearsecret_option_cvsp=t'");
  EXPECT_EQ(read_whole_file(profile).find("hunter2-secret"), std::string::npos);
  post(" --data-urlencode 'cvsp=new \"one\"'");
  // One token of configuration text: the quotes as %22, the whole in quotes.
  EXPECT_NE(read_whole_file(profile).find("\"new %22one%22\""), std::string::npos)
      << read_whole_file(profile);
}

TEST_F(AdminServer, ProfileNamesOutsideConfigsAreRefused) {
  std::string before = state();
  for (const char* name : {"..%2FDefaultConfig", "%2Fetc%2Fpasswd", ".hidden", "a%0Ab", "..",
                           "a%5Cb"}) {
    SCOPED_TRACE(name);
    std::string answer = as(ADMIN_TOKEN, std::string("/?editoptions+") + name);
    EXPECT_EQ(answer.find("name=\"optionsForm\""), std::string::npos) << answer.substr(0, 1500);
  }
  EXPECT_EQ(state(), before);
}

}  // namespace
