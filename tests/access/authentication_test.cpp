// Authentication: the inner rules (trusted-host matching, login sessions, the
// external command, the password file, profile permission) on a unit of work
// of their own, and what a browser sees through the real brindle server on
// 127.0.0.1: the first-run page, the login and its session cookie, trusted
// hosts and the external command's answers.
#include "access/authentication_command.h"
#include "access/form_token.h"
#include "access/requester.h"
#include "access/trusted_hosts.h"
#include "admin/authentication_pages.h"
#include "admin/first_run_password.h"
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "core/string_ops.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/md5.h"
#include "core/pithreads.h"
#include "core/unix_socket.h"
#include "engine/default_options_run.h"
#include "core/login_sessions.h"
#include "core/password_guesses.h"
#include "core/thread_struct.h"
#include "access/setup_token.h"
#include "stdout_capture.h"
#include "web/progress_bar.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/web_request.h"

namespace fs = std::filesystem;

namespace {

std::string md5_of(const std::string& text) { return md5_hex_of_string(text.c_str()).c_str(); }

unsigned file_mode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0;
}

// A browser request's unit of work with default options, in a scratch
// LogAnalysisInfo; form fields and cookies as the request sent them.
class RequestRun : public DefaultOptionsRun {
 public:
  RequestRun() {
    response_record(&globals).browser_mode = 1;
    globals.program_name = "brindle";
    set_words({});
  }
  void field(const char* name, const std::string& value) {
    request_record(&globals).form_values[sstring(name)] = sstring(value.c_str());
  }
  void option(const std::string& text) {
    run_config_text(ctx(), sstring(text.c_str()), "test", CONFIG_MODE_INTERNAL);
    EXPECT_EQ(take_raised(ctx()), "") << text;
  }
  void admin_password(const std::string& password) {
    write_whole_file(path("AdminPassword"), md5_of(password));
  }
  // Runs step, capturing the page; returns the raised text ("" without error).
  template <typename Step>
  std::string run(Step step) {
    StdoutCapture capture;
    step();
    page = capture.finish();
    return take_raised(ctx());
  }
  std::string page;
};

const char* const EXIT = "No error -- exit";

// The address a web server in front names as its own (SERVER_ADDR and
// SERVER_PORT) while the object lives; null: none.
class CgiServer {
 public:
  CgiServer(const char* address, const char* port) {
    if (address) {
      setenv("SERVER_ADDR", address, 1);
      setenv("SERVER_PORT", port, 1);
    }
  }
  ~CgiServer() {
    unsetenv("SERVER_ADDR");
    unsetenv("SERVER_PORT");
  }
};

