// The administrative pages through the real server on 127.0.0.1: every
// administrative page refuses a browser without a login, with a viewer's
// login or with a forged token; every form that changes a profile is refused
// without the administrator's login and its anti-forgery token, and then no
// file of Configs or the preferences changes; with both, exactly the posted
// change is saved. The main menu lists the profiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brindle_server.h"
#include "core/md5.h"
#include "engine/page_table.h"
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

bool is_login_page(const std::string& answer) {
  return answer.find("cgionly_authentication_password") != std::string::npos;
}

// The query of row with the example profile where it names one.
std::string query_of(const PageRow& row) {
  std::string query = "/";
  if (*row.first_word) query += std::string("?") + row.first_word;
  const char* more[] = {"combined", "loginfo"};
  for (int words = *row.first_word ? 2 : 1, k = 0; words < row.min_words; words++, k++)
    query += std::string("+") + more[k];
  return query;
}

TEST_F(AdminServer, EveryAdministrativePageRefusesOtherRequesters) {
  int walked = 0;
  for (const PageRow& row : page_rows()) {
    if (row.access != PageAccess::Administrator) continue;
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
