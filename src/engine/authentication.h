// authentication: who sends a browser request (administrator, viewer, or a
// user known to the external authentication command) and what that requester
// may do: the login page, the profile-password page, the first-run page that
// sets the administrator password (LogAnalysisInfo/AdminPassword), trusted
// hosts, login sessions and their cookies. State lives in the request's own
// thread context; the files are replaced through temporary names. Password
// guesses are limited per client address (password_guesses.h), and only a
// few external commands run at once.
// Command-line runs are never authenticated.
#pragma once

#include <string_view>

#include "config/run_folders.h"
#include "core/task_requester.h"
#include "core/sstring.h"

struct thread_struct;

// Decides the requester of a browser request once per context, before any of
// the request's own text runs: the administrator by password, trusted host or
// login session; a user of the external command; otherwise a viewer, whose
// action and profile authorize_request checks later. A wrong password, or
// missing credentials with an external command, shows the login page and ends
// the run (NO_ERROR_EXIT pending). A new login records a session and sets its
// cookies.
void authenticate_request(thread_struct* ctx);

// For administrative pages: the login page (ending the run) unless the
// browser request is the administrator's.
void require_authentication_page(thread_struct* ctx);
// For pages of logged-in requesters: the login page (ending the run) unless
// the browser request has one (a viewer, a user of the authentication
// command, the administrator).
void require_login_page(thread_struct* ctx);

// After the request's text has run: a viewer may only view statistics (the
// canonical action decides, never a form flag); the profile named by
// config_name must be one the requester may use. Otherwise the login page, the
// profile-password page (both end the run), or {ERROR_NO_PROFILE_PERMISSION}.
void authorize_request(thread_struct* ctx);

// 1 when the requester may use profile (always for command-line runs and an
// empty name), 0 when not. A viewer who gives the profile's view password (form
// field entered_config_password) unlocks it for the rest of the login session.
int check_profile_permission(thread_struct* ctx, const sstring& profile);

// Loads the administrator password digest, converting an older AdminPassword
// or BrindlePassword file; without one, runs the first-run page that sets it
// (ending the run while it shows). Does nothing with an external command.
// {ERROR_READ_FILE}, {ERROR_PASSWORDS_DO_NOT_MATCH}, {ERROR_NO_PASSWORD_CHOSEN}.
void choose_password_page(thread_struct* ctx);

// Whether password is the administrator's, for pages that ask for it again.
// A wrong one counts as a guess of the request's address; when none are left
// the login page that says when to come back ends the run (false, error
// pending).
bool administrator_password_accepted(thread_struct* ctx, const sstring& password);

// Writes admin_password_digest to AdminPassword, owner read/write at most.
// Nothing with an empty digest or an external command.
void write_admin_password(thread_struct* ctx);

// 1 when the request's peer address (the socket's, or REMOTE_ADDR under CGI)
// matches an entry of trusted_hosts: an address exactly or a CIDR block.
int is_trusted_host(thread_struct* ctx);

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

// Whether address (IPv4 or IPv6 text) lies in entry ("addr" or "addr/bits").
// Names and malformed texts never match.
bool address_matches_trusted_entry(std::string_view address, std::string_view entry);

// Runs the external authentication command (program, looked up on PATH, no
// shell) with the user name as its one argument and the password on its
// standard input; first_line gets the first line of its output (at most 9,999
// bytes, without the line end), "" when it gives none within 10 seconds (it
// is then killed). A user name starting with "-" never reaches the command (it
// would be read as an option): "" at once. False with the error pending when
// it cannot be started.
bool run_authentication_command(thread_struct* ctx, const sstring& program, const sstring& user,
                                const sstring& password, sstring& first_line);

// The login's "remember me" choice (form field cgionly_savepasswordcookie),
// taken when a password logs in: "true" gives the browser a
// login session of its own that lasts REMEMBERED_LOGIN_SECONDS, in a cookie
// that holds only its random token; "false" ends a remembered login and
// deletes its cookies. Error pending when the session cannot be recorded.
void remember_login(thread_struct* ctx);

// The logout page: ends the login session, deletes the cookies and sends the
// browser to the start page. Ends the run with NO_ERROR_EXIT.
void generate_logout_page(thread_struct* ctx);

// The anti-forgery token of the requester's forms: tied to the login session,
// or without one to the peer's address. Error pending (empty) when the
// server's form secret cannot be read.
sstring request_form_token(thread_struct* ctx);
// Whether posted is the requester's token on a POST from the server's own
// origin (web/request_record: request_from_own_origin).
bool posted_form_token_matches(thread_struct* ctx, const sstring& posted);

// Equality of two texts in a time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);
