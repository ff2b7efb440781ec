// form_token: the anti-forgery token of the requester's forms and the
// decision whether a request is a state-change request: a POST from the
// server's own origin that carries the requester's token. Works on the
// request's own records; the token's secret is core/login_sessions'.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The anti-forgery token of the requester's forms: tied to the login session,
// or without one to the peer's address. Error pending (empty) when the
// server's form secret cannot be read.
sstring request_form_token(thread_struct* ctx);

// Whether posted is the requester's token on a POST from the server's own
// origin (web/request_record: request_from_own_origin).
bool posted_form_token_matches(thread_struct* ctx, const sstring& posted);

// Whether ctx's request is a POST that carries its login's anti-forgery token
// (request_record(ctx).form_token, set once the requester is known); marks
// the request's state_change_allowed (a state-change request) when it does.
bool accept_posted_form_token(thread_struct* ctx);
