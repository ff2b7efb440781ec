// login_cookies: a requester's login session as the browser carries it. A
// login gets a session record (core/login_sessions) whose random token goes
// to the browser in HttpOnly, SameSite=Strict cookies; a login the browser
// was asked to remember gets a longer session of its own in cookies that
// outlive the browser's session. Cookies hold tokens and the user name,
// never a password. Works on the request's own records.
#pragma once

#include <string_view>

#include "core/sstring.h"

struct thread_struct;
struct LoginSession;

// Records a login session for the requester as decided and sends its
// cookies; the request's forms then carry the new login's token. False with
// the error pending when the session cannot be recorded.
[[nodiscard]] bool start_login_session(thread_struct* ctx);

// Takes up the session named by the request's token cookie, or else by its
// remembered-login cookie, when it is alive: the requester becomes that
// login's. False when there is none. Never raises.
bool resume_login_session(thread_struct* ctx);

// The login's "remember me" choice (form field cgionly_savepasswordcookie),
// taken when a password logs in: "true" gives the browser a login session of
// its own that lasts REMEMBERED_LOGIN_SECONDS, in a cookie that holds only
// its random token; "false" ends a remembered login and deletes its cookies.
// False with the error pending when the session cannot be recorded.
[[nodiscard]] bool remember_login(thread_struct* ctx);

// Ends every login session the request names (its own, its token cookie, its
// remembered login) and deletes the login's cookies. Never raises.
void end_request_login_sessions(thread_struct* ctx);

// The live login session named by the token cookie of cookie_header (the
// Cookie header's value), with the MD5 digest of its token; false without
// one. Never raises.
bool cookie_login_session(thread_struct* ctx, std::string_view cookie_header,
                          LoginSession& session, sstring& digest);

// The user name this browser logged in with last, when the login was
// remembered; "" otherwise.
sstring remembered_login_user(thread_struct* ctx);
// Whether this browser holds a remembered login.
bool has_remembered_login(thread_struct* ctx);