std::string script(const fs::path& path, const std::string& body) {
  write_whole_file(path.string(), "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

}  // namespace

TEST(TrustedHosts, MatchTheAddressExactlyOrByCidrNeverBySubstringOrName) {
  struct Case {
    const char* address;
    const char* entry;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.0/8", true},
      {"10.1.2.3", "10.1.2.0/24", true},
      {"10.1.3.3", "10.1.2.0/24", false},
      {"10.1.2.3", "10.1.2.3/32", true},
      {"10.1.2.3", "0.0.0.0/0", true},
      {"192.168.1.129", "192.168.1.128/25", true},
      {"192.168.1.127", "192.168.1.128/25", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"2001:db8::1", "2001:db8::/32", true},
      {"2001:db9::1", "2001:db8::/32", false},
      {"127.0.0.1", "::1", false},
      // What substring matching would have let through.
      {"127.0.0.10", "127.0.0.1", false},
      {"10.127.0.0", "127.0.0", false},
      {"127.0.0.1", "127.0.0", false},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.1", "", false},
      // Malformed entries trust nobody.
      {"127.0.0.1", "127.0.0.1/33", false},
      {"127.0.0.1", "127.0.0.1/", false},
      {"127.0.0.1", "127.0.0.1/x", false},
      {"127.0.0.1", "127.0.0.1/-1", false},
      {"local", "127.0.0.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(address_matches_trusted_entry(c.address, c.entry), c.trusted)
        << c.address << " in " << c.entry;
}

TEST(TrustedHosts, ListIsSplitAtBlanksAndTheCgiPeerIsRemoteAddr) {
  RequestRun run;
  run.option("th \"10.0.0.1  192.168.0.0/16\"");
  CgiServer server("192.0.2.10", "8080");
  request_record(&run.globals).host = "192.0.2.10:8080";
  struct Case {
    const char* remote_addr;
    int trusted;
  } cases[] = {{"192.168.7.7", 1}, {"10.0.0.1", 1}, {"10.0.0.2", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    if (c.remote_addr)
      setenv("REMOTE_ADDR", c.remote_addr, 1);
    else
      unsetenv("REMOTE_ADDR");
    run.globals.client_host = "192.168.7.7";  // REMOTE_HOST: a name the client may control
    EXPECT_EQ(is_trusted_host(run.ctx()), c.trusted) << (c.remote_addr ? c.remote_addr : "none");
  }
  unsetenv("REMOTE_ADDR");
}

// Under CGI the web server in front answers whatever Host it is sent: a name
// rebound to a trusted address (DNS rebinding) must not make its requests the
// administrator's. Only the server's own names carry the trust.
TEST(TrustedHosts, UnderCgiOnlyTheServersOwnNamesCarryTrust) {
  RequestRun run;
  run.option("th 10.0.0.1");
  run.option("sh stats.example.test");
  run.option("ash \"intranet, Stats2.example.test\"");
  setenv("REMOTE_ADDR", "10.0.0.1", 1);
  struct Case {
    const char* host;
    const char* server_address;
    int trusted;
  } cases[] = {
      {"stats.example.test", "192.0.2.10", 1},
      {"STATS.example.test:8080", "192.0.2.10", 1},
      {"stats2.example.test", "192.0.2.10", 1},
      {"intranet:8080", "192.0.2.10", 1},
      {"192.0.2.10:8080", "192.0.2.10", 1},
      {"192.0.2.10", "192.0.2.10", 1},
      {"[2001:db8::10]:8080", "2001:db8::10", 1},
      {"[2001:db8::10]:8080", "[2001:db8::10]", 1},  // lighttpd's form of SERVER_ADDR
      {"evil.example", "192.0.2.10", 0},
      {"evil.example:8080", "192.0.2.10", 0},
      {"stats.example.test.evil.example", "192.0.2.10", 0},
      {"192.0.2.11:8080", "192.0.2.10", 0},
      {"", "192.0.2.10", 0},
      {"stats.example.test", nullptr, 1},
      {"192.0.2.10", nullptr, 0},
  };
  for (const Case& c : cases) {
    CgiServer server(c.server_address, "8080");
    request_record(&run.globals).host = c.host;
    EXPECT_EQ(is_trusted_host(run.ctx()), c.trusted)
        << c.host << " at " << (c.server_address ? c.server_address : "none");
  }
  unsetenv("REMOTE_ADDR");
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(LoginSessions, TokenNamesAnOwnerOnlyRecordUntilItExpires) {
  RequestRun run;
  LoginSession session;
  session.user = "carol";
  session.profiles = {"Site A", "bad\nname"};
  time_t now = 1700000000;
  sstring token = create_login_session(run.ctx(), session, now);
  ASSERT_EQ(take_raised(run.ctx()), "");
  ASSERT_TRUE(is_session_token(token.c_str())) << token.c_str();
  std::string file = run.path("LoginSessions/" + md5_of(token.c_str()));
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(file_mode(run.path("LoginSessions")), 0700u);
  EXPECT_EQ(read_whole_file(file).find(token.c_str()), std::string::npos);

  LoginSession found;
  ASSERT_TRUE(find_login_session(run.ctx(), token.c_str(), now + 60, found));
  EXPECT_STREQ(found.user.c_str(), "carol");
  EXPECT_FALSE(found.administrator);
  ASSERT_EQ(found.profiles.size(), 1u);  // a name with a line break is never stored
  EXPECT_STREQ(found.profiles[0].c_str(), "Site A");

  for (const char* other : {"", "0123456789abcdef0123456789abcdef", "../../AdminPassword",
                            "0123456789ABCDEF0123456789ABCDEF"})
    EXPECT_FALSE(find_login_session(run.ctx(), other, now, found)) << other;
  EXPECT_NE(sstring(create_login_session(run.ctx(), session, now).c_str()), token);

  // Expired: refused and removed.
  EXPECT_FALSE(find_login_session(run.ctx(), token.c_str(), now + LOGIN_SESSION_SECONDS, found));
  EXPECT_FALSE(fs::exists(file));

  sstring second = create_login_session(run.ctx(), session, now);
  end_login_session(run.ctx(), second.c_str());
  EXPECT_FALSE(find_login_session(run.ctx(), second.c_str(), now, found));
}

TEST(AuthenticationCommand, PasswordOnStandardInputAndOnlyTheFirstLineRead) {
  ScratchDir dir;
  std::string program = script(dir.file("check"),
                               "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                               "read -r password\n"
                               "printf '%s' \"$password\" > \"$0.stdin\"\n"
                               "case \"$1\" in\n"
                               "  boss) echo '*ADMIN*' ;;\n"
                               "  carol) printf 'Site A\\r\\nSite B\\n' ;;\n"
                               "  long) head -c 20000 /dev/zero | tr '\\0' x ;;\n"
                               "  silent) ;;\n"
                               "  *) echo '*FAILED*' ;;\n"
                               "esac\n");
  RequestRun run;
  struct Case {
    const char* user;
    std::string answer;
  } cases[] = {
      {"boss", "*ADMIN*"},
      {"carol", "Site A"},
      {"mallory", "*FAILED*"},
      {"silent", ""},
      {"long", std::string(9999, 'x')},
      {"'; touch pwned; echo $HOME", "*FAILED*"},
  };
  for (const Case& c : cases) {
    sstring answer;
    EXPECT_TRUE(
        run_authentication_command(run.ctx(), program.c_str(), c.user, "s3cret $x;'", answer));
    EXPECT_EQ(answer.c_str(), c.answer) << c.user;
    EXPECT_EQ(read_whole_file(program + ".args"), std::string(c.user) + "\n") << c.user;
    EXPECT_EQ(read_whole_file(program + ".stdin"), "s3cret $x;'") << c.user;
  }
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
  // A name that looks like an option never reaches the command.
  fs::remove(program + ".args");
  for (const char* user : {"-x", "--help", "-"}) {
    sstring answer = "x";
    EXPECT_TRUE(run_authentication_command(run.ctx(), program.c_str(), user, "pw", answer));
    EXPECT_STREQ(answer.c_str(), "") << user;
  }
  EXPECT_FALSE(fs::exists(program + ".args"));
  // A program that cannot start gives no answer.
  sstring answer = "x";
  EXPECT_TRUE(run_authentication_command(run.ctx(), dir.file("missing").c_str(), "u", "p", answer));
  EXPECT_STREQ(answer.c_str(), "");
  EXPECT_EQ(take_raised(run.ctx()), "");
}

TEST(AdminPassword, FirstRunPageWritesTheDigestOwnerOnly) {
  const char* const TOKEN = "the setup token";  // replaced by the stored one
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> fields;
    const char* raised;
    bool written;
  } cases[] = {
      {"no fields: the page", {}, EXIT, false},
      {"passwords differ",
       {{"setup_token", TOKEN}, {"password1", "a"}, {"password2", "b"}},
       "{ERROR_PASSWORDS_DO_NOT_MATCH}",
       false},
      {"finished without one",
       {{"i", "choosepassword"}, {"finish", "Save"}},
       "{ERROR_NO_PASSWORD_CHOSEN}",
       false},
      {"chosen without the setup token: the page", {{"password1", "pw"}, {"password2", "pw"}},
       EXIT, false},
      {"chosen with a wrong setup token: the page",
       {{"setup_token", "0123456789abcdef0123456789abcdef"}, {"password1", "pw"},
        {"password2", "pw"}},
       EXIT, false},
      {"chosen", {{"setup_token", TOKEN}, {"password1", "pw"}, {"password2", "pw"}}, "", true},
  };
  for (const Case& c : cases) {
    RequestRun run;
    run.option("pfp 644");  // never more than owner read/write
    std::string token = ensure_setup_token(run.ctx()).c_str();
    for (auto [name, value] : c.fields) run.field(name, value == TOKEN ? token : value);
    EXPECT_EQ(run.run([&] { choose_password_page(run.ctx()); }), c.raised) << c.label;
    EXPECT_EQ(fs::exists(run.path("AdminPassword")), c.written) << c.label;
    EXPECT_NE(fs::exists(run.path("IPC/SetupToken")), c.written) << c.label;
    if (!c.written) continue;
    EXPECT_EQ(read_whole_file(run.path("AdminPassword")), md5_of("pw"));
    EXPECT_EQ(file_mode(run.path("AdminPassword")), 0600u);
    EXPECT_EQ(run.globals.admin_password_chosen, 1);
  }
  RequestRun page;
  page.run([&] { choose_password_page(page.ctx()); });
  EXPECT_NE(page.page.find("Choose the Administrator Password"), std::string::npos) << page.page;
  EXPECT_NE(page.page.find("name=\"password2\""), std::string::npos) << page.page;
  EXPECT_NE(page.page.find("name=\"setup_token\""), std::string::npos) << page.page;
}

TEST(AdminPassword, DigestFileIsUsedAsItIsAndOlderFilesAreConverted) {
  struct Case {
    const char* label;
    const char* file;  // AdminPassword or BrindlePassword
    std::string content;
    std::string digest;  // loaded and then in AdminPassword
  } cases[] = {
      {"digest", "AdminPassword", md5_of("pw"), md5_of("pw")},
      {"older form", "AdminPassword", "pw", md5_of("pw")},
      {"older name", "BrindlePassword", "secret", md5_of("secret")},
  };
  for (const Case& c : cases) {
    RequestRun run;
    write_whole_file(run.path(c.file), c.content);
    run.field("password1", "ignored once a password exists");
    EXPECT_EQ(run.run([&] { choose_password_page(run.ctx()); }), "") << c.label;
    EXPECT_STREQ(requester_record(run.ctx()).admin_password_digest.c_str(), c.digest.c_str()) << c.label;
    EXPECT_EQ(read_whole_file(run.path("AdminPassword")), c.digest) << c.label;
    EXPECT_FALSE(fs::exists(run.path("BrindlePassword"))) << c.label;
  }
}

// Who may use a profile: the canonical action and the profile's password
// decide, never a flag of the form.
TEST(ProfilePermission, ViewersViewOnlyAndUnlockProtectedProfilesWithoutACookiePassword) {
  struct Case {
    const char* label;
    const char* options;
    std::vector<std::pair<const char*, const char*>> fields;
    const char* raised;
    const char* page;  // text of the page shown
  } cases[] = {
      {"open profile", "cm vs cn Site", {}, "", ""},
      {"protected profile", "cm vs cn Site cvsp pw", {}, EXIT, "Password Required"},
      {"wrong password",
       "cm vs cn Site cvsp pw",
       {{"entered_config_password", "x"}},
       EXIT,
       "is not correct"},
      {"right password", "cm vs cn Site cvsp pw", {{"entered_config_password", "pw"}}, "", ""},
      {"administrator password",
       "cm vs cn Site cvsp pw",
       {{"entered_config_password", "admin"}},
       "",
       ""},
      {"not viewing", "cm ud cn Site", {{"cgionly_viewstats", "x"}}, EXIT, "Login"},
      {"no action", "cn Site", {{"cgionly_browse_submit", "x"}}, EXIT, "Login"},
  };
  for (const Case& c : cases) {
    RequestRun run;
    run.admin_password("admin");
    run.option(c.options);
    for (auto [name, value] : c.fields) run.field(name, value);
    choose_password_page(run.ctx());
    EXPECT_EQ(run.run([&] { authorize_request(run.ctx()); }), c.raised) << c.label;
    EXPECT_NE(run.page.find(c.page), std::string::npos) << c.label << "\n" << run.page;
    // No password, no digest ever in a header line.
    std::string headers = run.ctx()->extra_headers.c_str();
    EXPECT_EQ(headers.find("pw"), std::string::npos) << c.label << headers;
    EXPECT_EQ(headers.find(md5_of("admin")), std::string::npos) << c.label << headers;
  }

  RequestRun unlock;
  unlock.option("cm vs cn Site cvsp pw");
  unlock.field("entered_config_password", "pw");
  EXPECT_EQ(check_profile_permission(unlock.ctx(), "Site"), 1);
  std::string headers = unlock.ctx()->extra_headers.c_str();
  std::smatch token;
  ASSERT_TRUE(std::regex_search(headers, token,
                                std::regex("Set-Cookie: authpassword=([0-9a-f]{32}); path=/; "
                                           "HttpOnly; SameSite=Strict\r\n")))
      << headers;
  // The next request brings the token alone and may view the profile.
  thread_struct* next = unlock.ctx();
  request_record(&unlock.globals).form_values.clear();
  requester_record(next).authenticated = 0;
  requester_record(next).allowed_profiles.clear();
  requester_record(next).session_token = "";
  request_record(next).cookies[sstring("authpassword")] = sstring(token[1].str().c_str());
  EXPECT_EQ(check_profile_permission(next, "Site"), 1);
  EXPECT_EQ(check_profile_permission(next, "Other"), 0);  // unlocked one by one
  EXPECT_EQ(requester_record(next).admin_authenticated, 0);
}

TEST(ProfilePermission, ExternalUsersUseExactlyTheirProfile) {
  ScratchDir dir;
  std::string program = script(dir.file("check"), "echo 'Site A'\necho 'Site B'\n");
  RequestRun run;
  run.option("acl \"" + program + "\" cm ud");
  run.field("cgionly_authentication_username", "carol");
  run.field("cgionly_authentication_password", "pw");
  EXPECT_EQ(run.run([&] { authenticate_request(run.ctx()); }), "");
  EXPECT_EQ(requester_record(run.ctx()).admin_authenticated, 0);
  EXPECT_EQ(check_profile_permission(run.ctx(), "Site A"), 1);
  EXPECT_EQ(check_profile_permission(run.ctx(), "Site B"), 0);
  run.option("cn \"Site B\"");
  EXPECT_EQ(run.run([&] { authorize_request(run.ctx()); }), "{ERROR_NO_PROFILE_PERMISSION}");
}

// ---- Through the real server.

namespace {

struct Answer {
  std::string text;
  bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
  bool login_page() const { return has("name=cgionly_authentication_password"); }
  bool administrator() const { return has("<title>Administrative Menu</title>"); }
  // The value of the cookie the answer sets, "" when none.
  std::string cookie(const std::string& name) const {
    std::smatch found;
    std::regex line("\r\nSet-Cookie: " + name +
                    "=([^;\r]*); path=/; HttpOnly; SameSite=Strict\r\n");
    return std::regex_search(text, found, line) ? found[1].str() : "";
  }
};

Answer ask(const ServerUnderTest& server, const std::string& path,
           const std::string& options = "") {
  return {server.curl(path, "-i " + options)};
}

Answer post(const ServerUnderTest& server, const std::string& form,
            const std::string& options = "") {
  return ask(server, "/", "--data '" + form + "' " + options);
}

// Starts server with the administrator password password.
void start_with_password(ServerUnderTest& server, const char* password) {
  write_whole_file(server.info("AdminPassword"), md5_of(password));
  server.start();
}

std::string with_cookie(const std::string& token) {
  return "-H 'Cookie: authusername=default_admin; authpassword=" + token + "'";
}

}  // namespace

TEST(AuthenticationServer, FirstRunPasswordThenLoginWithASessionToken) {
  ServerUnderTest server;
  server.start();
  EXPECT_TRUE(ask(server, "/").has("name=\"password1\""));
  EXPECT_TRUE(ask(server, "/?view+x").has("name=\"password1\""));  // every request until it is set
  std::string setup = "&setup_token=" + read_whole_file(server.info("IPC/SetupToken")).substr(0, 32);

  Answer differ = post(server, "i=choosepassword&password1=one&password2=two&finish=Save" + setup);
  EXPECT_TRUE(differ.has("The two passwords you entered did not match each other")) << differ.text;
  EXPECT_FALSE(fs::exists(server.info("AdminPassword")));

  Answer chosen =
      post(server, "i=choosepassword&password1=s3cret&password2=s3cret&finish=Save" + setup);
  EXPECT_TRUE(chosen.administrator()) << chosen.text;
  EXPECT_EQ(read_whole_file(server.info("AdminPassword")), md5_of("s3cret"));
  EXPECT_EQ(file_mode(server.info("AdminPassword")), 0600u);
  EXPECT_EQ(chosen.cookie("authusername"), "default_admin") << chosen.text;
  std::string token = chosen.cookie("authpassword");
  ASSERT_EQ(token.size(), 32u) << chosen.text;
  EXPECT_NE(token, md5_of("s3cret"));

  EXPECT_TRUE(ask(server, "/", with_cookie(token)).administrator());
  EXPECT_TRUE(ask(server, "/").login_page());
  // The file's content is no credential, nor is a made-up token.
  EXPECT_TRUE(ask(server, "/", with_cookie(md5_of("s3cret"))).login_page());
  EXPECT_TRUE(ask(server, "/", with_cookie(std::string(32, '0'))).login_page());

  Answer wrong = post(server, "cgionly_authentication_password=guess");
  EXPECT_TRUE(wrong.login_page());
  EXPECT_TRUE(wrong.has("The user name or password you entered is not correct.")) << wrong.text;
  EXPECT_EQ(wrong.cookie("authpassword"), "");

  Answer login = post(server, "cgionly_authentication_password=s3cret");
  EXPECT_TRUE(login.administrator()) << login.text;
  std::string second = login.cookie("authpassword");
  EXPECT_EQ(second.size(), 32u);
  EXPECT_NE(second, token);
  EXPECT_TRUE(ask(server, "/", with_cookie(second)).administrator());

  // A link or an image of another page cannot end the session: only a form
  // of the login's own pages.
  EXPECT_TRUE(ask(server, "/?logout", with_cookie(second)).has("405 Method Not Allowed"));
  EXPECT_TRUE(ask(server, "/?logout", "--data x=1 " + with_cookie(second)).has("403 Forbidden"));
  EXPECT_TRUE(ask(server, "/", with_cookie(second)).administrator());
  // Logging out ends the session: the token is refused afterwards.
  Answer out = {post_from_own_page(server, "/?logout", {}, with_cookie(second))};
  // The login page says so, and its form goes to the start page, not to the
  // logout again.
  EXPECT_TRUE(out.login_page()) << out.text;
  EXPECT_TRUE(out.has("You have logged out.")) << out.text;
  EXPECT_FALSE(out.has("logout\"")) << out.text;
  EXPECT_TRUE(out.has("Set-Cookie: authpassword=; path=/; HttpOnly; SameSite=Strict; expires="))
      << out.text;
  EXPECT_TRUE(ask(server, "/", with_cookie(second)).login_page());
  EXPECT_TRUE(ask(server, "/", with_cookie(token)).administrator());
}

// With an address for after a logout in the preferences, the logout's answer
// sends the browser on there (with the expired cookies); without one it
// stays on the login page.
TEST(AuthenticationServer, LogoutGoesOnToThePreferencesLogoutAddress) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), md5_of("pw"));
  server.set_preference("server_hostname", "127.0.0.1");
  server.set_preference("logout_url", "http://127.0.0.1/bye?a=1&b=2");
  server.start();
  for (const char* address : {"http://127.0.0.1/bye?a=1&b=2", ""}) {
    SCOPED_TRACE(address);
    // The preferences are read for every request.
    server.set_preference("logout_url", address);
    std::string token = post(server, "cgionly_authentication_password=pw").cookie("authpassword");
    ASSERT_EQ(token.size(), 32u);
    Answer out = {post_from_own_page(server, "/?logout", {}, with_cookie(token))};
    EXPECT_TRUE(out.has("Set-Cookie: authpassword=; path=/; HttpOnly; SameSite=Strict; expires="))
        << out.text;
    EXPECT_EQ(out.has("\r\nRefresh: 0; URL=http://127.0.0.1/bye?a=1&b=2\r\n"), *address != 0)
        << out.text;
    EXPECT_EQ(out.has("Refresh:"), *address != 0) << out.text;
    EXPECT_TRUE(ask(server, "/", with_cookie(token)).login_page());
  }
}

TEST(AuthenticationServer, RememberedLoginIsATokenOfItsOwnThatLogsInUntilLogout) {
  ServerUnderTest server;
  start_with_password(server, "s3cret");
  Answer login = post(server, "cgionly_authentication_password=s3cret&cgionly_savepasswordcookie=true");
  EXPECT_TRUE(login.administrator()) << login.text;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(login.text, found,
                                std::regex("\r\nSet-Cookie: yarrowbysavedpassword=([0-9a-f]{32}); "
                                           "path=/; HttpOnly; SameSite=Strict; Max-Age=2592000\r\n")))
      << login.text;
  std::string remembered = found[1].str();
  EXPECT_NE(remembered, login.cookie("authpassword"));
  EXPECT_FALSE(login.has("s3cret"));
  EXPECT_NE(remembered, md5_of("s3cret"));

  // The remembered token alone logs in, after the browser's session cookie is gone.
  std::string cookie = "-H 'Cookie: yarrowbysavedpassword=" + remembered + "'";
  EXPECT_TRUE(ask(server, "/", cookie).administrator());
  EXPECT_TRUE(ask(server, "/", "-H 'Cookie: yarrowbysavedpassword=" + std::string(32, 'a') + "'")
                  .login_page());
  // Without the box ticked nothing is remembered.
  EXPECT_FALSE(post(server, "cgionly_authentication_password=s3cret").has("yarrowbysavedpassword"));
  // Logging out forgets it.
  EXPECT_NE(post_from_own_page(server, "/?logout", {}, cookie).find("Set-Cookie: yarrowbysavedpassword=;"),
            std::string::npos);
  EXPECT_TRUE(ask(server, "/", cookie).login_page());
}

