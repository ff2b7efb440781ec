// authentication_pages: the requester decisions of access/requester as a
// browser meets them: where a decision calls for the login page or a
// profile's password page, that page answers the request and the run ends
// (NO_ERROR_EXIT pending). Command-line runs are never authenticated.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Decides the requester of a browser request once per context, before any of
// the request's own text runs (access/requester decide_requester). A wrong
// password, or missing credentials with an external command, shows the login
// page and ends the run.
void authenticate_request(thread_struct* ctx);

// For administrative pages: the login page (ending the run) unless the
// browser request is the administrator's.
void require_authentication_page(thread_struct* ctx);
// For pages of logged-in requesters: the login page (ending the run) unless
// the browser request has one (a viewer, a user of the authentication
// command, the administrator).
void require_login_page(thread_struct* ctx);

// For the administrator's pages: true when the request is the
// administrator's; else false with the login page shown (NO_ERROR_EXIT
// pending).
bool require_administrator(thread_struct* ctx);

// After the request's text has run: a viewer may only view statistics (the
// canonical action decides, never a form flag); the profile named by
// config_name must be one the requester may use. Otherwise the login page, the
// profile-password page (both end the run), or {ERROR_NO_PROFILE_PERMISSION}.
void authorize_request(thread_struct* ctx);

// 1 when the requester may use profile (always for command-line runs and an
// empty name), 0 when not. A viewer who gives the profile's view password (form
// field entered_config_password) unlocks it for the rest of the login session.
int check_profile_permission(thread_struct* ctx, const sstring& profile);

// Whether password is the administrator's, for pages that ask for it again.
// A wrong one counts as a guess of the request's address; when none are left
// the login page that says when to come back ends the run (false, error
// pending).
bool administrator_password_accepted(thread_struct* ctx, const sstring& password);
