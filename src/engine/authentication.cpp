// Authentication of browser requests: the requester's role, decided before the
// request's own text runs; the pages that ask for a password; the
// administrator password file; trusted hosts; the external authentication
// command; login sessions and their cookies. Everything per request lives in
// the request's thread context; files go through temporary names. Shared are
// only the password-guess buckets (password_guesses: a file every process of
// the installation counts in) and the count of running external commands (an
// atomic). Passwords and the password digest never reach a cookie, a page or
// a log.
#include "engine/authentication.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <string>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/md5.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/post_config.h"
#include "core/login_sessions.h"
#include "core/address_allowance.h"
#include "core/password_guesses.h"
#include "engine/setup_token.h"
#include "admin/wizard.h"
#include "web/cookies.h"
#include "web/request_record.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "web/web_request.h"

namespace {

constexpr const char* ADMIN_USER = "default_admin";
constexpr const char* VIEWER_USER = "default_viewer";
constexpr const char* USER_COOKIE = "authusername";
constexpr const char* TOKEN_COOKIE = "authpassword";
// A login the browser was asked to remember: the token of a login session of
// its own, which lasts REMEMBERED_LOGIN_SECONDS; never the password.
constexpr const char* REMEMBERED_TOKEN_COOKIE = "yarrowbysavedpassword";
constexpr const char* REMEMBERED_USER_COOKIE = "yarrowbysavedusername";

// The external command: the longest answer line read, the longest password
// handed to it, and how long it may take. At most COMMANDS_AT_ONCE run at a
// time, so slow ones never hold every worker of the built-in server: a login
// beyond them is told at once to come back (429 with Retry-After).
constexpr size_t COMMAND_LINE_LIMIT = 9999;
constexpr size_t COMMAND_PASSWORD_LIMIT = 4096;
constexpr int COMMAND_SECONDS = 10;
constexpr int COMMANDS_AT_ONCE = 2;
constexpr int COMMAND_BUSY_RETRY_SECONDS = 2;
std::atomic<int> commands_running{0};

// Older password files hold the password itself, each byte stored through
// this substitution; it is the identity.
unsigned char old_password_byte(unsigned char stored) { return stored; }

bool has_parameter(thread_struct* ctx, const char* name) {
  return !get_cgi_parameter(ctx, name).empty();
}

bool external_command_configured(thread_struct* ctx) {
  return !ctx->config->authentication_command_line.empty();
}

bool digest_matches(thread_struct* ctx, const sstring& password) {
  const sstring& digest = requester_record(ctx).admin_password_digest;
  if (digest.empty() || password.empty()) return false;
  sstring candidate = md5_hex_of_string(password);
  return constant_time_equal(candidate.c_str(), digest.c_str());
}

// The requester of the unit of work, which the tasks it starts are owned by.
void record_requester(thread_struct* ctx) {
  TaskRequester& requester = ctx->globals->requester;
  requester.administrator = requester_record(ctx).admin_authenticated;
  requester.session =
      requester_record(ctx).session_token.empty() ? sstring() : md5_hex_of_string(requester_record(ctx).session_token);
}

void grant(thread_struct* ctx, const char* user, bool administrator) {
  requester_record(ctx).authenticated = 1;
  requester_record(ctx).admin_authenticated = administrator ? 1 : 0;
  requester_record(ctx).authenticated_user = user;
  record_requester(ctx);
}

// Records a login session for the requester as decided and sends its cookies.
void start_login_session(thread_struct* ctx) {
  LoginSession session;
  session.user = requester_record(ctx).authenticated_user;
  session.administrator = requester_record(ctx).admin_authenticated != 0;
  session.profiles = requester_record(ctx).allowed_profiles;
  sstring token = create_login_session(ctx, session, time(nullptr));
  PROPAGATE(ctx);
  requester_record(ctx).session_token = token;
  record_requester(ctx);
  // A login made after the request's token was decided (a profile's view
  // password is checked only once its reports are asked for): the forms of
  // the page it answers with belong to the new login, which they post back in.
  // Whether this request itself may change anything stays as decided.
  RequestRecord& request = request_record(ctx);
  if (!request.form_token.empty()) request.form_token = request_form_token(ctx);
  add_set_cookie_line(ctx, USER_COOKIE, requester_record(ctx).authenticated_user.c_str());
  add_set_cookie_line(ctx, TOKEN_COOKIE, token.c_str());
}

void grant_with_session(thread_struct* ctx, const char* user, bool administrator) {
  grant(ctx, user, administrator);
  start_login_session(ctx);
  PROPAGATE(ctx);
  remember_login(ctx);
  PROPAGATE(ctx);
}

// The session named by the request's token cookie, or else by its
// remembered-login cookie, when it is alive.
bool resume_login_session(thread_struct* ctx) {
  LoginSession session;
  const std::map<sstring, sstring>& cookies = request_record(ctx).cookies;
  auto alive = [&](const char* name) {
    auto found = cookies.find(name);
    return found != cookies.end() &&
           find_login_session(ctx, found->second.c_str(), time(nullptr), session);
  };
  auto cookie = cookies.find(TOKEN_COOKIE);
  if (!alive(TOKEN_COOKIE)) {
    if (!alive(REMEMBERED_TOKEN_COOKIE)) return false;
    cookie = cookies.find(REMEMBERED_TOKEN_COOKIE);
  }
  grant(ctx, session.user.c_str(), session.administrator);
  requester_record(ctx).allowed_profiles = session.profiles;
  requester_record(ctx).session_token = cookie->second;
  record_requester(ctx);
  return true;
}

// The URL this request came with: the program and its query as received.
std::string own_url(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  std::string url = script_name(ctx);
  const char* query = nullptr;
  if (g->argument_count >= 2 && g->argument_vector)
    query = g->argument_vector[1];
  else if (!request_record(ctx).query.empty())
    query = request_record(ctx).query.c_str();
  if (query && *query) url += std::string("?") + query;
  return url;
}

void begin_page(thread_struct* ctx, const char* title_key, const char* status = "200 OK") {
  std::string title = std::string("{") + title_key + "}";
  begin_html_page(ctx, title.c_str(), TitleBar::None, status);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center>\n<br><br>\n"));
  write_expanded_between(ctx, html::raw("<font size=+2>"), title.c_str(),
                         html::raw("</font><p>\n"));
  PROPAGATE(ctx);
}

void begin_form(thread_struct* ctx, const std::string& action) {
  write_html(ctx, html::raw("<form"), html::attribute("action", action),
             html::raw(" method=POST>\n"));
}

void end_page(thread_struct* ctx) {
  write_html(ctx, html::raw("</center>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

// Why a login page is shown again.
enum class LoginNote { None, Failed, TooManyGuesses, Busy, LoggedOut };

// The login page; the form sends the credentials with the request's own URL so
// that the request goes on once they are accepted. A page that refuses a
// login for a while (TooManyGuesses, Busy) says when to come back, in its
// text and as 429 with Retry-After.
void show_login_page(thread_struct* ctx, LoginNote note, int retry_seconds = 0) {
  requester_record(ctx).login_page_shown = 1;
  bool external = external_command_configured(ctx);
  bool refused = note == LoginNote::TooManyGuesses || note == LoginNote::Busy;
  if (refused) {
    std::string seconds = std::to_string(retry_seconds);
    ctx->extra_headers += ("Retry-After: " + seconds + "\r\n").c_str();
    set_language_variable(ctx, "RETRY_AFTER_SECONDS", seconds.c_str());
    PROPAGATE(ctx);
  }
  begin_page(ctx, "LOGIN_PAGE_TITLE", refused ? "429 Too Many Requests" : "200 OK");
  PROPAGATE(ctx);
  if (note == LoginNote::Failed)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGIN_FAILED_TEXT}", html::raw("</b><p>\n"));
  if (note == LoginNote::TooManyGuesses)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGIN_TOO_MANY_GUESSES_TEXT}",
                           html::raw("</b><p>\n"));
  if (note == LoginNote::Busy)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGIN_BUSY_TEXT}", html::raw("</b><p>\n"));
  if (note == LoginNote::LoggedOut)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGGED_OUT_TEXT}", html::raw("</b><p>\n"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""),
                         external ? "{LOGIN_PAGE_USER_TEXT}" : "{LOGIN_PAGE_TEXT}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  // After a logout the form goes to the start page: its own URL would log out again.
  begin_form(ctx, note == LoginNote::LoggedOut ? std::string(script_name(ctx)) : own_url(ctx));
  // An unticked box posts "false": a login made without it forgets the one
  // this browser had remembered.
  write_html(ctx, html::raw("<input type=hidden name=cgionly_savepasswordcookie value=false>\n"));
  const std::map<sstring, sstring>& cookies = request_record(ctx).cookies;
  auto cookie = [&](const char* name) {
    auto found = cookies.find(name);
    return found == cookies.end() ? sstring() : found->second;
  };
  if (external) {
    // The user name this browser logged in with last, when it was remembered.
    write_expanded_text(ctx, "{LOGIN_USERNAME_LABEL} ");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<input type=text name=cgionly_authentication_username"),
               html::attribute("value", cookie(REMEMBERED_USER_COOKIE)), html::raw("><p>\n"));
  } else {
    write_expanded_between(ctx, html::raw(""), "{LOGIN_USERNAME_LABEL} {ADMINISTRATOR}",
                           html::raw("<p>\n"));
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<input type=hidden name=cgionly_authentication_username"),
               html::attribute("value", ADMIN_USER), html::raw(">\n"));
  }
  write_expanded_between(
      ctx, html::raw(""), "{LOGIN_PASSWORD_LABEL}",
      html::raw(" <input type=password name=cgionly_authentication_password><p>\n<input "
                "type=checkbox name=cgionly_savepasswordcookie value=true id=remember"));
  PROPAGATE(ctx);
  // Checked while this browser has a remembered login (not once it logged out).
  if (note != LoginNote::LoggedOut && !cookie(REMEMBERED_TOKEN_COOKIE).empty())
    write_html(ctx, html::raw(" checked"));
  write_expanded_between(ctx, html::raw("> <label for=remember>"), "{REMEMBER_LOGIN_LABEL}",
                         html::raw("</label><p>\n<input type=submit name=cgionly_login value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{LOGIN_BUTTON}", html::raw("\">\n</form>\n"));
  PROPAGATE(ctx);
  end_page(ctx);
}