// The login form names the administrator and posts "false" for an unticked
// "keep me logged in" box, ahead of the box: a login made without it forgets
// a login this browser had remembered, and the box shows it was remembered.
TEST(AuthenticationServer, LoginFormCarriesUserAndRememberChoice) {
  ServerUnderTest server;
  start_with_password(server, "s3cret");
  Answer page = ask(server, "/");
  ASSERT_TRUE(page.login_page()) << page.text;
  size_t hidden = page.text.find("<input type=hidden name=cgionly_savepasswordcookie value=false>");
  size_t box = page.text.find("<input type=checkbox name=cgionly_savepasswordcookie value=true");
  ASSERT_NE(hidden, std::string::npos) << page.text;
  EXPECT_LT(hidden, box) << page.text;
  EXPECT_TRUE(page.has("User name: Administrator")) << page.text;
  EXPECT_TRUE(page.has("<input type=hidden name=cgionly_authentication_username "
                       "value=\"default_admin\">")) << page.text;
  EXPECT_FALSE(page.has("id=remember checked")) << page.text;

  // A remembered login that no longer opens: the box is shown ticked, and a
  // login with it unticked forgets the old one.
  std::string stale = "-H 'Cookie: yarrowbysavedpassword=" + std::string(32, 'b') + "'";
  EXPECT_TRUE(ask(server, "/", stale).has("id=remember checked"));
  Answer login = post(server,
                      "cgionly_savepasswordcookie=false&cgionly_authentication_username="
                      "default_admin&cgionly_authentication_password=s3cret",
                      stale);
  EXPECT_TRUE(login.administrator()) << login.text;
  EXPECT_TRUE(login.has("Set-Cookie: yarrowbysavedpassword=;")) << login.text;
}

