#include "access/setup_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brindle_server.h"
#include "core/md5.h"

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A fresh installation keeps a setup token, prints it where the server was
// started, and asks for it on the first-run page; a request without it or with
// a wrong one chooses no password.
TEST(SetupToken, FirstRunPasswordNeedsTheTokenFromTheIpcFolder) {
  ServerUnderTest server;
  server.start();
  std::string token = trimmed(read_whole_file(server.info("IPC/SetupToken")));
  ASSERT_EQ(token.size(), 32u);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(server.info("IPC/SetupToken")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(read_whole_file(server.folder.file("output.txt")).find(token), std::string::npos);

  std::string page = server.curl("/");
  EXPECT_NE(page.find("name=\"setup_token\""), std::string::npos) << page;
  EXPECT_NE(page.find("SetupToken"), std::string::npos) << page;
  EXPECT_EQ(page.find(token), std::string::npos) << "the page must not give the token away";

  struct Refused {
    const char* label;
    std::string token;
  };
  const Refused refused[] = {{"no token", ""},
                             {"a wrong token", std::string(32, 'a')},
                             {"the token's first half", token.substr(0, 16)}};
  for (const Refused& r : refused) {
    std::string answer = post_form(server, {{"i", "choosepassword"},
                                            {"ip", "choosepassword"},
                                            {"setup_token", r.token},
                                            {"password1", "pw"},
                                            {"password2", "pw"},
                                            {"finish", "Admin Menu"}});
    EXPECT_NE(answer.find("name=\"password1\""), std::string::npos) << r.label << answer;
    if (!r.token.empty()) {
      EXPECT_NE(answer.find("setup token you gave is not correct"), std::string::npos) << r.label;
    }
    EXPECT_FALSE(fs::exists(server.info("AdminPassword"))) << r.label;
  }

  post_form(server, {{"i", "choosepassword"},
                     {"ip", "choosepassword"},
                     {"setup_token", token},
                     {"password1", "pw"},
                     {"password2", "pw"},
                     {"finish", "Admin Menu"}});
  EXPECT_EQ(read_whole_file(server.info("AdminPassword")),
            std::string(md5_hex_of_string(sstring("pw")).c_str()));
  EXPECT_FALSE(fs::exists(server.info("IPC/SetupToken")));
  // The token was good once: a second choice with it is no first run.
  post_form(server, {{"i", "choosepassword"},
                     {"ip", "choosepassword"},
                     {"setup_token", token},
                     {"password1", "other"},
                     {"password2", "other"}});
  EXPECT_EQ(read_whole_file(server.info("AdminPassword")),
            std::string(md5_hex_of_string(sstring("pw")).c_str()));
}

// Two passwords that differ choose none, even with the token.
TEST(SetupToken, DifferentPasswordsChooseNone) {
  ServerUnderTest server;
  server.start();
  std::string token = trimmed(read_whole_file(server.info("IPC/SetupToken")));
  std::string answer = post_form(server, {{"i", "choosepassword"},
                                          {"ip", "choosepassword"},
                                          {"setup_token", token},
                                          {"password1", "pw"},
                                          {"password2", "wp"}});
  EXPECT_FALSE(std::filesystem::exists(server.info("AdminPassword"))) << answer;
  EXPECT_TRUE(std::filesystem::exists(server.info("IPC/SetupToken")));
}

}  // namespace
