// form_dispatcher: see form_dispatcher.h. The choices that only run an
// internal text are rows of one table; the others (documentation, deletion,
// stopping the server, writing a profile, the scheduler, logging out) are
// steps of their own, in the order the dispatcher tests them.
#include "core/request_values.h"
#include "engine/form_dispatcher.h"

#include <cstring>
#include <string>
#include <string_view>

#include "admin/config_chooser.h"
#include "admin/config_pages.h"
#include "admin/form_variables.h"
#include "admin/help_pages.h"
#include "admin/help_search.h"
#include "admin/main_menu.h"
#include "admin/posted_options.h"
#include "admin/profile_deletion.h"
#include "admin/tree_editor.h"
#include "admin/wizard.h"
#include "admin/wizard_pages.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/request_rules.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "config/ipc_files.h"
#include "config/locate_log_analysis_info.h"
#include "config/preferences.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "database/database_files.h"
#include "database/field_model.h"
#include "database/database_writer.h"
#include "database/post_config.h"
#include "engine/authentication.h"
#include "engine/bug_report_mail.h"
#include "core/login_sessions.h"
#include "engine/page_table.h"
#include "engine/read_command_line_config.h"
#include "engine/run.h"
#include "engine/scheduler_page.h"
#include "reports/view.h"
#include "web/error_page.h"
#include "web/html_page.h"
#include "web/progress_bar.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

constexpr unsigned IMAGE = FORM_IMAGE, BUTTON = FORM_BUTTON, ADMIN_MENU = FORM_ADMIN_MENU,
                   CONFIG_MENU = FORM_CONFIG_MENU;

const FormChoice CHOICES[] = {
    {"openconfig", IMAGE | BUTTON | ADMIN_MENU, true, "configpage", "configpage", nullptr, nullptr,
     false},
    {"quickstart", IMAGE | ADMIN_MENU, false, "quickstart", "start", nullptr, nullptr, false},
    {"createconfig", IMAGE | ADMIN_MENU, false, "createconfig", "start", nullptr, nullptr, false},
    {"createmanyconfigs", IMAGE | ADMIN_MENU, false, "createmanyconfigs", "start", nullptr, nullptr,
     false},
    {"addlogdata", CONFIG_MENU, true, "addlogdata", "start", nullptr, nullptr, false},
    {"editoptions", CONFIG_MENU, true, "editoptions", "editoptions", nullptr, nullptr, false},
    {"databaseinfo", CONFIG_MENU, true, "databaseinfo", "databaseinfo", nullptr, nullptr, false},
    // The scan button of the database information page shows the page again,
    // which runs the scan for it.
    {"scanlogsource", BUTTON, true, "databaseinfo", "databaseinfo", nullptr, nullptr, false},
    {"addlogfinish", BUTTON, true, "", "", "ud", nullptr, false},
    {"modifyprefs", IMAGE | ADMIN_MENU, false, "preferences", "preferences", nullptr,
     "global_server", false},
    {"modifydefaultconfig", IMAGE | ADMIN_MENU, false, "defaultconfig", "defaultconfig", nullptr,
     "logsource", false},
    {"saveas", CONFIG_MENU, true, "saveexisting", "start", nullptr, nullptr, true},
    {"rebuilddb", CONFIG_MENU, true, "", "", "createdatabase", nullptr, false},
    {"updatedb", CONFIG_MENU, true, "", "", "updatedatabase", nullptr, false},
    {"expiredatabase", CONFIG_MENU, true, "", "", "expire_database", nullptr, false},
    {"convertdatabase", CONFIG_MENU, true, "", "", "convert_61_database", nullptr, false},
    {"generatehtml", CONFIG_MENU, true, "", "", "generate_html_files", nullptr, false},
    {"sendviewbyemail", CONFIG_MENU, true, "", "", "send_view_by_email", nullptr, false},
    {"scheduling", IMAGE | ADMIN_MENU, false, "scheduling", "scheduling", nullptr, nullptr, false},
    {"configpage", BUTTON, true, "configpage", "configpage", nullptr, nullptr, false},
};