// With a login command, the user name field holds the name this browser
// logged in with last (escaped), when that login was remembered.
TEST(AuthenticationServer, LoginFormOffersTheRememberedUserName) {
  ServerUnderTest server;
  server.set_preference("authentication_command_line",
                        script(server.folder.file("check"), "echo '*FAILED*'\n"));
  server.start();
  Answer page = ask(server, "/", "-H 'Cookie: yarrowbysavedusername=ann<b>'");
  ASSERT_TRUE(page.login_page()) << page.text;
  EXPECT_TRUE(page.has("name=cgionly_authentication_username value=\"ann&lt;b&gt;\">"))
      << page.text;
  EXPECT_FALSE(page.has("value=\"default_admin\"")) << page.text;
}

TEST(AuthenticationServer, ALinkedSessionFolderIsNeverFollowedByALogin) {
  ServerUnderTest server;
  ScratchDir outside;
  // Not a session record: the expiry of the old store deleted it at every login.
  write_whole_file(outside.file("precious"), "keep me");
  fs::create_directory_symlink(outside.path(), server.info("LoginSessions"));
  server.start();
  std::string setup = "&setup_token=" + read_whole_file(server.info("IPC/SetupToken")).substr(0, 32);
  Answer chosen =
      post(server, "i=choosepassword&password1=s3cret&password2=s3cret&finish=Save" + setup);
  EXPECT_EQ(chosen.cookie("authpassword"), "") << chosen.text;
  Answer login = post(server, "cgionly_authentication_password=s3cret");
  EXPECT_EQ(login.cookie("authpassword"), "") << login.text;
  EXPECT_EQ(read_whole_file(outside.file("precious")), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  // The server still answers.
  EXPECT_TRUE(ask(server, "/").login_page());
}

TEST(AuthenticationServer, TrustedHostsByExactAddressOrCidr) {
  struct Case {
    const char* trusted_hosts;
    bool administrator;
  } cases[] = {
      {"127.0.0.1", true},   {"10.0.0.1 127.0.0.0/8", true}, {"127.0.0", false},
      {"127.0.0.10", false}, {"localhost", false},           {"", false},
  };
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), md5_of("pw"));
  server.set_preference("server_hostname", "127.0.0.1");
  server.start();
  for (const Case& c : cases) {
    // The preferences are read for every request.
    server.set_preference("trusted_hosts", c.trusted_hosts);
    Answer answer = ask(server, "/");
    EXPECT_EQ(answer.administrator(), c.administrator) << c.trusted_hosts << "\n" << answer.text;
    EXPECT_EQ(answer.login_page(), !c.administrator) << c.trusted_hosts;
    EXPECT_EQ(answer.cookie("authpassword"), "") << c.trusted_hosts;
  }
}