// The page that asks a viewer for a profile's view password.
void show_profile_password_page(thread_struct* ctx, bool failed) {
  begin_page(ctx, "PROFILE_PASSWORD_TITLE");
  PROPAGATE(ctx);
  if (failed)
    write_expanded_between(ctx, html::raw("<b>"), "{PROFILE_PASSWORD_FAILED_TEXT}",
                           html::raw("</b><p>\n"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{PROFILE_PASSWORD_TEXT}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  begin_form(ctx, own_url(ctx));
  write_expanded_between(ctx, html::raw(""), "{LOGIN_PASSWORD_LABEL}",
                         html::raw(" <input type=password name=entered_config_password><p>\n<input "
                                   "type=submit name=cgionly_viewstats value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{VIEW_STATISTICS_FOR_BUTTON}",
                         html::raw("\">\n</form>\n"));
  PROPAGATE(ctx);
  end_page(ctx);
}

// The first non-empty of the form fields.
sstring first_parameter(thread_struct* ctx, const char* first, const char* second) {
  sstring value = get_cgi_parameter(ctx, first);
  return value.empty() ? get_cgi_parameter(ctx, second) : value;
}

// The address of the request's peer: the socket's for the built-in server,
// REMOTE_ADDR (set by the web server, never by the client) under CGI.
sstring peer_address(thread_struct* ctx) {
  if (response_record(ctx).web_server_mode) return ctx->globals->client_host;
  const char* address = getenv("REMOTE_ADDR");
  return address ? sstring(address) : sstring();
}

// Takes a password guess of the request's address. When the address has none
// left, shows the login page that says when to come back and returns true
// (the run ends: NO_ERROR_EXIT or another error pending).
bool guess_refused(thread_struct* ctx) {
  int wait = take_password_guess(ctx, address_allowances_path().c_str(), peer_address(ctx).c_str(),
                                 password_guess_clock());
  PROPAGATE(ctx, true);
  if (wait == 0) return false;
  show_login_page(ctx, LoginNote::TooManyGuesses, wait);
  return true;
}

// A right password costs no guess; an error pending when the count cannot be
// written.
void guess_was_right(thread_struct* ctx) {
  return_password_guess(ctx, address_allowances_path().c_str(), peer_address(ctx).c_str(),
                        password_guess_clock());
}

// Whether the request gives the setup token; a wrong one counts as a password
// guess of its address (the login page that says when to come back ends the
// run once they are used up).
bool setup_token_given(thread_struct* ctx) {
  sstring token = get_cgi_parameter(ctx, "setup_token");
  if (token.empty()) return false;
  if (setup_token_accepted(ctx, token)) return true;
  guess_refused(ctx);
  return false;
}

// Asks the external command about user and password and takes its answer.
void authenticate_by_command(thread_struct* ctx, const sstring& user, const sstring& password) {
  if (commands_running.fetch_add(1) >= COMMANDS_AT_ONCE) {
    commands_running--;
    show_login_page(ctx, LoginNote::Busy, COMMAND_BUSY_RETRY_SECONDS);
    PROPAGATE(ctx);
    return;
  }
  // A name with a line break could not be kept in a session record.
  sstring answer;
  if (!user.contains('\n') && !user.contains('\r'))
    run_authentication_command(ctx, ctx->config->authentication_command_line, user, password,
                               answer);
  commands_running--;
  PROPAGATE(ctx);
  if (answer.empty() || answer == "*FAILED*") {
    show_login_page(ctx, LoginNote::Failed);
    PROPAGATE(ctx);
    return;
  }
  guess_was_right(ctx);
  PROPAGATE(ctx);
  if (answer == "*ADMIN*") {
    grant_with_session(ctx, user.c_str(), true);
    PROPAGATE(ctx);
    return;
  }
  requester_record(ctx).allowed_profiles.push_back(answer);
  grant_with_session(ctx, user.c_str(), false);
  PROPAGATE(ctx);
}


struct IpAddress {
  int family = 0;
  unsigned char bytes[16] = {};
  int bits = 0;
};

bool parse_ip_address(std::string_view text, IpAddress& out) {
  if (text.empty() || text.size() > 64) return false;
  std::string copy(text);
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    out.family = AF_INET;
    memcpy(out.bytes, &v4, 4);
    out.bits = 32;
    return true;
  }
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    out.family = AF_INET;
    memcpy(out.bytes, v6.s6_addr + 12, 4);
    out.bits = 32;
  } else {
    out.family = AF_INET6;
    memcpy(out.bytes, v6.s6_addr, 16);
    out.bits = 128;
  }
  return true;
}

void write_trust_line(thread_struct* ctx, const char* key, const sstring& address) {
  if (!debug_stream(ctx, DEBUG_ADMINISTRATIVE)) return;
  set_language_variable(ctx, "PARAM1", address);
  const char* line = ctx->error_pending ? nullptr : expand_text(ctx, key);
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return;
  }
  write_debug_line(ctx, DEBUG_ADMINISTRATIVE, (sstring(line) + "\n").c_str());
}

