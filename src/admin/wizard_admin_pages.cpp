// The wizard pages of the administrator's own tasks: logging in, the
// password pages, deleting a profile, creating many profiles from a
// template, the administration page and the confirmation before a database
// is erased. Names and texts that come from a request or a profile reach the
// page only through the HTML writer; a posted profile name passes the one
// validator of profile names before it reaches a path.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/profile_deletion.h"
#include "admin/authentication_pages.h"
#include "admin/profile_list.h"
#include "admin/wizard.h"
#include "admin/wizard_pages.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/sstring.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "filters/filter_lists.h"
#include "sources/log_source_info.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

void write_hidden(thread_struct* ctx, const char* name, std::string_view value) {
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", name),
             html::attribute("value", value), html::raw(">\n"));
}

// "{PASSWORD_LABEL}" with a password input that always starts empty.
void write_password_row(thread_struct* ctx, const char* name) {
  write_expanded_text(ctx, "{PASSWORD_LABEL} ");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"password\" value=\"\" autocomplete=\"off\""),
             html::attribute("name", name), html::raw(">\n"));
}

// The password pages that re-check the administrator password (checked by
// the wizard before the flow moves on).
void write_checked_password(thread_struct* ctx) {
  write_password_row(ctx, "password");
  PROPAGATE(ctx);
  write_hidden(ctx, "check_password", "t");
}

void write_text_then_name(thread_struct* ctx, const char* text, const sstring& name) {
  write_expanded_text(ctx, text);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<p><center><b><code>"), html::text(name),
             html::raw("</code></b></center><p>\n"));
}

// The profile named by the posted iso (or, on the first page of a deletion,
// the rfcf of the menu or chooser that asked for it), as a path in Configs;
// empty with the error pending when the name is not a profile name.
sstring posted_profile_path(thread_struct* ctx, sstring& name) {
  name = get_cgi_parameter(ctx, "iso");
  if (name.empty()) name = get_cgi_parameter(ctx, "rfcf");
  return profile_path(ctx, ProfileFolder::Configs, name.c_str());
}

// Every occurrence of from in the text values of the profile's options, in
// its log filters and log parsing filters and in its log sources becomes to:
// what a template's paths and names are called carries its name.
void rename_in_profile(thread_struct* ctx, const sstring& from, const sstring& to) {
  for (ConfigCommand* command : *ctx->config->config_commands) {
    if (!command->row || !command->is_saved()) continue;
    for (size_t i = 0; i < command->arguments.size(); i++) {
      ConfigVar* value = command->arguments[i];
      if (!value->is_string() || !strstr(value->text_value(), from.c_str())) continue;
      sstring text = value->text_value();
      text.replace_all(ctx, from.c_str(), to.c_str());
      set_string_option(ctx, command->long_name, int(i), text.c_str());
      PROPAGATE(ctx);
    }
  }
  for (bool parsing : {false, true}) {
    replace_text_in_filters(ctx, from.c_str(), to.c_str(), parsing);
    PROPAGATE(ctx);
  }
  replace_text_in_log_sources(ctx, from, to);
}

// One line of the create-many form: "name" or "name|options".
void create_one_profile(thread_struct* ctx, const sstring& templ, std::string_view line) {
  size_t bar = line.find('|');
  std::string name(line.substr(0, bar));
  std::string options = bar == std::string_view::npos ? "" : std::string(line.substr(bar + 1));
  sstring path = profile_path(ctx, ProfileFolder::Configs, name);
  PROPAGATE(ctx);
  // A name that is taken stops the list: a profile is never replaced silently.
  if (access(path.c_str(), F_OK) == 0) {
    RAISE_ERROR(ctx, "{ERROR_PROFILE_ALREADY_EXISTS}", name.c_str());
    return;
  }
  load_config_file(ctx, templ, CONFIG_MODE_PROFILE);
  PROPAGATE(ctx);
  rename_in_profile(ctx, templ, sstring(name.c_str()));
  PROPAGATE(ctx);
  if (!options.empty()) {
    RequestTextScope scope(ctx, true);
    run_config_text(ctx, sstring(options.c_str()), "(adding command line options into config)",
                    CONFIG_MODE_COMMAND_LINE);
    PROPAGATE(ctx);
  }
  write_new_profile(ctx, sstring(name.c_str()));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<li> <b>"), html::text(name), html::raw("</b>"));
  if (!options.empty())
    write_html(ctx, html::raw(" &nbsp;&nbsp;&nbsp; (<code>"), html::text(options),
               html::raw("</code>)"));
  write_html(ctx, html::raw("<br>\n"));
}