const char* const TREE_TYPES[] = {"view",     "dbfield",          "logfield",
                                  "logfilter", "logparsingfilter", "logsource"};

bool present(thread_struct* ctx, const char* name) {
  return !get_cgi_parameter(ctx, name).empty();
}

bool present(thread_struct* ctx, const std::string& name) { return present(ctx, name.c_str()); }

bool selected(thread_struct* ctx, const char* name, unsigned forms) {
  std::string field = std::string("cgionly_") + name;
  // A choice of the profile menu is also the button of the page that chooses
  // the profile for it.
  return ((forms & IMAGE) && present(ctx, field + ".x")) ||
         ((forms & (BUTTON | CONFIG_MENU)) && present(ctx, field)) ||
         ((forms & ADMIN_MENU) && get_cgi_parameter(ctx, "cgionly_adminmenuoption") == name) ||
         ((forms & CONFIG_MENU) && get_cgi_parameter(ctx, "cgionly_configmenuoption") == name);
}

// The Back/Cancel button to the main menu cancels a choice posted with it.
bool cancelled(thread_struct* ctx) { return present(ctx, "cgionly_adminmenu"); }

// The page or action a choice leads to, in the order a text of the options
// would set them.
void apply_choice(thread_struct* ctx, const FormChoice& choice) {
  set_string_options(ctx,
                     {{"interview", choice.interview}, {"interview_page", choice.interview_page}});
  PROPAGATE(ctx);
  if (choice.forgets_profile) {
    set_string_options(ctx, {{"read_from_config_file", ""}, {"write_to_config_file", ""}});
    PROPAGATE(ctx);
  }
  if (choice.action) {
    set_string_option(ctx, "configuration_mode", 0, choice.action);
    PROPAGATE(ctx);
  }
  if (choice.category) {
    set_string_option(ctx, "active_category", 0, choice.category);
    PROPAGATE(ctx);
  }
}

// The options of the administrator's pages cleared: the run shows no page
// of a wizard or an editor.
void leave_pages(thread_struct* ctx) {
  set_string_options(ctx, {{"interview", ""}, {"interview_page", ""}});
}

// The administrator's choices: the login page (ending the run) for anyone
// else, and only from a form of this login, which a page of another site
// cannot post.
void require_administrator_form(thread_struct* ctx, const char* what) {
  require_authentication_page(ctx);
  PROPAGATE(ctx);
  if (request_record(ctx).state_change_allowed) return;
  request_record(ctx).error_status = "403 Forbidden";
  RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", what);
}

// A progress page's Cancel button: a logged-in requester's form with its
// token (a foreign page cannot stop a build); the task must be one the
// requester may reach, or the answer is that it does not exist.
void cancel_posted_task(thread_struct* ctx, long task) {
  require_login_page(ctx);
  PROPAGATE(ctx);
  if (!request_record(ctx).state_change_allowed) {
    request_record(ctx).error_status = "403 Forbidden";
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", "cancel");
    return;
  }
  cancel_background_task(ctx, (unsigned long)task);
}

// The profile the form names (rfcf), checked as every profile name from a
// request is, and loaded into the request's configuration. Empty when the
// form names none.
sstring load_posted_profile(thread_struct* ctx) {
  sstring profile = get_cgi_parameter(ctx, "rfcf");
  if (profile.empty()) return profile;
  open_request_profile(ctx, profile);
  PROPAGATE(ctx, sstring());
  // A profile whose text sets no name is known by its file's name.
  if (ctx->config->config_name.empty()) {
    set_string_option(ctx, "config_name", 0, profile.c_str());
    PROPAGATE(ctx, sstring());
    ctx->config->config_name = profile;
  }
  return profile;
}