// Reads the first line the command writes to fd, until deadline.
void read_first_line(int fd, time_t deadline, sstring& first_line) {
  std::string line;
  for (;;) {
    time_t now = time(nullptr);
    if (now >= deadline) break;
    pollfd wait = {fd, POLLIN, 0};
    int ready = poll(&wait, 1, int(deadline - now) * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char block[1024];
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(block, size_t(n));
    size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      break;
    }
    if (line.size() >= COMMAND_LINE_LIMIT) break;
  }
  if (line.size() > COMMAND_LINE_LIMIT) line.resize(COMMAND_LINE_LIMIT);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  first_line = line.c_str();
}

// Waits for the child until deadline, then stops it.
void reap_child(pid_t child, time_t deadline) {
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (time(nullptr) >= deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    sleep_milliseconds(5);
  }
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  size_t length = a.size() > b.size() ? a.size() : b.size();
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < length; i++) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

bool address_matches_trusted_entry(std::string_view address, std::string_view entry) {
  IpAddress peer, network;
  if (!parse_ip_address(address, peer)) return false;
  size_t slash = entry.find('/');
  if (!parse_ip_address(entry.substr(0, slash), network)) return false;
  int prefix = network.bits;
  if (slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > network.bits) return false;
  }
  if (peer.family != network.family) return false;
  int whole = prefix / 8, rest = prefix % 8;
  if (memcmp(peer.bytes, network.bytes, size_t(whole)) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (peer.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

namespace {

// 1 when address matches an entry of trusted_hosts.
int address_is_trusted(thread_struct* ctx, const sstring& address) {
  std::string_view hosts = ctx->config->trusted_hosts.c_str();
  while (!hosts.empty()) {
    size_t start = hosts.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    hosts.remove_prefix(start);
    size_t end = hosts.find_first_of(" \t,");
    std::string_view entry = hosts.substr(0, end);
    if (address_matches_trusted_entry(address.c_str(), entry)) {
      write_trust_line(ctx, "{MSG_VERIFIED_DO_TRUST}", address);
      return 1;
    }
    if (end == std::string_view::npos) break;
    hosts.remove_prefix(end);
  }
  write_trust_line(ctx, "{MSG_VERIFIED_DONT_TRUST}", address);
  return 0;
}

}  // namespace

int is_trusted_host(thread_struct* ctx) { return address_is_trusted(ctx, peer_address(ctx)); }

namespace {

// The live login session named by the token cookie of cookie_header (the
// Cookie header's value), with the MD5 digest of its token; false without one.
bool cookie_login_session(thread_struct* ctx, std::string_view cookie_header,
                          LoginSession& session, sstring& digest) {
  std::map<sstring, sstring> cookies;
  parse_cookie_header(cookies, cookie_header);
  auto cookie = cookies.find(TOKEN_COOKIE);
  if (cookie == cookies.end() || cookie->second.empty() ||
      !find_login_session(ctx, cookie->second.c_str(), time(nullptr), session))
    return false;
  digest = md5_hex_of_string(cookie->second);
  return true;
}

}  // namespace

TaskRequester status_request_requester(thread_struct* ctx, std::string_view cookie_header,
                                       const sstring& peer) {
  TaskRequester requester;
  if (address_is_trusted(ctx, peer)) return engine_requester();
  LoginSession session;
  if (!cookie_login_session(ctx, cookie_header, session, requester.session)) return requester;
  requester.administrator = session.administrator ? 1 : 0;
  return requester;
}

bool may_see_page_pictures(thread_struct* ctx, std::string_view cookie_header, const sstring& peer,
                           const PictureOwner& owner) {
  if (owner.open || address_is_trusted(ctx, peer)) return true;
  LoginSession session;
  sstring digest;
  if (!cookie_login_session(ctx, cookie_header, session, digest)) return false;
  if (session.administrator) return true;
  // The administrator's pages are the administrator's alone.
  if (owner.requester.administrator) return false;
  if (!owner.requester.session.empty() && digest == owner.requester.session) return true;
  for (const sstring& allowed : session.profiles)
    if (!owner.profile.empty() && allowed == owner.profile) return true;
  return false;
}

bool run_authentication_command(thread_struct* ctx, const sstring& program, const sstring& user,
                                const sstring& password, sstring& first_line) {
  first_line = "";
  if (password.size() > int(COMMAND_PASSWORD_LIMIT)) return true;  // no such password: no answer
  // A name that looks like an option would be read as one: no such user.
  if (user.starts_with("-")) return true;
  int output[2], input[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    RAISE_ERROR(ctx, "{ERROR_AUTHENTICATION_COMMAND}", program.c_str(), strerror(errno));
    return false;
  }
  // A socket, not a pipe, for the password: a command that exits without
  // reading it must not stop this process with SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    RAISE_ERROR(ctx, "{ERROR_AUTHENTICATION_COMMAND}", program.c_str(), strerror(errno));
    close(output[0]);
    close(output[1]);
    return false;
  }
  std::string program_text = program.c_str(), user_text = user.c_str();
  char* argv[] = {program_text.data(), user_text.data(), nullptr};
  pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(input[1], 0);
    dup2(output[1], 1);
    execvp(argv[0], argv);
    _exit(0);  // a command that cannot start gives no answer
  }
  close(input[1]);
  close(output[1]);
  if (child < 0) {
    close(input[0]);
    close(output[0]);
    RAISE_ERROR(ctx, "{ERROR_AUTHENTICATION_FORK}");
    return false;
  }
  std::string secret = std::string(password.c_str()) + "\n";
  size_t sent = 0;
  while (sent < secret.size()) {
    ssize_t n = send(input[0], secret.data() + sent, secret.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += size_t(n);
  }
  shutdown(input[0], SHUT_WR);
  time_t deadline = time(nullptr) + COMMAND_SECONDS;
  read_first_line(output[0], deadline, first_line);
  close(output[0]);
  close(input[0]);
  reap_child(child, deadline);
  return true;
}

void authenticate_request(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  if (requester_record(ctx).authenticated || !response_record(g).browser_mode) return;
  bool external = external_command_configured(ctx);

  // The administrator by the password just chosen or typed on a first-run page.
  sstring chosen = get_cgi_parameter(ctx, "password1");
  if (!chosen.empty() && !requester_record(ctx).admin_password_digest.empty()) {
    if (guess_refused(ctx)) return;
    if (digest_matches(ctx, chosen)) {
      guess_was_right(ctx);
      PROPAGATE(ctx);
      grant_with_session(ctx, ADMIN_USER, true);
      PROPAGATE(ctx);
      return;
    }
  }
  if (is_trusted_host(ctx)) {
    grant(ctx, ADMIN_USER, true);
    return;
  }
  sstring user = first_parameter(ctx, "cgionly_authentication_username", "cgionly_authusername");
  sstring password =
      first_parameter(ctx, "cgionly_authentication_password", "cgionly_authpassword");
  // A viewer's password is a profile's, checked (and counted) with the profile.
  bool viewer_login = !external && user == VIEWER_USER;
  // A login typed now is a new login, whoever this browser's session was.
  bool logging_in = !password.empty() && !viewer_login;
  if (!logging_in && resume_login_session(ctx)) return;
  if (!password.empty() && !viewer_login && (!external || !user.empty()) && guess_refused(ctx))
    return;
  if (!external && (user.empty() || user == ADMIN_USER) && digest_matches(ctx, password)) {
    guess_was_right(ctx);
    PROPAGATE(ctx);
    grant_with_session(ctx, ADMIN_USER, true);
    PROPAGATE(ctx);
    return;
  }
  if (external && !user.empty() && !password.empty()) {
    authenticate_by_command(ctx, user, password);
    PROPAGATE(ctx);
    return;
  }
  // A password that was given but not accepted.
  if (!password.empty() && !viewer_login) {
    show_login_page(ctx, LoginNote::Failed);
    PROPAGATE(ctx);
    return;
  }
  if (external) {
    show_login_page(ctx, LoginNote::None);
    PROPAGATE(ctx);
    return;
  }
  // A viewer: what a viewer may do is decided by authorize_request once the
  // request's action is known.
  grant(ctx, VIEWER_USER, false);
}

void require_authentication_page(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  authenticate_request(ctx);
  PROPAGATE(ctx);
  if (requester_record(ctx).admin_authenticated) return;
  requester_record(ctx).admin_login_requested = 1;
  show_login_page(ctx, LoginNote::None);
  PROPAGATE(ctx);
}

void require_login_page(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  authenticate_request(ctx);
  PROPAGATE(ctx);
  if (requester_record(ctx).authenticated) return;
  show_login_page(ctx, LoginNote::None);
  PROPAGATE(ctx);
}

int check_profile_permission(thread_struct* ctx, const sstring& profile) {
  authenticate_request(ctx);
  PROPAGATE(ctx, 0);
  if (!response_record(ctx).browser_mode || profile.empty() || requester_record(ctx).admin_authenticated) return 1;
  for (const sstring& allowed : requester_record(ctx).allowed_profiles)
    if (allowed == profile) return 1;
  if (external_command_configured(ctx)) return 0;
  if (ctx->config->action != ConfigAction::ViewStatistics) return 0;
  const sstring& view_password = ctx->config->config_view_statistics_password;
  if (view_password.empty()) return 1;

  sstring entered = get_cgi_parameter(ctx, "entered_config_password");
  if (entered.empty() && get_cgi_parameter(ctx, "cgionly_authentication_username") == VIEWER_USER)
    entered = get_cgi_parameter(ctx, "cgionly_authentication_password");
  if (entered.empty()) return 0;
  if (guess_refused(ctx)) return 0;
  if (constant_time_equal(entered.c_str(), view_password.c_str())) {
    guess_was_right(ctx);
    PROPAGATE(ctx, 0);
    // The profile stays open for this login; the password itself is kept nowhere.
    requester_record(ctx).allowed_profiles.push_back(profile);
    if (requester_record(ctx).session_token.empty()) {
      start_login_session(ctx);
      PROPAGATE(ctx, 0);
    } else {
      LoginSession session;
      if (find_login_session(ctx, requester_record(ctx).session_token.c_str(), time(nullptr), session)) {
        session.profiles = requester_record(ctx).allowed_profiles;
        update_login_session(ctx, requester_record(ctx).session_token.c_str(), session);
        PROPAGATE(ctx, 0);
      }
    }
    return 1;
  }
  if (digest_matches(ctx, entered)) {
    guess_was_right(ctx);
    PROPAGATE(ctx, 0);
    requester_record(ctx).allowed_profiles.clear();
    grant_with_session(ctx, ADMIN_USER, true);
    PROPAGATE(ctx, 0);
    return 1;
  }
  return 0;
}

void authorize_request(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  authenticate_request(ctx);
  PROPAGATE(ctx);
  normalize_configuration_mode(ctx);
  PROPAGATE(ctx);
  bool external = external_command_configured(ctx);
  bool views = ctx->config->action == ConfigAction::ViewStatistics;
  if (!requester_record(ctx).admin_authenticated && !external && !views) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
    return;
  }
  const sstring& profile = ctx->config->config_name;
  int allowed = check_profile_permission(ctx, profile);
  PROPAGATE(ctx);
  if (allowed) return;
  if (!external && views) {
    show_profile_password_page(ctx, has_parameter(ctx, "entered_config_password"));
    PROPAGATE(ctx);
    return;
  }
  RAISE_ERROR(ctx, "{ERROR_NO_PROFILE_PERMISSION}", profile.c_str());
}

