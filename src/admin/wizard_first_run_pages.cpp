// The wizard pages of the first run: the missing LogAnalysisInfo folder and
// the administrator password. They write fixed markup and language texts of
// this program; the one request value shown, the profile of a report's
// address, goes in as escaped text.
#include "admin/wizard_pages.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/language_module.h"
#include "core/process_record.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_record.h"
#include "web/response_writer.h"

void write_loganalysisinfo_page(thread_struct* ctx) {
  if (ctx->globals->log_analysis_info_read_only) {
    write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_loganalysisinfo_readonly}");
    PROPAGATE(ctx);
  }
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_loganalysisinfo}\n");
  PROPAGATE(ctx);
}

namespace {

// Under a web server nothing was printed where the program started: the page
// names the token's file by its full path and the user who can read it.
void set_token_file_variables(thread_struct* ctx) {
  sstring file = get_log_analysis_info_dir() + "IPC/SetupToken";
  char full[PATH_MAX];
  if (realpath(file.c_str(), full)) file = full;
  const passwd* user = getpwuid(geteuid());
  sstring name = user ? sstring(user->pw_name) : sstring(std::to_string(geteuid()).c_str());
  set_language_variable(ctx, "SETUP_TOKEN_FILE", protect_from_expansion(ctx, file.c_str()));
  PROPAGATE(ctx);
  set_language_variable(ctx, "RUNNING_USER", protect_from_expansion(ctx, name.c_str()));
}

}  // namespace

void write_choosepassword_page(thread_struct* ctx) {
  // Before the first password the setup token proves the right to choose it.
  bool first_run = requester_record(ctx).admin_password_digest.empty();
  if (first_run && !get_cgi_parameter(ctx, "setup_token").empty()) {
    write_expanded_between(ctx, html::raw("<p><font color=\"#ff0000\"><b>"),
                           "{SETUP_TOKEN_REFUSED_TEXT}", html::raw("</b></font></p>\n"));
    PROPAGATE(ctx);
  }
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_choosepassword}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  if (first_run) {
    bool cgi = !response_record(ctx).web_server_mode;
    if (cgi) set_token_file_variables(ctx);
    PROPAGATE(ctx);
    write_expanded_between(ctx, html::raw(""), cgi ? "{SETUP_TOKEN_TEXT_CGI}" : "{SETUP_TOKEN_TEXT}",
                           html::raw("<p>\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<center><table border=\"0\">\n"));
  if (first_run) {
    write_expanded_between(
        ctx, html::raw("<tr><td>"), "{SETUP_TOKEN_LABEL}",
        html::raw("</td><td><input type=\"text\" name=\"setup_token\" size=\"40\" "
                  "autocomplete=\"off\" tabindex=\"1\"></td></tr>\n"));
    PROPAGATE(ctx);
  }
  write_expanded_between(ctx, html::raw("<tr><td>"), "{CHOOSE_PASSWORD_LABEL}",
                         html::raw(" </td><td><input type=\"password\" name=\"password1\" "
                                   "value=\"\" tabindex=\"2\"></td></tr>\n<tr><td>"));
  PROPAGATE(ctx);
  write_expanded_between(
      ctx, html::raw(""), "{RETYPE_PASSWORD_LABEL}",
      html::raw(": </td><td><input type=\"password\" name=\"password2\" value=\"\" "
                "tabindex=\"3\"></td></tr>\n</table></center>\n<hr>\n"));
  PROPAGATE(ctx);
  // The Enter key presses Admin Menu (wizard.cpp), which on a report's
  // address leads on to that report.
  const char* report = report_to_continue_to(ctx);
  if (report) set_html_text_variable(ctx, "REPORT_PROFILE", sstring(report));
  PROPAGATE(ctx);
  const char* buttons =
      report ? "{CHOOSE_PASSWORD_REPORT_LABEL}" : "{CHOOSE_PASSWORD_QUICK_START_LABEL}";
  write_expanded_between(ctx, html::raw(""), buttons, html::raw("\n"));
  PROPAGATE(ctx);
}

const char* report_to_continue_to(thread_struct* ctx) {
  const globals_struct* g = ctx->globals;
  if (g->command_line_word_count != 3 || strcmp(g->command_line_words[1], "view") != 0)
    return nullptr;
  return g->command_line_words[2];
}