TEST(AuthenticationServer, ExternalCommandAnswersAdminFailedOrAProfile) {
  ServerUnderTest server;
  std::string program = script(server.folder.file("check"),
                               "read -r password\n"
                               "printf '%s %s\\n' \"$*\" \"$password\" >> \"$0.log\"\n"
                               "case \"$1:$password\" in\n"
                               "  boss:pw) echo '*ADMIN*' ;;\n"
                               "  carol:pw) echo 'Site A'; echo '*ADMIN*' ;;\n"
                               "  *) echo '*FAILED*' ;;\n"
                               "esac\n");
  server.set_preference("authentication_command_line", program);
  server.start();
  Answer none = ask(server, "/");
  EXPECT_TRUE(none.login_page());
  EXPECT_TRUE(none.has("name=cgionly_authentication_username")) << none.text;

  auto login = [&](const char* user, const char* password) {
    return post(server, std::string("cgionly_authentication_username=") + user +
                            "&cgionly_authentication_password=" + password);
  };
  Answer failed = login("mallory", "pw");
  EXPECT_TRUE(failed.has("is not correct")) << failed.text;
  EXPECT_EQ(failed.cookie("authpassword"), "");

  Answer boss = login("boss", "pw");
  EXPECT_TRUE(boss.administrator()) << boss.text;
  EXPECT_EQ(boss.cookie("authusername"), "boss");
  EXPECT_TRUE(ask(server, "/", with_cookie(boss.cookie("authpassword"))).administrator());

  // Only the first line counts: a profile user, no administrator, whose start
  // page and main menu are the profile chooser with its log-out.
  Answer carol = login("carol", "pw");
  EXPECT_FALSE(carol.login_page()) << carol.text;
  EXPECT_FALSE(carol.administrator()) << carol.text;
  EXPECT_TRUE(carol.has("Choose the Reports to View") && carol.has("Log Out")) << carol.text;
  std::string token = carol.cookie("authpassword");
  ASSERT_EQ(token.size(), 32u) << carol.text;
  for (const char* page : {"/", "/?mainmenu"}) {
    Answer again = ask(server, page, with_cookie(token));
    EXPECT_FALSE(again.login_page() || again.administrator()) << page << again.text;
    EXPECT_TRUE(again.has("Choose the Reports to View") && again.has("Log Out")) << again.text;
  }
  // A login typed while carol's session is still sent is the new user's.
  Answer replaced = post(server, "cgionly_authentication_username=boss&"
                                 "cgionly_authentication_password=pw", with_cookie(token));
  EXPECT_TRUE(replaced.administrator()) << replaced.text;
  EXPECT_EQ(replaced.cookie("authusername"), "boss");
  std::string record = read_whole_file(server.info("LoginSessions/" + md5_of(token)));
  EXPECT_EQ(record.find("administrator 0\nprofile Site A\n"), record.size() - 31) << record;
  EXPECT_EQ(record.find("pw"), std::string::npos) << record;

  // The command saw each user as its argument and each password on its input.
  EXPECT_EQ(read_whole_file(program + ".log"), "mallory pw\nboss pw\ncarol pw\nboss pw\n");
}