sstring request_form_token(thread_struct* ctx) {
  // Without a login (a trusted host, a viewer who gave no password) the token
  // belongs to the peer's address: a viewer elsewhere who reads it off a page
  // holds no token of a trusted host.
  if (requester_record(ctx).session_token.empty())
    return anti_forgery_token(ctx, (sstring("peer ") + peer_address(ctx)).c_str());
  return anti_forgery_token(ctx, requester_record(ctx).session_token.c_str());
}

bool posted_form_token_matches(thread_struct* ctx, const sstring& posted) {
  RequestRecord& request = request_record(ctx);
  if (request.method != "POST" || posted.empty() || !request_from_own_origin(request))
    return false;
  sstring expected = request_form_token(ctx);
  return !ctx->error_pending && constant_time_equal(posted.c_str(), expected.c_str());
}

bool administrator_password_accepted(thread_struct* ctx, const sstring& password) {
  if (password.empty() || guess_refused(ctx)) return false;
  if (!digest_matches(ctx, password)) return false;
  guess_was_right(ctx);
  PROPAGATE(ctx, false);
  return true;
}

void write_admin_password(thread_struct* ctx) {
  if (requester_record(ctx).admin_password_digest.empty() || external_command_configured(ctx)) return;
  sstring path = get_log_analysis_info_dir() + "AdminPassword";
  unsigned permissions = unsigned(ctx->config->password_file_permissions) & 0600u;
  create_file_with_permissions(ctx, path.c_str(), requester_record(ctx).admin_password_digest.c_str(), permissions);
  PROPAGATE(ctx);
}

