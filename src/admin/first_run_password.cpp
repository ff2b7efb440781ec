// first_run_password: see first_run_password.h.
#include "admin/first_run_password.h"

#include "access/admin_password.h"
#include "access/authentication_command.h"
#include "access/requester.h"
#include "access/setup_token.h"
#include "admin/login_pages.h"
#include "admin/wizard.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "web/request_record.h"

namespace {

bool has_parameter(thread_struct* ctx, const char* name) {
  return !get_cgi_parameter(ctx, name).empty();
}

// Whether the request gives the setup token, checked as a password is: a wrong
// one uses up a guess of its address, and once they are used up no token is
// compared and the login page that says when to come back ends the run.
bool setup_token_given(thread_struct* ctx) {
  bool accepted = false;
  LoginPrompt prompt;
  if (!check_setup_token(ctx, get_cgi_parameter(ctx, "setup_token"), accepted, prompt))
    PROPAGATE(ctx, false);
  if (prompt.wanted) show_login_page(ctx, prompt);
  return accepted;
}

}  // namespace

void choose_password_page(thread_struct* ctx) {
  if (authentication_command_configured(ctx)) return;
  bool found = false;
  if (!load_admin_password(ctx, found)) PROPAGATE(ctx);
  if (found) return;

  // The first run: no administrator password yet. Every browser request gets
  // the first-run page; only the holder of the setup token may choose.
  ensure_setup_token(ctx);
  PROPAGATE(ctx);
  sstring interview = get_cgi_parameter(ctx, "i");
  if (interview.empty()) interview = request_plan(ctx).wizard;
  sstring password = get_cgi_parameter(ctx, "password1");
  if (!password.empty() && setup_token_given(ctx)) {
    PROPAGATE(ctx);
    if (password != get_cgi_parameter(ctx, "password2")) {
      RAISE_ERROR(ctx, "{ERROR_PASSWORDS_DO_NOT_MATCH}");
      return;
    }
    if (!store_admin_password(ctx, password)) PROPAGATE(ctx);
    discard_setup_token(ctx);
    if (has_parameter(ctx, "quickstart")) {
      start_wizard(ctx, "quickstart");
      return;
    }
    ctx->globals->admin_password_chosen = 1;
    return;
  }
  PROPAGATE(ctx);
  if (password.empty() && interview == "choosepassword" &&
      (has_parameter(ctx, "finish") ||
       (has_parameter(ctx, "quickstart") && !has_parameter(ctx, "password")))) {
    RAISE_ERROR(ctx, "{ERROR_NO_PASSWORD_CHOSEN}");
    return;
  }
  start_wizard(ctx, "choosepassword");
}

bool first_run_password_pending(thread_struct* ctx) {
  return !authentication_command_configured(ctx) &&
         requester_record(ctx).admin_password_digest.empty();
}
