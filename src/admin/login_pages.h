// login_pages: the pages that ask a browser who it is — the login page, the
// page that asks a viewer for a profile's view password, and the logout page
// (the login page saying the login has ended). Each answers the request and
// ends the run (NO_ERROR_EXIT pending). The decisions that call for them are
// access/requester's.
#pragma once

#include "access/requester.h"

struct thread_struct;

// The login page, with the note of prompt; its form sends the credentials
// with the request's own URL, so that the request goes on once they are
// accepted. A page that refuses a login for a while (TooManyGuesses, Busy)
// says when to come back, in its text and as 429 with Retry-After.
void show_login_page(thread_struct* ctx, const LoginPrompt& prompt);

// The page that asks a viewer for the profile's view password (failed: the
// one given was wrong).
void show_profile_password_page(thread_struct* ctx, bool failed);

// The logout page: ends the login session, deletes the cookies and sends the
// browser to the start page. Ends the run with NO_ERROR_EXIT.
void generate_logout_page(thread_struct* ctx);