void choose_password_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (external_command_configured(ctx)) return;
  sstring info = get_log_analysis_info_dir();
  sstring path = info + "AdminPassword";
  sstring older = info + "BrindlePassword";
  if (!file_exists(ctx, path.c_str()) && file_exists(ctx, older.c_str()))
    rename_file(ctx, older.c_str(), path.c_str());

  if (file_exists(ctx, path.c_str())) {
    FILE* file = fopen(path.c_str(), "r");
    if (!file) {
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path.c_str(), strerror(errno));
      return;
    }
    char content[1000];
    size_t n = fread(content, 1, sizeof content, file);
    fclose(file);
    if (n == 32) {
      requester_record(ctx).admin_password_digest = sstring(content, 32);
      return;
    }
    // An older file: the password itself, stored through the substitution.
    std::string password(content, n);
    for (char& c : password) c = char(old_password_byte(static_cast<unsigned char>(c)));
    requester_record(ctx).admin_password_digest = md5_hex_of_buffer(password.data(), password.size());
    write_admin_password(ctx);
    PROPAGATE(ctx);
    return;
  }

  // The first run: no administrator password yet. Every browser request gets
  // the first-run page; only the holder of the setup token may choose.
  ensure_setup_token(ctx);
  PROPAGATE(ctx);
  sstring interview = get_cgi_parameter(ctx, "i");
  if (interview.empty()) interview = config->interview;
  sstring password = get_cgi_parameter(ctx, "password1");
  if (!password.empty() && setup_token_given(ctx)) {
    PROPAGATE(ctx);
    if (password != get_cgi_parameter(ctx, "password2")) {
      RAISE_ERROR(ctx, "{ERROR_PASSWORDS_DO_NOT_MATCH}");
      return;
    }
    requester_record(ctx).admin_password_digest = md5_hex_of_string(password);
    write_admin_password(ctx);
    PROPAGATE(ctx);
    discard_setup_token(ctx);
    if (has_parameter(ctx, "quickstart")) {
      start_wizard(ctx, "quickstart");
      return;
    }
    ctx->globals->admin_password_chosen = 1;
    return;
  }
  PROPAGATE(ctx);
  if (password.empty() && interview == "choosepassword" &&
      (has_parameter(ctx, "finish") ||
       (has_parameter(ctx, "quickstart") && !has_parameter(ctx, "password")))) {
    RAISE_ERROR(ctx, "{ERROR_NO_PASSWORD_CHOSEN}");
    return;
  }
  start_wizard(ctx, "choosepassword");
}

