#include "admin/server_folder_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "brindle_run.h"
#include "brindle_server.h"
#include "core/md5.h"

namespace {

// A CGI installation (the program run by a web server) whose administrator
// password is "pw" and whose statistics server folder is not chosen yet.
class CgiInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    run_brindle(folder.path(), {"-ho", "cm"});
    write_whole_file(info("AdminPassword"), md5_hex_of_string(sstring("pw")).c_str());
  }

  std::string info(const std::string& name) { return folder.file("LogAnalysisInfo/" + name); }

  // The page a POST of fields gets from a CGI run, with the web server's
  // further variables.
  std::string post(const std::vector<std::pair<std::string, std::string>>& fields,
                   const std::vector<std::string>& server_variables = {}) {
    std::string body = form_body(fields);
    write_whole_file(folder.file("post.txt"), body);
    std::vector<std::string> environment = {"REQUEST_METHOD=POST", "QUERY_STRING=",
                                            "REMOTE_ADDR=10.1.2.3", "HTTP_HOST=www.example.test",
                                            "CONTENT_TYPE=application/x-www-form-urlencoded",
                                            "CONTENT_LENGTH=" + std::to_string(body.size())};
    environment.insert(environment.end(), server_variables.begin(), server_variables.end());
    BrindleRun run = run_brindle(folder.path(), {}, 60, environment, folder.file("post.txt"));
    return run.output;
  }

  // The value of option name in the preferences file, "" when the file has
  // no line for it, "<absent>" when there is none.
  std::string preference(const std::string& name) {
    std::string text = read_whole_file(info("DefaultConfig"));
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("(^|\n)[ \t]*" + name + "[ \t]+([^\n]*)")))
      return "<absent>";
    std::string value = match[2];
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }

  ScratchDir folder;
};

TEST_F(CgiInstallation, AsksTheAdministratorForTheServerFolder) {
  // The fields start with examples of what they take: a folder named for
  // the program below the web server's document root (one that holds not
  // the program), else below Debian's when this machine has it, else none;
  // and its URL on the host the request came to, by the request's scheme.
  const std::string root = folder.file("htdocs"), cgi = folder.file("cgi");
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(cgi);
  write_whole_file(cgi + "/brindle", "");  // where the web server says the program is
  const std::string script = "SCRIPT_FILENAME=" + cgi + "/brindle";
  const std::string debian = std::filesystem::is_directory("/var/www/html") ? "/var/www/html/" : "";
  const struct {
    std::vector<std::string> server_variables;
    std::string folder_before_name;  // "": the folder field is empty
    std::string scheme;
  } cases[] = {
      {{"DOCUMENT_ROOT=" + root, script}, root + "/", "http"},
      {{"DOCUMENT_ROOT=" + root, script, "HTTPS=on"}, root + "/", "https"},
      {{"DOCUMENT_ROOT=" + cgi, script}, debian, "http"},  // the program's own folder
      {{}, debian, "http"},
  };
  for (const auto& c : cases) {
    std::string page = post({{"cgionly_authentication_password", "pw"}}, c.server_variables);
    SCOPED_TRACE(c.folder_before_name + " " + c.scheme);
    EXPECT_NE(page.find("name=\"browsefor_ssd\""), std::string::npos) << page;
    std::smatch example;
    ASSERT_TRUE(std::regex_search(page, example,
                                  std::regex("name=\"ssd\" size=\"60\" value=\"([^\"]*)\"[^]*"
                                             "name=\"ssu\" size=\"60\" value=\"([^\"]*)\"")))
        << page;
    std::string offered = example[1], url = example[2];
    std::smatch name;
    ASSERT_TRUE(std::regex_match(url, name, std::regex(c.scheme + "://www\\.example\\.test/([a-z]+)/")))
        << url;
    EXPECT_EQ(offered, c.folder_before_name.empty() ? "" : c.folder_before_name + name[1].str());
  }
  // Anyone else goes on to what the request asked for.
  std::string other = post({{"a", "1"}});
  EXPECT_EQ(other.find("name=\"ssd\""), std::string::npos) << other;
}

