// login_pages: see login_pages.h. Passwords never reach a page: the forms
// post them back and nothing shows them again.
#include "admin/login_pages.h"

#include <cstring>
#include <string>

#include "access/authentication_command.h"
#include "access/login_cookies.h"
#include "access/requester.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// The URL this request came with: the program and its query as received.
std::string own_url(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  std::string url = script_name(ctx);
  const char* query = nullptr;
  if (g->argument_count >= 2 && g->argument_vector)
    query = g->argument_vector[1];
  else if (!request_record(ctx).query.empty())
    query = request_record(ctx).query.c_str();
  if (query && *query) url += std::string("?") + query;
  return url;
}

void begin_page(thread_struct* ctx, const char* title_key, const char* status = "200 OK") {
  std::string title = std::string("{") + title_key + "}";
  begin_html_page(ctx, title.c_str(), TitleBar::None, status);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center>\n<br><br>\n"));
  write_expanded_between(ctx, html::raw("<font size=+2>"), title.c_str(),
                         html::raw("</font><p>\n"));
  PROPAGATE(ctx);
}

void begin_form(thread_struct* ctx, const std::string& action) {
  write_html(ctx, html::raw("<form"), html::attribute("action", action),
             html::raw(" method=POST>\n"));
}

void end_page(thread_struct* ctx) {
  write_html(ctx, html::raw("</center>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

}  // namespace

void show_login_page(thread_struct* ctx, const LoginPrompt& prompt) {
  LoginNote note = prompt.note;
  requester_record(ctx).login_page_shown = 1;
  bool external = authentication_command_configured(ctx);
  bool refused = note == LoginNote::TooManyGuesses || note == LoginNote::Busy;
  if (refused) {
    std::string seconds = std::to_string(prompt.retry_seconds);
    ctx->extra_headers += ("Retry-After: " + seconds + "\r\n").c_str();
    set_language_variable(ctx, "RETRY_AFTER_SECONDS", seconds.c_str());
    PROPAGATE(ctx);
  }
  begin_page(ctx, "LOGIN_PAGE_TITLE", refused ? "429 Too Many Requests" : "200 OK");
  PROPAGATE(ctx);
  if (note == LoginNote::Failed)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGIN_FAILED_TEXT}", html::raw("</b><p>\n"));
  if (note == LoginNote::TooManyGuesses)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGIN_TOO_MANY_GUESSES_TEXT}",
                           html::raw("</b><p>\n"));
  if (note == LoginNote::Busy)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGIN_BUSY_TEXT}", html::raw("</b><p>\n"));
  if (note == LoginNote::LoggedOut)
    write_expanded_between(ctx, html::raw("<b>"), "{LOGGED_OUT_TEXT}", html::raw("</b><p>\n"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""),
                         external ? "{LOGIN_PAGE_USER_TEXT}" : "{LOGIN_PAGE_TEXT}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  // After a logout the form goes to the start page: its own URL would log out again.
  begin_form(ctx, note == LoginNote::LoggedOut ? std::string(script_name(ctx)) : own_url(ctx));
  // An unticked box posts "false": a login made without it forgets the one
  // this browser had remembered.
  write_html(ctx, html::raw("<input type=hidden name=cgionly_savepasswordcookie value=false>\n"));
  if (external) {
    // The user name this browser logged in with last, when it was remembered.
    write_expanded_text(ctx, "{LOGIN_USERNAME_LABEL} ");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<input type=text name=cgionly_authentication_username"),
               html::attribute("value", remembered_login_user(ctx)), html::raw("><p>\n"));
  } else {
    write_expanded_between(ctx, html::raw(""), "{LOGIN_USERNAME_LABEL} {ADMINISTRATOR}",
                           html::raw("<p>\n"));
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<input type=hidden name=cgionly_authentication_username"),
               html::attribute("value", ADMINISTRATOR_USER), html::raw(">\n"));
  }
  write_expanded_between(
      ctx, html::raw(""), "{LOGIN_PASSWORD_LABEL}",
      html::raw(" <input type=password name=cgionly_authentication_password><p>\n<input "
                "type=checkbox name=cgionly_savepasswordcookie value=true id=remember"));
  PROPAGATE(ctx);
  // Checked while this browser has a remembered login (not once it logged out).
  if (note != LoginNote::LoggedOut && has_remembered_login(ctx))
    write_html(ctx, html::raw(" checked"));
  write_expanded_between(ctx, html::raw("> <label for=remember>"), "{REMEMBER_LOGIN_LABEL}",
                         html::raw("</label><p>\n<input type=submit name=cgionly_login value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{LOGIN_BUTTON}", html::raw("\">\n</form>\n"));
  PROPAGATE(ctx);
  end_page(ctx);
}

void show_profile_password_page(thread_struct* ctx, bool failed) {
  begin_page(ctx, "PROFILE_PASSWORD_TITLE");
  PROPAGATE(ctx);
  if (failed)
    write_expanded_between(ctx, html::raw("<b>"), "{PROFILE_PASSWORD_FAILED_TEXT}",
                           html::raw("</b><p>\n"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{PROFILE_PASSWORD_TEXT}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  begin_form(ctx, own_url(ctx));
  write_expanded_between(ctx, html::raw(""), "{LOGIN_PASSWORD_LABEL}",
                         html::raw(" <input type=password name=entered_config_password><p>\n<input "
                                   "type=submit name=cgionly_viewstats value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{VIEW_STATISTICS_FOR_BUTTON}",
                         html::raw("\">\n</form>\n"));
  PROPAGATE(ctx);
  end_page(ctx);
}

void generate_logout_page(thread_struct* ctx) {
  end_request_login_sessions(ctx);
  // The browser goes on to the address the preferences name for after a
  // logout (an option that never holds a line break, so it ends one header).
  const sstring& after = ctx->config->logout_url;
  if (!after.empty() && !strpbrk(after.c_str(), "\r\n"))
    ctx->extra_headers += (std::string("Refresh: 0; URL=") + after.c_str() + "\r\n").c_str();
  // The login page, saying that the login has ended.
  LoginPrompt logged_out;
  logged_out.wanted = true;
  logged_out.note = LoginNote::LoggedOut;
  show_login_page(ctx, logged_out);
}
