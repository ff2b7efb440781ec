// login_sessions: the server-side record of browser logins. A login gets a
// random token (128 bits, 32 hexadecimal digits) that the browser keeps in a
// cookie; the record it names (who logged in, which profiles were unlocked,
// when it expires) lives in LogAnalysisInfo/LoginSessions, one file per
// session named by the MD5 digest of its token and written owner-only. Files
// are replaced through a temporary name, so concurrent requests (threads or
// CGI processes) see a whole record or none; no lock. See
// docs/run_files.md for the file layout.
#pragma once

#include <ctime>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// How long a login lasts.
constexpr time_t LOGIN_SESSION_SECONDS = 8 * 3600;
// How long a login the browser was asked to remember lasts.
constexpr time_t REMEMBERED_LOGIN_SECONDS = 30 * 24 * 3600;

struct LoginSession {
  sstring user;  // "default_admin", "default_viewer" or an external user
  bool administrator = false;
  std::vector<sstring> profiles;  // profiles this login may use
  time_t expires = 0;
};

// Whether token has the form of a session token (32 lower-case hex digits).
bool is_session_token(std::string_view token);

// A new random token: 128 bits from the kernel's random source as 32
// lower-case hex digits. Empty with {ERROR_NO_RANDOM_BYTES} pending when the
// source fails.
sstring new_random_token(thread_struct* ctx);

// A new random token for session, its record written with expiry now +
// lifetime; expired records of other sessions are removed on the way. Empty
// with the error pending when no random bytes or no file could be had. Names
// with a line break cannot be stored and are left out.
sstring create_login_session(thread_struct* ctx, LoginSession& session, time_t now,
                             time_t lifetime = LOGIN_SESSION_SECONDS);

// Rewrites the record of an existing token (same expiry). Error pending on failure.
void update_login_session(thread_struct* ctx, std::string_view token, const LoginSession& session);

// The session of token when it exists and has not expired at now (an expired
// one is removed). Never raises: a missing, malformed or unreadable record is
// no session.
[[nodiscard]] bool find_login_session(thread_struct* ctx, std::string_view token, time_t now,
                                      LoginSession& session);

// Removes the record of token, if any. Never raises.
void end_login_session(thread_struct* ctx, std::string_view token);

// The anti-forgery token of the forms shown to a login: 32 hex digits derived
// from the installation's form secret (LogAnalysisInfo/FormSecret, made on
// first use) and session_token (empty for a requester trusted by address).
// A page from another site cannot read it, so a state change posted with it
// came from one of our own forms. Empty with the error pending when the
// secret can be neither read nor made.
sstring anti_forgery_token(thread_struct* ctx, std::string_view session_token);