// Deleting: the form's POST that also carries the administrator password.
void require_verified_password_post(thread_struct* ctx) {
  if (!require_wizard_form_post(ctx, "configdeleted")) return;
  bool matches = administrator_password_accepted(ctx, get_cgi_parameter(ctx, "password"));
  PROPAGATE(ctx);
  if (!matches) RAISE_ERROR(ctx, "{ERROR_INCORRECT_PASSWORD}");
}

}  // namespace

void write_start_page(thread_struct* ctx) {
  write_html(ctx, html::raw("<b>INTERNAL ERROR</b>: This is the Start of Interview page, which "
                            "should never appear.\n"));
}

// A request that names such a step (a requester's own words) is refused.
void write_never_shown_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "{ERROR_WIZARD_STEP_REFUSED}", request_plan(ctx).wizard,
              request_plan(ctx).page);
}

void write_authenticate_page(thread_struct* ctx) {
  write_html(ctx, html::raw("<center>\n"));
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_authenticate}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_hidden(ctx, "cgionly_savepasswordcookie", "false");
  sstring open = get_cgi_parameter(ctx, "cgionly_openconfig");
  if (!open.empty()) {
    sstring profile = get_cgi_parameter(ctx, "rfcf");
    if (is_valid_profile_name(profile.c_str())) {
      write_hidden(ctx, "rfcf", profile.c_str());
      write_hidden(ctx, "cgionly_openconfig", "true");
    }
  }
  write_html(ctx, html::raw("<table border=\"0\">\n"));
  // A login that was tried and refused: the page says so and never shows
  // back what was typed.
  if (!get_cgi_parameter(ctx, "cgionly_authentication_password").empty())
    write_html(ctx, html::raw("<tr><td></td><td><font color=\"#ff0000\"><b>Error: authentication "
                              "failed.</b></font></td></tr>\n"));
  if (!ctx->config->authentication_command_line.empty()) {
    write_expanded_between(ctx, html::raw("<tr><td>"), "{USERNAME_PROMPT}",
                           html::raw(":</td><td><input type=\"text\" "
                                     "name=\"cgionly_authentication_username\"></td></tr>\n"));
  } else {
    write_expanded_between(ctx, html::raw("<tr><td>"), "{USERNAME_PROMPT}",
                           html::raw(":</td><td>"));
    PROPAGATE(ctx);
    write_expanded_between(ctx, html::raw(""), "{ADMINISTRATOR}", html::raw(""));
    PROPAGATE(ctx);
    write_hidden(ctx, "cgionly_authentication_username", "default_admin");
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  PROPAGATE(ctx);
  write_expanded_between(
      ctx, html::raw("<tr><td>"), "{PASSWORD_PROMPT}",
      html::raw(":</td><td><input type=\"password\" name=\"cgionly_authentication_password\" "
                "value=\"\" autocomplete=\"off\"></td></tr>\n<tr><td></td><td><input "
                "type=\"checkbox\" name=\"cgionly_savepasswordcookie\" value=\"true\"> "));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{AUTOLOGON_CHECKBOX}",
                         html::raw("</td></tr>\n</table>\n</center>\n"));
  PROPAGATE(ctx);
}

void write_passwordc_page(thread_struct* ctx) {
  write_html(ctx, html::raw("<center>\n"));
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_passwordc}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_checked_password(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center>\n"));
}

void write_configpasswordc_page(thread_struct* ctx) {
  write_html(ctx, html::raw("<center>\n"));
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_configpasswordc}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  if (!get_cgi_parameter(ctx, "entered_config_password").empty() ||
      !ctx->config->command_line_password.empty()) {
    write_expanded_between(ctx, html::raw("<p><font color=\"#ff0000\"><b>"),
                           "{AUTHENTICATION_FAILED}", html::raw("</b></font><p>\n"));
    PROPAGATE(ctx);
  }
  write_password_row(ctx, "entered_config_password");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center>\n"));
}

void write_passwordprefs_page(thread_struct* ctx) {
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_passwordprefs}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_checked_password(ctx);
}

void write_verifydelete_page(thread_struct* ctx) {
  sstring name;
  posted_profile_path(ctx, name);
  PROPAGATE(ctx);
  write_text_then_name(ctx, "{INTERVIEW_PAGE_CONTENTS_verifydelete}", name);
  PROPAGATE(ctx);
  write_hidden(ctx, "iso", name.c_str());
  write_checked_password(ctx);
}