// Deletes profile and its database, then shows the main menu. Only with the administrator's password typed again on the page that
// asks before a deletion.
void delete_profile(thread_struct* ctx, const sstring& profile) {
  sstring password = get_cgi_parameter(ctx, "cgionly_deletepassword");
  // Without the password: the page that asks for it, naming the profile.
  if (password.empty() || request_record(ctx).method != "POST") {
    start_wizard(ctx, "deleteconfig");
    return;
  }
  if (!administrator_password_accepted(ctx, password)) {
    if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_INCORRECT_PASSWORD}");
    return;
  }
  delete_profile_and_database(ctx, profile);
  PROPAGATE(ctx);
  generate_main_menu_page(ctx);
}

// Answers, then stops the server the way a Terminate file does: no new work,
// running tasks cancelled and given time to end, IPC/Killed written, exit 0.
// A CGI run only writes Killed for its launcher.
void kill_server(thread_struct* ctx) {
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
                            "<HTML><HEAD><TITLE>Server killed</TITLE></HEAD>\n"
                            "<BODY BGCOLOR=\"#ffffff\">\n"
                            "<br><br><br><br><center><b>The Brindle process has been "
                            "terminated.</b></center></body>\n</html>\n"));
  end_response(ctx, false);
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_ERRORS, "\nServer killed at administrator's request.\n\n");
  bool server = process_record().web_server;
  write_ipc_file(ctx, server ? "Terminate" : "Killed", server ? "Terminate" : "Killed", false,
                 true);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

// "limit_to_checked_and_switch_to_view_<n>": view n of the profile's list,
// taken only when the profile has it.
void switch_to_checked_view(thread_struct* ctx) {
  static const char PREFIX[] = "limit_to_checked_and_switch_to_view_";
  sstring value = get_cgi_parameter(ctx, "cgionly_doChecksOptionNum");
  if (!value.starts_with(PREFIX)) return;
  std::string_view number(value.c_str() + strlen(PREFIX));
  if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != number.npos)
    return;
  size_t view = size_t(std::stoul(std::string(number)));
  if (view >= view_list(ctx->config).size()) return;
  set_string_option(ctx, "active_statistics_view", 0, std::string(number).c_str());
}

// The current profile written to its file in Configs, without the pages it
// was shown on; back on the profile's page after when back_to_page.
void write_current_profile(thread_struct* ctx, bool back_to_page) {
  sstring profile = ctx->config->config_name;
  if (!check_profile_name(ctx, profile.c_str())) return;
  leave_pages(ctx);
  PROPAGATE(ctx);
  set_string_options(ctx, {{"config_name", profile.c_str()},
                           {"read_from_config_file", profile.c_str()},
                           {"write_to_config_file", ""}});
  PROPAGATE(ctx);
  write_config_file(ctx, profile);
  PROPAGATE(ctx);
  if (back_to_page)
    set_string_options(ctx, {{"interview", "configpage"}, {"interview_page", "configpage"}});
}

void save_changes(thread_struct* ctx) {
  if (ctx->config->interview == "preferences") {
    leave_pages(ctx);
    PROPAGATE(ctx);
    write_preferences(ctx, get_default_config_pathname().c_str());
    PROPAGATE(ctx);
    set_string_options(ctx, {{"interview", "preferences"}, {"interview_page", "preferences"}});
    return;
  }
  write_current_profile(ctx, true);
}

// Whether the form holds a field or a button of the tree editor, or the clear
// box of a secret option.
bool posts_tree_edit(thread_struct* ctx) {
  for (const auto& [name, value] : request_record(ctx).form_values)
    if (!value.empty() && (is_tree_editor_variable(name) || name.starts_with(CLEAR_SECRET_FIELD_PREFIX)))
      return true;
  return false;
}

