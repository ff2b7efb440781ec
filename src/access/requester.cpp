// requester: see requester.h. Everything per request lives in the request's
// thread context. Shared are only the password-guess buckets (a file every
// process of the installation counts in) and the slots of the external
// command. Passwords and the password digest never reach a cookie, a page or
// a log.
#include "access/requester.h"

#include <time.h>

#include "access/admin_password.h"
#include "access/authentication_command.h"
#include "access/login_cookies.h"
#include "access/setup_token.h"
#include "access/trusted_hosts.h"
#include "config/config_action.h"
#include "config/config_struct.h"
#include "core/address_allowance.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/login_sessions.h"
#include "core/md5.h"
#include "core/password_guesses.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

namespace {

// The first non-empty of the form fields.
sstring first_parameter(thread_struct* ctx, const char* first, const char* second) {
  sstring value = get_cgi_parameter(ctx, first);
  return value.empty() ? get_cgi_parameter(ctx, second) : value;
}

void ask_for_login(LoginPrompt& prompt, LoginNote note, int retry_seconds = 0) {
  prompt.wanted = true;
  prompt.note = note;
  prompt.retry_seconds = retry_seconds;
}

// A right password costs no guess; false with the error pending when the
// count cannot be written.
bool give_back_password_guess(thread_struct* ctx) {
  return_password_guess(ctx, address_allowances_path().c_str(), request_peer_address(ctx).c_str(),
                        password_guess_clock());
  PROPAGATE(ctx, false);
  return true;
}

// A login by password: the requester with a login session of its own,
// remembered when the login form asked for it.
bool grant_with_session(thread_struct* ctx, const char* user, bool administrator) {
  grant_requester(ctx, user, administrator);
  if (!start_login_session(ctx)) PROPAGATE(ctx, false);
  if (!remember_login(ctx)) PROPAGATE(ctx, false);
  return true;
}

// The administrator, by a right password (its guess given back).
bool grant_administrator_login(thread_struct* ctx) {
  if (!give_back_password_guess(ctx)) PROPAGATE(ctx, false);
  if (!grant_with_session(ctx, ADMINISTRATOR_USER, true)) PROPAGATE(ctx, false);
  return true;
}

// Asks the external command about user and password and takes its answer.
bool authenticate_by_command(thread_struct* ctx, const sstring& user, const sstring& password,
                             LoginPrompt& prompt) {
  if (!take_authentication_command_slot()) {
    ask_for_login(prompt, LoginNote::Busy, AUTHENTICATION_COMMAND_BUSY_RETRY_SECONDS);
    return true;
  }
  // A name with a line break could not be kept in a session record.
  sstring answer;
  bool ran = true;
  if (!user.contains('\n') && !user.contains('\r'))
    ran = run_authentication_command(ctx, ctx->config->authentication_command_line, user,
                                     password, answer);
  give_back_authentication_command_slot();
  if (!ran) PROPAGATE(ctx, false);
  if (answer.empty() || answer == "*FAILED*") {
    ask_for_login(prompt, LoginNote::Failed);
    return true;
  }
  if (!give_back_password_guess(ctx)) PROPAGATE(ctx, false);
  bool administrator = answer == "*ADMIN*";
  if (!administrator) requester_record(ctx).allowed_profiles.push_back(answer);
  if (!grant_with_session(ctx, user.c_str(), administrator)) PROPAGATE(ctx, false);
  return true;
}

// A viewer's profile unlocked by its view password for the rest of the
// login: the login session records it (a new one when there is none).
bool unlock_profile(thread_struct* ctx, const sstring& profile) {
  RequesterRecord& requester = requester_record(ctx);
  // The profile stays open for this login; the password itself is kept nowhere.
  requester.allowed_profiles.push_back(profile);
  if (requester.session_token.empty()) {
    if (!start_login_session(ctx)) PROPAGATE(ctx, false);
    return true;
  }
  LoginSession session;
  if (find_login_session(ctx, requester.session_token.c_str(), time(nullptr), session)) {
    session.profiles = requester.allowed_profiles;
    update_login_session(ctx, requester.session_token.c_str(), session);
    PROPAGATE(ctx, false);
  }
  return true;
}

}  // namespace

bool take_request_password_guess(thread_struct* ctx, LoginPrompt& prompt) {
  int wait = take_password_guess(ctx, address_allowances_path().c_str(),
                                 request_peer_address(ctx).c_str(), password_guess_clock());
  PROPAGATE(ctx, false);
  if (wait != 0) ask_for_login(prompt, LoginNote::TooManyGuesses, wait);
  return true;
}

void record_requester(thread_struct* ctx) {
  TaskRequester& requester = ctx->globals->requester;
  const RequesterRecord& record = requester_record(ctx);
  requester.administrator = record.admin_authenticated;
  requester.session =
      record.session_token.empty() ? sstring() : md5_hex_of_string(record.session_token);
}

void grant_requester(thread_struct* ctx, const char* user, bool administrator) {
  RequesterRecord& record = requester_record(ctx);
  record.authenticated = 1;
  record.admin_authenticated = administrator ? 1 : 0;
  record.authenticated_user = user;
  record_requester(ctx);
}