// The folder is chosen only after the login: a visitor of the start page
// gets the login page, never the page that chooses the server folder.
TEST_F(CgiInstallation, TheLoginComesBeforeTheServerFolderPage) {
  for (const char* query : {"", "mainmenu"}) {
    SCOPED_TRACE(query);
    BrindleRun run = run_brindle(folder.path(), {}, 60,
                                 {std::string("QUERY_STRING=") + query, "REMOTE_ADDR=10.1.2.3"});
    EXPECT_NE(run.output.find("name=cgionly_authentication_password"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("name=\"ssd\""), std::string::npos) << run.output;
  }
}

// A posted folder or URL that carries the text of another option stays one
// value: the preferences gain no authentication command (a command the engine
// would run).
TEST_F(CgiInstallation, APostedServerFolderCannotSetOtherOptions) {
  // A folder of that name exists: it takes the test picture, and is stored.
  const std::string folder_value = folder.file("htdocs/x\" acl \"/bin/touch /tmp/owned");
  std::filesystem::create_directories(folder_value);
  const std::string url_value = "http://example.com/\" authentication_command_line \"/bin/sh";
  std::string page = post({{"cgionly_authentication_password", "pw"},
                           {"i", "chooseserverdir"},
                           {"ip", "sd"},
                           {"ssd", folder_value},
                           {"ssu", url_value},
                           {"next", "Next"}});
  EXPECT_EQ(preference("acl"), "<absent>");
  EXPECT_EQ(preference("authentication_command_line"), "\"\"") << read_whole_file(info("DefaultConfig"));
  std::string stored = preference("statistics_server_directory");
  EXPECT_NE(stored.find("acl"), std::string::npos) << stored;
  EXPECT_EQ(stored.front(), '"');
  EXPECT_NE(page.find("x\" acl \"/bin/touch"), std::string::npos) << page;  // the check page names it
}

// Without the administrator's login nothing is stored.
TEST_F(CgiInstallation, OnlyTheAdministratorStoresTheServerFolder) {
  std::string before = read_whole_file(info("DefaultConfig"));
  std::string page = post({{"i", "chooseserverdir"}, {"ip", "sd"}, {"ssd", "/srv/www/"},
                           {"ssu", "http://example.com/"}, {"next", "Next"}});
  EXPECT_NE(page.find("name=cgionly_authentication_password"), std::string::npos) << page;
  EXPECT_EQ(read_whole_file(info("DefaultConfig")), before);
}

// The page after the folder is chosen shows a test picture written into the
// folder and named by the folder's URL, so the browser proves that the web
// server serves it; a folder that cannot take the picture is not stored, and
// the page that asks for it comes again, saying why.
TEST_F(CgiInstallation, TheServerFolderCheckShowsAPictureWrittenThere) {
  const std::string served = folder.file("htdocs/stats");
  std::filesystem::create_directories(served);
  std::string page = post({{"cgionly_authentication_password", "pw"}, {"i", "chooseserverdir"},
                           {"ip", "sd"}, {"ssd", served}, {"ssu", "http://example.com/stats"},
                           {"next", "Next"}});
  EXPECT_NE(page.find("src=\"http://example.com/stats/SharedImages/title.gif\""), std::string::npos)
      << page;
  std::string picture = read_whole_file(served + "/SharedImages/title.gif");
  EXPECT_EQ(picture.substr(0, 3), "GIF");

  write_whole_file(folder.file("htdocs/file"), "a file, not a folder");
  std::string stored = preference("statistics_server_directory");
  page = post({{"cgionly_authentication_password", "pw"}, {"i", "chooseserverdir"}, {"ip", "sd"},
               {"ssd", folder.file("htdocs/file")}, {"ssu", "http://example.com/file"},
               {"next", "Next"}});
  EXPECT_NE(page.find("<font color=\"#ff0000\">"), std::string::npos) << page;
  EXPECT_NE(page.find("test picture"), std::string::npos) << page;
  EXPECT_EQ(page.find("title.gif\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"ip\" value=\"sd\""), std::string::npos) << page;
  EXPECT_NE(page.find("value=\"" + folder.file("htdocs/file") + "/\""), std::string::npos) << page;
  EXPECT_EQ(preference("statistics_server_directory"), stored);
}

}  // namespace