// The choice of viewing a profile's reports; true when it applied.
bool view_statistics(thread_struct* ctx, const sstring& profile) {
  bool chosen = (selected(ctx, "viewstats", IMAGE | BUTTON | ADMIN_MENU | CONFIG_MENU) &&
                 !cancelled(ctx)) ||
                present(ctx, "cgionly_browse_submit");
  if (!chosen) return false;
  // The profile is the posted one, or the one the request's address named.
  if (profile.empty() && ctx->config->read_from_config_file.empty()) {
    generate_config_chooser_page(ctx, "cgionly_viewstats", "{SELECT_CONFIG_TO_VIEW}",
                                 "{VIEW_BUTTON}", true);
    return true;
  }
  leave_pages(ctx);
  PROPAGATE(ctx, true);
  set_string_option(ctx, "configuration_mode", 0, "vs");
  return true;
}

// Steps after the login: everything but documentation.
void dispatch_choices(thread_struct* ctx) {
  RequestRecord& request = request_record(ctx);
  request.form_token = request_form_token(ctx);
  PROPAGATE(ctx);
  accept_posted_form_token(ctx);

  if (selected(ctx, "admin", IMAGE | ADMIN_MENU)) {
    require_administrator_form(ctx, "admin");
    PROPAGATE(ctx);
    start_wizard(ctx, "admin");
    PROPAGATE(ctx);
  }
  if (present(ctx, "kill")) {
    require_administrator_form(ctx, "kill");
    PROPAGATE(ctx);
    kill_server(ctx);
    return;
  }
  bool deleting = selected(ctx, "deleteconfig", IMAGE | BUTTON | ADMIN_MENU) && !cancelled(ctx);
  if (deleting) {
    require_administrator_form(ctx, "deleteconfig");
    PROPAGATE(ctx);
  }
  sstring profile = load_posted_profile(ctx);
  PROPAGATE(ctx);
  if (deleting) {
    if (profile.empty())
      generate_config_chooser_page(ctx, "cgionly_deleteconfig", "{SELECT_CONFIG_TO_DELETE}",
                                   "{DELETE_BUTTON}", false);
    else
      delete_profile(ctx, profile);
    return;
  }
  // Every posted variable, classified. A form posted here offers no option
  // field of its own (the options and wizard pages apply theirs): what is
  // left to run are the action buttons, which are the administrator's.
  FormVariables form = classify_posted_form(ctx, OfferedFields());
  PROPAGATE(ctx);
  if (form.cancel_task >= 0) {
    cancel_posted_task(ctx, form.cancel_task);
    return;
  }
  if (view_statistics(ctx, profile)) return;

  if (present(ctx, "cgionly_reportbug") || present(ctx, "cgionly_sendbugreport")) {
    require_administrator_form(ctx, "reportbug");
    PROPAGATE(ctx);
    if (present(ctx, "cgionly_reportbug")) show_bug_report_page(ctx);
    else send_bug_report(ctx);
    PROPAGATE(ctx);
  }
  if (!form.form_option_text.empty()) {
    require_administrator_form(ctx, "action");
    PROPAGATE(ctx);
    run_form_option_text(ctx, form.form_option_text);
    PROPAGATE(ctx);
  }
  switch_to_checked_view(ctx);
  PROPAGATE(ctx);

  for (const FormChoice& choice : CHOICES) {
    if (!selected(ctx, choice.name, choice.forms)) continue;
    if (std::string_view(choice.name) == "openconfig" && cancelled(ctx)) continue;
    if (std::string_view(choice.name) == "configpage" && present(ctx, "cgionly_scriptsubmit"))
      continue;
    require_administrator_form(ctx, choice.name);
    PROPAGATE(ctx);
    if (choice.needs_profile && ctx->config->read_from_config_file.empty() && profile.empty()) {
      std::string button = std::string("cgionly_") + choice.name;
      generate_config_chooser_page(ctx, button.c_str(), "{SELECT_CONFIG_TO_OPEN}", "{OPEN_BUTTON}",
                                   false);
      return;
    }
    apply_choice(ctx, choice);
    PROPAGATE(ctx);
  }

  if (present(ctx, "write")) {
    require_administrator_form(ctx, "write");
    PROPAGATE(ctx);
    write_current_profile(ctx, false);
    PROPAGATE(ctx);
  }
  if (present(ctx, "savechanges")) {
    require_administrator_form(ctx, "savechanges");
    PROPAGATE(ctx);
    save_changes(ctx);
    PROPAGATE(ctx);
  }
  bool saving =
      present(ctx, "save") || (get_cgi_parameter(ctx, "i") == "saveexisting" && present(ctx, "cn"));
  if (saving && !request.profile_created) {
    require_administrator_form(ctx, "save");
    PROPAGATE(ctx);
    create_configuration_from_form(ctx);
    return;
  }
  if (present(ctx, "cgionly_adminmenu")) {
    require_administrator_form(ctx, "mainmenu");
    PROPAGATE(ctx);
    set_string_option(ctx, "read_from_config_file", 0, "");
    PROPAGATE(ctx);
    leave_pages(ctx);
    PROPAGATE(ctx);
    generate_main_menu_page(ctx);
    return;
  }
  if (selected(ctx, "logout", IMAGE | ADMIN_MENU)) {
    // The menu's choice is the logout page's, under its row's rule.
    serve_page(ctx, *find_named_page_row("logout"));
    return;
  }
  if (posts_tree_edit(ctx)) {
    require_administrator_form(ctx, "tree editor");
    PROPAGATE(ctx);
    for (const char* type : TREE_TYPES) {
      apply_tree_editor_form(ctx, type);
      PROPAGATE(ctx);
    }
  }
}

}  // namespace