// Wrong passwords from one address are limited: after a burst, the login page
// says when to come back (429 with Retry-After) and checks no password at all.
TEST(AuthenticationServer, PasswordGuessesAreLimitedPerAddress) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), md5_of("pw"));
  server.set_preference("server_hostname", "127.0.0.1");
  server.start();
  // A right password costs no guess.
  EXPECT_TRUE(post(server, "cgionly_authentication_password=pw").administrator());
  for (int i = 0; i < PASSWORD_GUESS_BURST; i++) {
    Answer wrong = post(server, "cgionly_authentication_password=guess" + std::to_string(i));
    EXPECT_EQ(wrong.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << "\n" << wrong.text;
    EXPECT_TRUE(wrong.has("is not correct")) << i;
  }
  auto refused_answer = [](const Answer& answer) {
    return answer.text.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0) == 0;
  };
  auto retry_after = [](const Answer& answer) {
    std::smatch retry;
    return std::regex_search(answer.text, retry, std::regex("\r\nRetry-After: (\\d+)\r\n"))
               ? std::stoi(retry[1])
               : 0;
  };
  // On a busy machine a request may take longer than a refill, which gives a
  // guess back: wrong guesses go on until a refusal leaves the next guess
  // seconds away, so that the request checked next meets an empty bucket.
  int more = 0;
  auto empty_the_bucket = [&] {
    for (int i = 0; i < 3 * PASSWORD_GUESS_BURST; i++) {
      Answer answer = post(server, "cgionly_authentication_password=more" + std::to_string(more++));
      if (refused_answer(answer) && retry_after(answer) >= PASSWORD_GUESS_REFILL_SECONDS - 2) return;
    }
    ADD_FAILURE() << "no refusal left the next guess seconds away";
  };
  for (const char* password : {"guess", "pw"}) {
    empty_the_bucket();
    Answer refused = post(server, std::string("cgionly_authentication_password=") + password);
    EXPECT_TRUE(refused_answer(refused)) << refused.text;
    std::smatch retry;
    ASSERT_TRUE(std::regex_search(refused.text, retry, std::regex("\r\nRetry-After: (\\d+)\r\n")))
        << refused.text;
    int seconds = std::stoi(retry[1]);
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, PASSWORD_GUESS_REFILL_SECONDS);
    EXPECT_TRUE(refused.has("please try again in " + retry[1].str() + " seconds")) << refused.text;
    EXPECT_TRUE(refused.login_page()) << refused.text;
    EXPECT_FALSE(refused.administrator());
    EXPECT_EQ(refused.cookie("authpassword"), "");
  }
  // A login session needs no password: it still works.
  EXPECT_TRUE(server.curl("/a.gif").rfind("HTTP/1.1 200 OK", 0) == 0);
}

// One address's guesses are counted together by the server and every CGI run
// of the installation: guesses used up through the server refuse a CGI run
// (even with the right password), and guesses used up by CGI runs refuse the
// server. Each side goes on until a refusal leaves the next guess seconds
// away, so that the other side's request meets an empty bucket.
TEST(AuthenticationServer, CgiRunsAndTheServerCountOneAddressesGuessesTogether) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), md5_of("pw"));
  server.set_preference("server_hostname", "127.0.0.1");
  server.start();
  auto retry_after = [](const std::string& text) {
    std::smatch retry;
    return std::regex_search(text, retry, std::regex("\r?\nRetry-After: (\\d+)\r?\n"))
               ? std::stoi(retry[1])
               : 0;
  };
  auto cgi_login = [&](const std::string& address, const std::string& password) {
    std::string body = server.folder.file("login-form.txt");
    write_whole_file(body, "cgionly_authentication_password=" + password);
    return run_brindle(server.folder.path(), {}, 120,
                       {"REQUEST_METHOD=POST", "HTTP_HOST=localhost", "REMOTE_ADDR=" + address,
                        "SCRIPT_NAME=/brindle", "QUERY_STRING=",
                        "CONTENT_TYPE=application/x-www-form-urlencoded",
                        "CONTENT_LENGTH=" + std::to_string(read_whole_file(body).size())},
                       body)
        .output;
  };
  const int seconds_away = PASSWORD_GUESS_REFILL_SECONDS - 2;

  // Used up through the server, from 127.0.0.1.
  bool emptied = false;
  for (int i = 0; i < 3 * PASSWORD_GUESS_BURST && !emptied; i++) {
    Answer answer = post(server, "cgionly_authentication_password=wrong" + std::to_string(i));
    emptied = answer.text.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0) == 0 &&
              retry_after(answer.text) >= seconds_away;
  }
  ASSERT_TRUE(emptied) << "the server never refused a guess";
  std::string refused = cgi_login("127.0.0.1", "pw");
  EXPECT_NE(refused.find("Status: 429 Too Many Requests"), std::string::npos) << refused;
  EXPECT_GE(retry_after(refused), 1) << refused;
  EXPECT_EQ(refused.find("Administrative Menu"), std::string::npos) << refused;

  // Used up by CGI runs, from 127.0.0.2, each run counting on the last.
  emptied = false;
  for (int i = 0; i < 3 * PASSWORD_GUESS_BURST && !emptied; i++) {
    std::string output = cgi_login("127.0.0.2", "wrong" + std::to_string(i));
    emptied = output.find("Status: 429") != std::string::npos && retry_after(output) >= seconds_away;
  }
  ASSERT_TRUE(emptied) << "CGI runs never refused a guess";
  Answer server_refused =
      post(server, "cgionly_authentication_password=pw", "--interface 127.0.0.2");
  EXPECT_EQ(server_refused.text.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u)
      << server_refused.text;
  EXPECT_FALSE(server_refused.administrator());
  // Another address still logs in.
  EXPECT_TRUE(post(server, "cgionly_authentication_password=pw", "--interface 127.0.0.3")
                  .administrator());
}