void write_configdeleted_page(thread_struct* ctx) {
  require_verified_password_post(ctx);
  PROPAGATE(ctx);
  sstring name;
  posted_profile_path(ctx, name);
  PROPAGATE(ctx);
  ProfileDeletion deleted = delete_profile_and_database(ctx, name);
  PROPAGATE(ctx);
  write_text_then_name(ctx, "{INTERVIEW_PAGE_CONTENTS_configdeleted}", name);
  PROPAGATE(ctx);
  set_html_text_variable(ctx, "DELETED_DATABASE", deleted.database_folder);
  PROPAGATE(ctx);
  static const char* const SAID[] = {"{CONFIG_DELETED_NO_DATABASE}",
                                     "{CONFIG_DELETED_DATABASE_REMOVED}",
                                     "{CONFIG_DELETED_DATABASE_KEPT_FILES}",
                                     "{CONFIG_DELETED_NOT_A_DATABASE}"};
  write_html(ctx, html::raw("<p id=\"deleted_database\">"));
  write_expanded_text(ctx, SAID[int(deleted.database)]);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</p>\n"));
}

void write_createmanyconfigs_page(thread_struct* ctx) {
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_createmanyconfigs}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw("<table border=\"0\">\n<tr><td><b>"), "{TEMPLATE_LABEL}",
                         html::raw("</b>:</td><td><select name=\"cgionly_template_config\">\n"));
  PROPAGATE(ctx);
  for (const sstring& profile : profiles)
    write_html(ctx, html::raw("<option"), html::attribute("value", profile), html::raw(">"),
               html::text(profile), html::raw("</option>\n"));
  write_expanded_between(
      ctx, html::raw("</select></td></tr>\n<tr><td valign=\"top\"><b>"),
      "{CONFIGURATION_NAMES_LABEL}",
      html::raw("</b>:</td><td><textarea name=\"cgionly_confignames\" rows=\"15\" cols=\"60\" "
                "wrap=\"off\"></textarea></td></tr>\n</table>\n"));
  PROPAGATE(ctx);
}

void write_createdmanyconfigs_page(thread_struct* ctx) {
  if (!require_wizard_form_post(ctx, "createdmanyconfigs")) return;
  sstring templ = get_cgi_parameter(ctx, "cgionly_template_config");
  sstring template_path = profile_path(ctx, ProfileFolder::Configs, templ.c_str());
  PROPAGATE(ctx);
  if (access(template_path.c_str(), R_OK) != 0) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", template_path);
    return;
  }
  sstring lines = get_cgi_parameter(ctx, "cgionly_confignames");
  // Every name is checked before the first profile is written: a list with
  // a bad name writes nothing.
  std::vector<std::string> names;
  std::string_view rest = lines.c_str();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string_view name = line.substr(0, line.find('|'));
    if (!check_profile_name(ctx, name)) return;
    names.emplace_back(line);
  }
  write_text_then_name(ctx, "{INTERVIEW_PAGE_CONTENTS_createdmanyconfigs1}", templ);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<ul>\n"));
  for (const std::string& line : names) {
    create_one_profile(ctx, templ, line);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</ul><p>\n"));
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_createdmanyconfigs2}\n");
  PROPAGATE(ctx);
}

void write_moveloganalysisinfo_page(thread_struct* ctx) {
  write_hidden(ctx, "moveloganalysisinfo", "t");
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_moveloganalysisinfo}\n");
  PROPAGATE(ctx);
}

void write_adminpage_page(thread_struct* ctx) {
  sstring port = std::to_string(ctx->config->web_server_port).c_str();
  set_language_variable(ctx, "SERVER_PORT", port);
  PROPAGATE(ctx);
  if (!response_record(ctx).web_server_mode) return;
  write_expanded_between(ctx, html::raw("<center><p>"), "{ADMINPAGE_SERVERRUNNING}",
                         html::raw("</p>\n<input type=\"submit\" name=\"kill\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(
      ctx, html::raw(""), "{KILL_SERVER_BUTTON}",
      html::raw("\"><p><input type=\"submit\" name=\"cgionly_adminmenu\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{BACK_TO_ADMIN_MENU_BUTTON}",
                         html::raw("\"></center>\n"));
  PROPAGATE(ctx);
}

void write_verifydbdelete_page(thread_struct* ctx) {
  const sstring& folder = field_model_of(ctx)->database_directory;
  // A folder's name is data: its braces never expand.
  set_language_variable(ctx, "DELETING_DATABASE", protect_from_expansion(ctx, folder.c_str()));
  PROPAGATE(ctx);
  write_text_then_name(ctx, "{INTERVIEW_PAGE_CONTENTS_verifydbdelete}", folder);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center>\n"));
  write_checked_password(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center>\n"));
}
