#include "access/setup_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "brindle_server.h"
#include "core/md5.h"
#include "core/password_guesses.h"

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The first-run form posted with token and the password "pw" twice, Admin
// Menu pressed: the whole answer.
std::string choose_first_password(const ServerUnderTest& server, const std::string& token) {
  return post_form(server, {{"i", "choosepassword"},
                            {"ip", "choosepassword"},
                            {"setup_token", token},
                            {"password1", "pw"},
                            {"password2", "pw"},
                            {"finish", "Admin Menu"}});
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
    std::string answer = choose_first_password(server, r.token);
    EXPECT_NE(answer.find("name=\"password1\""), std::string::npos) << r.label << answer;
    if (!r.token.empty()) {
      EXPECT_NE(answer.find("setup token you gave is not correct"), std::string::npos) << r.label;
    }
    EXPECT_FALSE(fs::exists(server.info("AdminPassword"))) << r.label;
  }

  choose_first_password(server, token);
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

// Wrong tokens take guesses of their address as wrong passwords do. Beyond
// the limit a token is not compared at all: the right one chooses nothing and
// the page says when to come back (429). Once a guess is free again the right
// token chooses the password, and the page that follows is the menu of the
// administrator who chose it, not the refusal.
TEST(SetupToken, TokensBeyondTheGuessLimitAreNotCompared) {
  ServerUnderTest server;
  server.start();
  std::string token = trimmed(read_whole_file(server.info("IPC/SetupToken")));
  auto choose = [&](const std::string& given) { return choose_first_password(server, given); };
  auto refused = [](const std::string& answer) {
    return answer.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0) == 0;
  };
  auto retry_after = [](const std::string& answer) {
    std::smatch retry;
    return std::regex_search(answer, retry, std::regex("\r\nRetry-After: (\\d+)\r\n"))
               ? std::stoi(retry[1])
               : 0;
  };
  // On a busy machine a request may take longer than a refill: wrong tokens
  // go on until a refusal leaves the next guess seconds away.
  bool emptied = false;
  for (int i = 0; i < 3 * PASSWORD_GUESS_BURST && !emptied; i++) {
    std::string answer = choose(std::string(31, 'a') + char('a' + i % 6));
    emptied = refused(answer) && retry_after(answer) >= PASSWORD_GUESS_REFILL_SECONDS - 2;
  }
  ASSERT_TRUE(emptied) << "no wrong token was refused";
  std::string beyond = choose(token);
  EXPECT_TRUE(refused(beyond)) << beyond;
  EXPECT_NE(beyond.find("please try again in"), std::string::npos) << beyond;
  EXPECT_FALSE(std::filesystem::exists(server.info("AdminPassword"))) << beyond;
  EXPECT_TRUE(std::filesystem::exists(server.info("IPC/SetupToken")));

  // A refused request takes no guess: the bucket refills while they go on.
  std::string chosen;
  ASSERT_TRUE(wait_for([&] { return !refused(chosen = choose(token)); }, 120000)) << chosen;
  EXPECT_EQ(chosen.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << chosen;
  EXPECT_NE(chosen.find("<title>Administrative Menu</title>"), std::string::npos) << chosen;
  EXPECT_EQ(read_whole_file(server.info("AdminPassword")),
            std::string(md5_hex_of_string(sstring("pw")).c_str()));
  EXPECT_FALSE(std::filesystem::exists(server.info("IPC/SetupToken")));
}

// Once the password is chosen the first-run page is no more: a request that
// names its wizard is told so (404) and offered no password to choose; the
// administrator (from a trusted address) goes on to the menu.
TEST(SetupToken, TheFirstRunPageIsNoMoreOnceThePasswordIsChosen) {
  for (bool administrator : {false, true}) {
    SCOPED_TRACE(administrator ? "the administrator" : "a visitor");
    ServerUnderTest server;
    server.set_preference("server_hostname", "127.0.0.1");
    if (administrator) server.set_preference("trusted_hosts", "127.0.0.1");
    server.start();
    std::string token = trimmed(read_whole_file(server.info("IPC/SetupToken")));
    choose_first_password(server, token);
    ASSERT_TRUE(std::filesystem::exists(server.info("AdminPassword")));
    const std::string asks[] = {
        server.curl("/?i+choosepassword+ip+start"),
        post_form(server, {{"i", "choosepassword"}, {"ip", "start"}}),
        post_form(server, {{"i", "choosepassword"}, {"ip", "choosepassword"}}),
    };
    for (const std::string& answer : asks) {
      EXPECT_EQ(answer.find("name=\"password1\""), std::string::npos) << answer;
      if (administrator) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 2000);
        EXPECT_NE(answer.find("<title>Administrative Menu</title>"), std::string::npos) << answer;
      } else {
        EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer.substr(0, 2000);
        EXPECT_NE(answer.find("has been chosen already"), std::string::npos) << answer;
      }
    }
    EXPECT_EQ(read_whole_file(server.info("AdminPassword")),
              std::string(md5_hex_of_string(sstring("pw")).c_str()));
  }
}

}  // namespace