// Slow external logins hold only a few workers; the others keep serving, and
// the logins beyond them are told at once when to come back.
TEST(AuthenticationServer, SlowExternalLoginsLeaveWorkersFree) {
  ServerUnderTest server;
  std::string program = script(server.folder.file("slow"),
                               "read -r password\n"
                               "echo $$ >> \"$0.pids\"\n"
                               "echo \"$1\" >> \"$0.log\"\n"
                               "sleep 30\n"
                               "echo '*ADMIN*'\n");
  server.set_preference("authentication_command_line", program);
  server.start();
  std::vector<std::string> answers(5);
  std::vector<std::thread> logins;
  for (int i = 0; i < 5; i++)
    logins.emplace_back([&, i] {
      answers[i] = post(server, "cgionly_authentication_username=user" + std::to_string(i) +
                                    "&cgionly_authentication_password=pw",
                        "--max-time 120")
                       .text;
    });
  ASSERT_TRUE(wait_for([&] { return read_whole_file(program + ".log").size() >= 12; }, 60000));
  std::string image = server.curl("/a.gif");
  // Answered while both commands still run: not by a worker a stopped one freed.
  std::istringstream pids(read_whole_file(program + ".pids"));
  int running = 0;
  for (std::string pid; std::getline(pids, pid);) {
    std::string stat = read_whole_file("/proc/" + pid + "/stat");
    running += !stat.empty() && stat[stat.rfind(')') + 2] != 'Z';
  }
  EXPECT_EQ(running, 2) << "the image waited for a slow login";
  EXPECT_EQ(image.rfind("HTTP/1.1 200 OK", 0), 0u) << image;
  for (std::thread& login : logins) login.join();
  int busy = 0, failed = 0;
  for (const std::string& answer : answers) {
    if (answer.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0) == 0 &&
        answer.find("\r\nRetry-After: ") != std::string::npos &&
        answer.find("Too many logins are being checked right now") != std::string::npos)
      busy++;
    // A command that gives no answer in time is stopped: the login failed.
    if (answer.find("is not correct") != std::string::npos) failed++;
  }
  EXPECT_EQ(busy, 3);
  EXPECT_EQ(failed, 2);
  // The command ran twice only.
  std::string log = read_whole_file(program + ".log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

namespace {

// One CGI run of the program in folder: the environment's variables besides
// PATH, body on standard input; its standard output.
std::string cgi_run(const ScratchDir& folder, std::vector<std::string> environment,
                    const std::string& body = "") {
  confirm_info_folder_not_served(folder.path(), environment);
  write_whole_file(folder.file("body"), body);
  environment.push_back("PATH=/usr/bin:/bin");
  environment.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string output = folder.file("output");
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open(folder.file("body").c_str(), O_RDONLY);
    dup2(out, 1);
    dup2(in, 0);
    alarm(HUNG_RUN_SECONDS);
    char program[] = "./brindle";
    char* argv[] = {program, nullptr};
    if (chdir(folder.path().c_str()) == 0) execve(argv[0], argv, envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return read_whole_file(output);
}

}  // namespace

// Each CGI request is a process of its own: the session lives on disk.
TEST(AuthenticationCgi, LoginSessionCarriesFromOneProcessToTheNext) {
  ScratchDir folder;
  fs::create_symlink(BRINDLE_BINARY, folder.file("brindle"));
  fs::create_directories(folder.file("LogAnalysisInfo"));
  write_whole_file(folder.file("LogAnalysisInfo/AdminPassword"), md5_of("pw"));
  Answer login{cgi_run(folder, {"HTTP_HOST=localhost", "REQUEST_METHOD=POST"},
                       "cgionly_authentication_password=pw")};
  std::string token = login.cookie("authpassword");
  ASSERT_EQ(token.size(), 32u) << login.text;

  Answer admin{cgi_run(folder, {"HTTP_HOST=localhost", "HTTP_COOKIE=x=1; authpassword=" + token})};
  EXPECT_TRUE(admin.administrator()) << admin.text;
  Answer visitor{
      cgi_run(folder, {"HTTP_HOST=localhost", "HTTP_COOKIE=authpassword=" + md5_of("pw")})};
  EXPECT_TRUE(visitor.login_page()) << visitor.text;
  // A visitor's request may not set a protected option, nor any beyond the view options.
  for (const char* query : {"cvsp+x", "clp+x", "mtir+5"}) {
    Answer refused{cgi_run(folder, {"HTTP_HOST=localhost", std::string("QUERY_STRING=") + query})};
    EXPECT_TRUE(refused.has("Attempt to change a protected option")) << query << refused.text;
  }
}

namespace {

// A background task's status page and Cancel, asked for by requesters known
// from real login sessions. No request can start a background task through
// the server yet, so the task runs here and its page reaches the store as a
// running task's does.
struct OwnedTask {
  OwnedTask() {
    saved_threads = threads_enabled;
    threads_enabled = 1;
    response_record(&run.globals).web_server_mode = 1;
    run.config.use_progress_bar = 1;
    run.config.progress_page_interval = 0;
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection = new UnixSocket(run.ctx(), fds[0]);
  }
  ~OwnedTask() {
    run.ctx()->connection = nullptr;
    delete connection;
    close(fds[1]);
    threads_enabled = saved_threads;
  }
  // Starts the task for the login session of token; its first page goes out.
  void start(const std::string& token) {
    request_record(run.ctx()).cookies[sstring("authpassword")] = sstring(token.c_str());
    authenticate_request(run.ctx());
    ASSERT_EQ(take_raised(run.ctx()), "");
    run.ctx()->connection = connection;
    start_progress(run.ctx(), "Reading", 100);
    update_progress(run.ctx(), 10);
    ASSERT_EQ(take_raised(run.ctx()), "");
  }
  RequestRun run;
  int fds[2] = {-1, -1};
  UnixSocket* connection = nullptr;
  int saved_threads = 0;
};

// The body of a status-page GET answered by the server's worker; the query
// words around "scs+__id_<id>" as given.
std::string status_get(thread_struct* worker, TaskId id, const TaskRequester& requester,
                       const std::string& before = "/brindle?", const std::string& after = "") {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return "socketpair failed";
  UnixSocket socket(worker, fds[0]);
  std::string target = before + "scs+__id_" + std::to_string(id) + after;
  HttpRequest request;
  request.method = "GET";
  request.target = target;
  request.http11 = true;
  EXPECT_TRUE(serve_special_get(worker, request, &socket, requester));
  EXPECT_EQ(take_raised(worker), "");
  worker->connection = nullptr;
  socket.close();
  std::string sent;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[1], buffer, sizeof buffer)) > 0;) sent.append(buffer, size_t(n));
  close(fds[1]);
  size_t body = sent.find("\r\n\r\n");
  return body == std::string::npos ? sent : sent.substr(body + 4);
}

}  // namespace

