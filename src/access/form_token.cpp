// form_token: see form_token.h.
#include "access/form_token.h"

#include "access/trusted_hosts.h"
#include "core/errors.h"
#include "core/login_sessions.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "web/request_record.h"

sstring request_form_token(thread_struct* ctx) {
  // Without a login (a trusted host, a viewer who gave no password) the token
  // belongs to the peer's address: a viewer elsewhere who reads it off a page
  // holds no token of a trusted host.
  if (requester_record(ctx).session_token.empty())
    return anti_forgery_token(ctx, (sstring("peer ") + request_peer_address(ctx)).c_str());
  return anti_forgery_token(ctx, requester_record(ctx).session_token.c_str());
}

bool posted_form_token_matches(thread_struct* ctx, const sstring& posted) {
  RequestRecord& request = request_record(ctx);
  if (request.method != "POST" || posted.empty() || !request_from_own_origin(request))
    return false;
  sstring expected = request_form_token(ctx);
  return !ctx->error_pending && constant_time_equal(posted.c_str(), expected.c_str());
}

bool accept_posted_form_token(thread_struct* ctx) {
  RequestRecord& request = request_record(ctx);
  if (request.form_token.empty() ||
      !posted_form_token_matches(ctx, get_cgi_parameter(ctx, FORM_TOKEN_FIELD)))
    return false;
  request.state_change_allowed = true;
  requester_record(ctx).state_change_request = 1;
  return true;
}