void create_configuration_from_form(thread_struct* ctx) {
  // The posted name passes the one check of profile names.
  sstring name = get_cgi_parameter(ctx, "cn");
  if (!check_profile_name(ctx, name.c_str())) return;
  set_string_option(ctx, "config_name", 0, name.c_str());
  PROPAGATE(ctx);
  ctx->config->config_name = name;
  bool quick_start = ctx->config->interview == "quickstart";
  leave_pages(ctx);
  PROPAGATE(ctx);
  set_string_options(ctx, {{"read_from_config_file", ""}, {"write_to_config_file", ""}});
  PROPAGATE(ctx);
  // Refused when a profile of that name exists: it is never replaced.
  create_profile_from_wizard(ctx);
  PROPAGATE(ctx);
  // A database in the default place of a name that had no profile is left
  // over from an earlier profile of that name: the new one starts empty. A
  // folder the profile names itself is never erased here.
  bool default_folder = ctx->config->database_directory.empty();
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  if (default_folder) {
    check_database_folder_not_link(ctx, field_model_of(ctx)->database_directory);
    PROPAGATE(ctx);
    erase_database(ctx);
    PROPAGATE(ctx);
  }
  // The name is shown as text, never as a template.
  const char* literal = protect_from_expansion(ctx, html_string(html::text(name)).c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "PARAM1", literal);
  PROPAGATE(ctx);
  const char* description = expand_text(ctx, "{CREATED_CONFIG_DESCRIPTION}");
  PROPAGATE(ctx);
  write_last_operation(ctx, description);
  PROPAGATE(ctx);
  if (quick_start) {
    set_string_option(ctx, "configuration_mode", 0, "create_database");
    return;
  }
  generate_configuration_page(ctx, name);
}

void handle_form_submission(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  if (present(ctx, "using_scheduler")) {
    write_scheduler_page(ctx);
    PROPAGATE(ctx);
  }
  if (present(ctx, "cgionly_viewdocs")) {
    generate_help_page(ctx, "docs-toc");
    PROPAGATE(ctx);
    RAISE_ERROR(ctx, NO_ERROR_EXIT);
    return;
  }
  if (response_record(g).posted_parameter_count == 0) return;
  if (present(ctx, "searchdocstext") || present(ctx, "searchdocs")) {
    search_docs(ctx, get_cgi_parameter(ctx, "searchdocstext"));
    PROPAGATE(ctx);
  }
  // The login fields are read here; nothing else is acted on before it.
  authenticate_request(ctx);
  PROPAGATE(ctx);
  dispatch_choices(ctx);
  PROPAGATE(ctx);
}