TEST(TaskOwnership, StatusAndCancelAnswerOnlyTheStartingSessionOrAnAdministrator) {
  // Every run exists before the sessions are made: each run's scratch folder
  // is the process's LogAnalysisInfo while it is the newest.
  OwnedTask task;
  RequestRun worker;
  worker.option("th 10.9.8.7");
  const struct {
    const char* label;
    const char* user;  // whose session the cookie names; null: no cookie
    bool administrator;
    const char* peer;
    bool reaches;
  } requesters[] = {
      {"the starting session", "alice", false, "127.0.0.1", true},
      {"another session", "bob", false, "127.0.0.1", false},
      {"an administrator's session", "default_admin", true, "127.0.0.1", true},
      {"no cookie", nullptr, false, "127.0.0.1", false},
      {"a trusted host without a cookie", nullptr, false, "10.9.8.7", true},
  };
  // CGI requests of the server at 127.0.0.1, by that name.
  CgiServer server("127.0.0.1", "80");
  std::vector<std::unique_ptr<RequestRun>> runs;
  for (size_t i = 0; i < std::size(requesters); i++) {
    runs.push_back(std::make_unique<RequestRun>());
    runs.back()->option("th 10.9.8.7");
    request_record(runs.back()->ctx()).host = "127.0.0.1";
  }
  std::map<std::string, std::string> tokens;
  for (const char* user : {"alice", "bob", "default_admin"}) {
    LoginSession session;
    session.user = user;
    session.administrator = std::string(user) == "default_admin";
    tokens[user] = create_login_session(worker.ctx(), session, time(nullptr)).c_str();
    ASSERT_EQ(take_raised(worker.ctx()), "");
  }
  task.run.config.config_name = "owned site";
  task.start(tokens["alice"]);
  TaskId id = task_id_of(&task.run.globals);
  unsigned long thread = task.run.ctx()->thread_id;
  // What a requester gets for a task that does not exist.
  std::string unknown_page = status_get(worker.ctx(), id + 1, engine_requester());
  ASSERT_NE(unknown_page.find("Progress Page Not Found"), std::string::npos) << unknown_page;

  for (size_t i = 0; i < std::size(requesters); i++) {
    const auto& r = requesters[i];
    std::string token = r.user ? tokens[r.user] : "";
    std::string cookie = r.user ? "authusername=" + std::string(r.user) + "; authpassword=" + token
                                : "";
    // Status by id, answered by a server worker without a unit of work.
    TaskRequester asking = status_request_requester(worker.ctx(), cookie, r.peer);
    std::string answer = status_get(worker.ctx(), id, asking);
    EXPECT_EQ(answer.find("cancel_id_" + std::to_string(thread)) != std::string::npos, r.reaches)
        << r.label << "\n" << answer;
    if (!r.reaches) {
      EXPECT_EQ(answer, unknown_page) << r.label;
    }

    // Status by id and Cancel, asked in a request's own unit of work.
    RequestRun& request = *runs[i];
    if (r.user)
      request_record(request.ctx()).cookies[sstring("authpassword")] = sstring(token.c_str());
    setenv("REMOTE_ADDR", r.peer, 1);
    authenticate_request(request.ctx());
    unsetenv("REMOTE_ADDR");
    ASSERT_EQ(take_raised(request.ctx()), "") << r.label;
    request.config.show_configuration_status = ("__id_" + std::to_string(id)).c_str();
    EXPECT_EQ(request.run([&] { serve_status_page(request.ctx()); }), EXIT) << r.label;
    EXPECT_EQ(request.page.find("cancel_id_") != std::string::npos, r.reaches) << r.label;
    // Status by the profile's name finds the task only for a requester who
    // may reach it; anyone else hears that no task works on the profile.
    request.config.show_configuration_status = task.run.config.config_name;
    std::string by_name = request.run([&] { serve_status_page(request.ctx()); });
    EXPECT_EQ(by_name, r.reaches ? EXIT : "{ERROR_CONFIG_NOT_RESIDENT}") << r.label;
    EXPECT_EQ(request.page.find("cancel_id_" + std::to_string(thread)) != std::string::npos,
              r.reaches)
        << r.label << "\n" << request.page;
    EXPECT_EQ(request.run([&] { cancel_background_task(request.ctx(), thread); }), EXIT)
        << r.label;
    EXPECT_EQ(request.page.find("Operation Cancelled") != std::string::npos, r.reaches)
        << r.label;
    EXPECT_EQ(request.page.find("Thread Does Not Exist") != std::string::npos, !r.reaches)
        << r.label;
    EXPECT_EQ(task.run.ctx()->cancel_requested.load(), r.reaches ? 1 : 0) << r.label;
    task.run.ctx()->cancel_requested = 0;
  }
}

// The switch of a task's advanced progress information: only the query words
// "sapi" "t" and "sapi" "f" of a status request change it.
TEST(TaskOwnership, AdvancedProgressInformationFollowsOnlyTheQueryWords) {
  OwnedTask task;
  RequestRun worker;
  LoginSession session;
  session.user = "alice";
  std::string token = create_login_session(worker.ctx(), session, time(nullptr)).c_str();
  ASSERT_EQ(take_raised(worker.ctx()), "");
  task.start(token);
  TaskId id = task_id_of(&task.run.globals);
  const struct {
    const char* before;
    const char* after;
    int expected;  // show_advanced_progress_info afterwards
  } cases[] = {
      {"/brindle?", "+sapi+t", 1},
      {"/brindle?sapi+f+", "", 0},
      {"/brindle?", "+xsapi+t", 0},
      {"/brindle?", "+sapi+true", 0},
      {"/sapi+t/brindle?", "", 0},
      {"/brindle?rfcf+%22sapi%22+sapi+t+", "", 1},
      {"/brindle?", "+sapi", 1},
  };
  task.run.config.show_advanced_progress_info = 0;
  for (const auto& c : cases) {
    status_get(worker.ctx(), id, engine_requester(), c.before, c.after);
    EXPECT_EQ(task.run.config.show_advanced_progress_info, c.expected) << c.before << c.after;
  }
}
