// login_cookies: see login_cookies.h.
#include "access/login_cookies.h"

#include <time.h>

#include <map>

#include "access/form_token.h"
#include "access/requester.h"
#include "core/errors.h"
#include "core/login_sessions.h"
#include "core/md5.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "web/cookies.h"
#include "web/request_record.h"

namespace {

constexpr const char* USER_COOKIE = "authusername";
constexpr const char* TOKEN_COOKIE = "authpassword";
// A login the browser was asked to remember: the token of a login session of
// its own, which lasts REMEMBERED_LOGIN_SECONDS; never the password.
constexpr const char* REMEMBERED_TOKEN_COOKIE = "yarrowbysavedpassword";
constexpr const char* REMEMBERED_USER_COOKIE = "yarrowbysavedusername";

// The value of the request's cookie name, "" without one.
sstring request_cookie(thread_struct* ctx, const char* name) {
  const std::map<sstring, sstring>& cookies = request_record(ctx).cookies;
  auto found = cookies.find(name);
  return found == cookies.end() ? sstring() : found->second;
}

// The requester's login as a session record.
LoginSession requester_session(thread_struct* ctx) {
  LoginSession session;
  session.user = requester_record(ctx).authenticated_user;
  session.administrator = requester_record(ctx).admin_authenticated != 0;
  session.profiles = requester_record(ctx).allowed_profiles;
  return session;
}

}  // namespace

bool start_login_session(thread_struct* ctx) {
  LoginSession session = requester_session(ctx);
  sstring token = create_login_session(ctx, session, time(nullptr));
  PROPAGATE(ctx, false);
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
  return true;
}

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
  grant_requester(ctx, session.user.c_str(), session.administrator);
  requester_record(ctx).allowed_profiles = session.profiles;
  requester_record(ctx).session_token = cookie->second;
  record_requester(ctx);
  return true;
}

bool remember_login(thread_struct* ctx) {
  sstring choice = get_cgi_parameter(ctx, "cgionly_savepasswordcookie");
  sstring remembered = request_cookie(ctx, REMEMBERED_TOKEN_COOKIE);
  if (choice == "false" && !remembered.empty()) {
    end_login_session(ctx, remembered.c_str());
    add_set_cookie_line(ctx, REMEMBERED_TOKEN_COOKIE, "", true);
    add_set_cookie_line(ctx, REMEMBERED_USER_COOKIE, "", true);
    return true;
  }
  // Only a login made by this request's password is remembered.
  sstring password = get_cgi_parameter(ctx, "cgionly_authentication_password");
  if (password.empty()) password = get_cgi_parameter(ctx, "cgionly_authpassword");
  const RequesterRecord& requester = requester_record(ctx);
  if (choice != "true" || password.empty() || !requester.authenticated ||
      requester.session_token.empty())
    return true;
  LoginSession session = requester_session(ctx);
  sstring token = create_login_session(ctx, session, time(nullptr), REMEMBERED_LOGIN_SECONDS);
  PROPAGATE(ctx, false);
  add_set_cookie_line(ctx, REMEMBERED_TOKEN_COOKIE, token.c_str(), false,
                      long(REMEMBERED_LOGIN_SECONDS));
  add_set_cookie_line(ctx, REMEMBERED_USER_COOKIE, requester.authenticated_user.c_str(), false,
                      long(REMEMBERED_LOGIN_SECONDS));
  return true;
}

void end_request_login_sessions(thread_struct* ctx) {
  if (!requester_record(ctx).session_token.empty())
    end_login_session(ctx, requester_record(ctx).session_token.c_str());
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
}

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

sstring remembered_login_user(thread_struct* ctx) {
  return request_cookie(ctx, REMEMBERED_USER_COOKIE);
}

bool has_remembered_login(thread_struct* ctx) {
  return !request_cookie(ctx, REMEMBERED_TOKEN_COOKIE).empty();
}
