// authentication_pages: see authentication_pages.h.
#include "admin/authentication_pages.h"

#include "access/authentication_command.h"
#include "access/requester.h"
#include "admin/login_pages.h"
#include "config/config_action.h"
#include "config/config_struct.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "database/post_config.h"
#include "web/response_record.h"

// Turns the requester decisions of the access layer into pages: each function asks for a decision,
// and a wanted LoginPrompt becomes the login page. The outcome travels as the pending error in
// ctx, so callers test it after each call before they go on. authorize_request joins the steps in
// order: requester, canonical action, then permission for the profile.
void authenticate_request(thread_struct* ctx) {
  LoginPrompt prompt;
  if (!decide_requester(ctx, prompt)) PROPAGATE(ctx);
  if (prompt.wanted) show_login_page(ctx, prompt);
}

void require_authentication_page(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  authenticate_request(ctx);
  PROPAGATE(ctx);
  if (requester_record(ctx).admin_authenticated) return;
  requester_record(ctx).admin_login_requested = 1;
  show_login_page(ctx, LoginPrompt{true, LoginNote::None, 0});
}

void require_login_page(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  authenticate_request(ctx);
  PROPAGATE(ctx);
  if (requester_record(ctx).authenticated) return;
  show_login_page(ctx, LoginPrompt{true, LoginNote::None, 0});
}

bool require_administrator(thread_struct* ctx) {
  // Relies on the login page leaving an error pending; a command-line run returns early there and
  // so passes as true.
  require_authentication_page(ctx);
  return !ctx->error_pending;
}

int check_profile_permission(thread_struct* ctx, const sstring& profile) {
  LoginPrompt prompt;
  bool allowed = false;
  if (!decide_profile_permission(ctx, profile, allowed, prompt)) PROPAGATE(ctx, 0);
  if (prompt.wanted) {
    show_login_page(ctx, prompt);
    return 0;
  }
  return allowed ? 1 : 0;
}

void authorize_request(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  authenticate_request(ctx);
  PROPAGATE(ctx);
  // Has to run before config->action is read below, since the choice between viewing and
  // administering rests on the canonical action.
  normalize_configuration_mode(ctx);
  PROPAGATE(ctx);
  bool external = authentication_command_configured(ctx);
  bool views = ctx->config->action == ConfigAction::ViewStatistics;
  // Without an authentication command, every action but viewing statistics needs the
  // administrator; profile permission is not consulted in this branch.
  if (!requester_record(ctx).admin_authenticated && !external && !views) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
    return;
  }
  const sstring& profile = ctx->config->config_name;
  int allowed = check_profile_permission(ctx, profile);
  PROPAGATE(ctx);
  if (allowed) return;
  if (!external && views) {
    // The flag is true when a password was posted; at this point it has not unlocked the profile.
    show_profile_password_page(ctx, !get_cgi_parameter(ctx, "entered_config_password").empty());
    PROPAGATE(ctx);
    return;
  }
  RAISE_ERROR(ctx, "{ERROR_NO_PROFILE_PERMISSION}", profile.c_str());
}

bool administrator_password_accepted(thread_struct* ctx, const sstring& password) {
  LoginPrompt prompt;
  bool accepted = false;
  if (!check_administrator_password(ctx, password, accepted, prompt)) PROPAGATE(ctx, false);
  if (prompt.wanted) show_login_page(ctx, prompt);
  return accepted;
}
