// requester: who sends a browser request — the administrator (by password,
// trusted host or login session), a user the external authentication command
// knows, or a viewer — decided once per request before any of its own text
// runs, and which profiles and pages that requester may reach. No page is
// written here: a decision that must be answered by the login page says so
// in a LoginPrompt, and the caller (admin/authentication_pages) shows it.
// Every password checked takes a guess from its client address's bucket
// (core/password_guesses). Command-line runs are never authenticated.
#pragma once

#include <string_view>

#include "config/run_folders.h"
#include "core/sstring.h"
#include "core/task_requester.h"

struct thread_struct;

// The user name of every administrator's login.
inline constexpr char ADMINISTRATOR_USER[] = "default_admin";
// The user name of a viewer, who logs in with a profile's view password.
inline constexpr char VIEWER_USER[] = "default_viewer";

// Why the login page is shown.
enum class LoginNote { None, Failed, TooManyGuesses, Busy, LoggedOut };

// The login page a decision asks for instead of its answer.
struct LoginPrompt {
  bool wanted = false;
  LoginNote note = LoginNote::None;
  int retry_seconds = 0;  // TooManyGuesses, Busy: when to come back
};

// Decides the requester of a browser request once per context: the
// administrator by password, trusted host or login session; a user of the
// external command; otherwise a viewer. A new login records a session and
// sets its cookies. prompt asks for the login page for a wrong password, for
// missing credentials with an external command, and when the address has no
// guess left or every external command is busy. False with the error pending
// on failure.
[[nodiscard]] bool decide_requester(thread_struct* ctx, LoginPrompt& prompt);

// Whether the requester may use profile (always for command-line runs and an
// empty name). A viewer who gives the profile's view password (form field
// entered_config_password) unlocks it for the rest of the login session; the
// administrator's password typed there logs the administrator in. prompt as
// for decide_requester. False with the error pending on failure.
[[nodiscard]] bool decide_profile_permission(thread_struct* ctx, const sstring& profile,
                                             bool& allowed, LoginPrompt& prompt);

// Whether password, typed again on a page that asks for it, is the
// administrator's. A wrong one counts as a guess of the request's address;
// prompt asks for the login page when none are left. False with the error
// pending on failure.
[[nodiscard]] bool check_administrator_password(thread_struct* ctx, const sstring& password,
                                                bool& accepted, LoginPrompt& prompt);

// Whether token is the first run's setup token, checked as a password is:
// a guess of the request's address is taken first (a right token gives it
// back), and with none left nothing is compared and prompt asks for the login
// page that says when to come back. False with the error pending on failure.
[[nodiscard]] bool check_setup_token(thread_struct* ctx, const sstring& token, bool& accepted,
                                     LoginPrompt& prompt);

// Takes a password guess of the request's address; when it has none left,
// prompt asks for the login page that says when to come back. False with the
// error pending when the count cannot be written.
[[nodiscard]] bool take_request_password_guess(thread_struct* ctx, LoginPrompt& prompt);

// Makes the requester user (the administrator or not) and records it as the
// owner of the tasks the unit of work starts.
void grant_requester(thread_struct* ctx, const char* user, bool administrator);
// Records the requester of the unit of work (globals_struct::requester: the
// administrator, or the digest of the login session's token).
void record_requester(thread_struct* ctx);

// The requester of a status-page request that is answered without a unit of
// work: the administrator for a trusted peer address, else the login session
// named by the token cookie of cookie_header (the Cookie header's value) when
// it is alive, else nobody. Never raises.
TaskRequester status_request_requester(thread_struct* ctx, std::string_view cookie_header,
                                       const sstring& peer);

// Whether the sender of a picture request (its peer address and its Cookie
// header's value) may see the pictures of a page made for owner: anyone when
// the page's profile is open to every reader; the administrator (a trusted
// peer or an administrator's login session); otherwise only a live login
// session that is the page's own or has the page's profile unlocked, never
// for an administrator's page. Never raises.
bool may_see_page_pictures(thread_struct* ctx, std::string_view cookie_header, const sstring& peer,
                           const PictureOwner& owner);