bool decide_requester(thread_struct* ctx, LoginPrompt& prompt) {
  if (requester_record(ctx).authenticated || !response_record(ctx->globals).browser_mode)
    return true;
  bool external = authentication_command_configured(ctx);

  // The administrator by the password just chosen or typed on a first-run page.
  sstring chosen = get_cgi_parameter(ctx, "password1");
  if (!chosen.empty() && !requester_record(ctx).admin_password_digest.empty()) {
    if (!take_request_password_guess(ctx, prompt)) PROPAGATE(ctx, false);
    if (prompt.wanted) return true;
    if (administrator_password_matches(ctx, chosen)) return grant_administrator_login(ctx);
  }
  if (is_trusted_host(ctx)) {
    grant_requester(ctx, ADMINISTRATOR_USER, true);
    return true;
  }
  sstring user = first_parameter(ctx, "cgionly_authentication_username", "cgionly_authusername");
  sstring password =
      first_parameter(ctx, "cgionly_authentication_password", "cgionly_authpassword");
  // A viewer's password is a profile's, checked (and counted) with the profile.
  bool viewer_login = !external && user == VIEWER_USER;
  // A login typed now is a new login, whoever this browser's session was.
  bool logging_in = !password.empty() && !viewer_login;
  if (!logging_in && resume_login_session(ctx)) return true;
  if (!password.empty() && !viewer_login && (!external || !user.empty())) {
    if (!take_request_password_guess(ctx, prompt)) PROPAGATE(ctx, false);
    if (prompt.wanted) return true;
  }
  if (!external && (user.empty() || user == ADMINISTRATOR_USER) &&
      administrator_password_matches(ctx, password))
    return grant_administrator_login(ctx);
  if (external && !user.empty() && !password.empty())
    return authenticate_by_command(ctx, user, password, prompt);
  // A password that was given but not accepted.
  if (!password.empty() && !viewer_login) {
    ask_for_login(prompt, LoginNote::Failed);
    return true;
  }
  if (external) {
    ask_for_login(prompt, LoginNote::None);
    return true;
  }
  // A viewer: what a viewer may do is decided with the request's action and
  // profile (decide_profile_permission).
  grant_requester(ctx, VIEWER_USER, false);
  return true;
}

bool decide_profile_permission(thread_struct* ctx, const sstring& profile, bool& allowed,
                               LoginPrompt& prompt) {
  allowed = false;
  if (!decide_requester(ctx, prompt)) PROPAGATE(ctx, false);
  if (prompt.wanted) return true;
  const RequesterRecord& requester = requester_record(ctx);
  allowed = true;
  if (!response_record(ctx).browser_mode || profile.empty() || requester.admin_authenticated)
    return true;
  for (const sstring& unlocked : requester.allowed_profiles)
    if (unlocked == profile) return true;
  allowed = false;
  if (authentication_command_configured(ctx)) return true;
  if (ctx->config->action != ConfigAction::ViewStatistics) return true;
  const sstring& view_password = ctx->config->config_view_statistics_password;
  if (view_password.empty()) {
    allowed = true;
    return true;
  }

  sstring entered = get_cgi_parameter(ctx, "entered_config_password");
  if (entered.empty() && get_cgi_parameter(ctx, "cgionly_authentication_username") == VIEWER_USER)
    entered = get_cgi_parameter(ctx, "cgionly_authentication_password");
  if (entered.empty()) return true;
  if (!take_request_password_guess(ctx, prompt)) PROPAGATE(ctx, false);
  if (prompt.wanted) return true;
  if (constant_time_equal(entered.c_str(), view_password.c_str())) {
    if (!give_back_password_guess(ctx)) PROPAGATE(ctx, false);
    if (!unlock_profile(ctx, profile)) PROPAGATE(ctx, false);
    allowed = true;
    return true;
  }
  if (administrator_password_matches(ctx, entered)) {
    if (!give_back_password_guess(ctx)) PROPAGATE(ctx, false);
    requester_record(ctx).allowed_profiles.clear();
    if (!grant_with_session(ctx, ADMINISTRATOR_USER, true)) PROPAGATE(ctx, false);
    allowed = true;
  }
  return true;
}

namespace {

// A secret given by the request, checked by matches only when its address has
// a guess left (a right one gives the guess back): beyond the limit nothing
// is compared.
bool check_guessed_secret(thread_struct* ctx, const sstring& given, bool& accepted,
                          LoginPrompt& prompt, bool (*matches)(thread_struct*, const sstring&)) {
  accepted = false;
  if (given.empty()) return true;
  if (!take_request_password_guess(ctx, prompt)) PROPAGATE(ctx, false);
  if (prompt.wanted || !matches(ctx, given)) return true;
  if (!give_back_password_guess(ctx)) PROPAGATE(ctx, false);
  accepted = true;
  return true;
}

}  // namespace

bool check_administrator_password(thread_struct* ctx, const sstring& password, bool& accepted,
                                  LoginPrompt& prompt) {
  return check_guessed_secret(ctx, password, accepted, prompt, administrator_password_matches);
}

bool check_setup_token(thread_struct* ctx, const sstring& token, bool& accepted,
                       LoginPrompt& prompt) {
  return check_guessed_secret(ctx, token, accepted, prompt, setup_token_accepted);
}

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
