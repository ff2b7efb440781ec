// config_chooser: see config_chooser.h.
#include "admin/config_chooser.h"

#include <string>
#include <vector>

#include "admin/authentication_pages.h"
#include "admin/main_menu.h"
#include "admin/profile_list.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Whether the requester is offered the profile: the administrator every one;
// others not those hidden from users, and a user of the login command only
// those the command gave (a reader without a login is asked for a profile's
// view password when it is opened).
bool offered_to_requester(thread_struct* ctx, const sstring& profile) {
  const RequesterRecord& requester = requester_record(ctx);
  // Comes before the hidden check, so the administrator is offered hidden profiles too.
  if (requester.admin_authenticated) return true;
  if (profile_hidden_in_user_menu(ctx, profile)) return false;
  // Without a login command there is no list of allowed profiles to compare with; with one, an
  // empty list offers nothing.
  if (ctx->config->authentication_command_line.empty()) return true;
  for (const sstring& allowed : requester.allowed_profiles)
    if (allowed == profile) return true;
  return false;
}

}  // namespace

void generate_config_chooser_page(thread_struct* ctx, const char* variable,
                                  const char* title_template, const char* button_template,
                                  bool viewers_allowed) {
  // The login check comes before anything is listed or written, so a refused requester learns no
  // profile name and the login page is not mixed with this one.
  if (!viewers_allowed) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
  }
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  const char* button = expand_text(ctx, button_template);
  PROPAGATE(ctx);
  // Copied before the title's template is expanded, so the button's text does not depend on the
  // pointer expand_text returned.
  sstring button_text(button);
  begin_html_page(ctx, title_template, TitleBar::Admin);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form name=\"configsform\""), html::attribute("action", script_name(ctx)),
             html::raw(" method=\"POST\">\n"));
  // The administrator's back button is a form of the login like any other.
  if (!viewers_allowed || requester_record(ctx).admin_authenticated) write_form_token_field(ctx);
  write_html(ctx, html::raw("<br><table border=\"0\" align=\"center\"><tr><td align=\"center\">\n"
                            "<select name=\"rfcf\">\n"));
  // Profiles that are not offered are left out silently; when none remain, the list is written
  // empty.
  for (const sstring& profile : profiles)
    if (offered_to_requester(ctx, profile))
      write_html(ctx, html::raw("<option"), html::attribute("value", profile), html::raw(">"),
                 html::text(profile), html::raw("\n"));
  // The action's name is written twice with the same value, as the submit button and as a hidden
  // field, so it is posted even when the form is submitted without a click on the button.
  write_html(ctx, html::raw("</select>\n</td><td valign=\"center\">\n&nbsp;&nbsp;<input type=\"submit\""),
             html::attribute("name", variable), html::attribute("value", button_text),
             html::raw(">\n<input type=\"hidden\""), html::attribute("name", variable),
             html::attribute("value", button_text), html::raw(">\n</td></tr></table>\n"));
  // This button belongs to the same form, so a click on it posts cgionly_adminmenu together with
  // the hidden action field and the selected rfcf.
  if (requester_record(ctx).admin_authenticated) {
    write_expanded_between(ctx,
                           html::raw("<hr>\n<table align=\"center\" border=\"0\">\n<tr>\n"
                                     "<td><input type=\"submit\" name=\"cgionly_adminmenu\" "
                                     "value=\""),
                           "{BACK_TO_ADMIN_MENU_BUTTON}",
                           html::raw("\"></td>\n</tr>\n</table>\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</form>\n"));
  // The logout button follows the end of the chooser's form, so it is not one of that form's
  // fields. A requester known as default_viewer gets none, and the administrator has the back
  // button instead.
  if (!requester_record(ctx).admin_authenticated && requester_record(ctx).authenticated_user != "default_viewer") {
    write_html(ctx, html::raw("<p><center>"));
    write_post_button(ctx, std::string(script_name(ctx)) + "?logout", "{LOGOUT_BUTTON}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</center>\n"));
  }
  end_html_page(ctx);
  PROPAGATE(ctx);
  // A finished page also ends with an error pending; callers that use PROPAGATE then stop and
  // write nothing after it.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