void remember_login(thread_struct* ctx) {
  sstring choice = get_cgi_parameter(ctx, "cgionly_savepasswordcookie");
  const std::map<sstring, sstring>& cookies = request_record(ctx).cookies;
  auto remembered = cookies.find(REMEMBERED_TOKEN_COOKIE);
  if (choice == "false" && remembered != cookies.end() && !remembered->second.empty()) {
    end_login_session(ctx, remembered->second.c_str());
    add_set_cookie_line(ctx, REMEMBERED_TOKEN_COOKIE, "", true);
    add_set_cookie_line(ctx, REMEMBERED_USER_COOKIE, "", true);
    return;
  }
  // Only a login made by this request's password is remembered.
  sstring password =
      first_parameter(ctx, "cgionly_authentication_password", "cgionly_authpassword");
  if (choice != "true" || password.empty() || !requester_record(ctx).authenticated || requester_record(ctx).session_token.empty())
    return;
  LoginSession session;
  session.user = requester_record(ctx).authenticated_user;
  session.administrator = requester_record(ctx).admin_authenticated != 0;
  session.profiles = requester_record(ctx).allowed_profiles;
  sstring token = create_login_session(ctx, session, time(nullptr), REMEMBERED_LOGIN_SECONDS);
  PROPAGATE(ctx);
  add_set_cookie_line(ctx, REMEMBERED_TOKEN_COOKIE, token.c_str(), false,
                      long(REMEMBERED_LOGIN_SECONDS));
  add_set_cookie_line(ctx, REMEMBERED_USER_COOKIE, requester_record(ctx).authenticated_user.c_str(), false,
                      long(REMEMBERED_LOGIN_SECONDS));
}

void generate_logout_page(thread_struct* ctx) {
  if (!requester_record(ctx).session_token.empty()) end_login_session(ctx, requester_record(ctx).session_token.c_str());
  const std::map<sstring, sstring>& cookies = request_record(ctx).cookies;
  for (const char* name : {TOKEN_COOKIE, REMEMBERED_TOKEN_COOKIE}) {
    auto cookie = cookies.find(name);
    if (cookie != cookies.end()) end_login_session(ctx, cookie->second.c_str());
  }
  requester_record(ctx).session_token = "";
  record_requester(ctx);
  for (const char* name :
       {USER_COOKIE, TOKEN_COOKIE, "adminpass", REMEMBERED_TOKEN_COOKIE, REMEMBERED_USER_COOKIE})
    add_set_cookie_line(ctx, name, "", true);
  // The browser goes on to the address the preferences name for after a
  // logout (an option that never holds a line break, so it ends one header).
  const sstring& after = ctx->config->logout_url;
  if (!after.empty() && !strpbrk(after.c_str(), "\r\n"))
    ctx->extra_headers += (std::string("Refresh: 0; URL=") + after.c_str() + "\r\n").c_str();
  // The login page, saying that the login has ended.
  show_login_page(ctx, LoginNote::LoggedOut);
}
