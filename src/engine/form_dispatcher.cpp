// form_dispatcher: see form_dispatcher.h. The buttons' rows, with who may
// press each and the token each needs, are in the route table
// (engine/routes); their handlers are here.
#include "core/request_values.h"
#include "engine/form_dispatcher.h"

#include <cstring>
#include <string>
#include <string_view>

#include "admin/config_chooser.h"
#include "admin/form_variables.h"
#include "admin/help_pages.h"
#include "admin/help_search.h"
#include "admin/main_menu.h"
#include "admin/posted_options.h"
#include "admin/profile_creation.h"
#include "admin/profile_deletion.h"
#include "admin/scheduler_page.h"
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
#include "access/form_token.h"
#include "admin/authentication_pages.h"
#include "engine/bug_report_mail.h"
#include "core/login_sessions.h"
#include "engine/routes.h"
#include "web/request_record.h"
#include "engine/read_command_line_config.h"
#include "reports/view.h"
#include "web/error_page.h"
#include "web/html_page.h"
#include "web/progress_bar.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

const char* const TREE_TYPES[] = {"view",     "dbfield",          "logfield",
                                  "logfilter", "logparsingfilter", "logsource"};

bool present(thread_struct* ctx, const char* name) {
  return !get_cgi_parameter(ctx, name).empty();
}

// The plan's wizard and page cleared: the run shows no page of a wizard or
// an editor.
void leave_pages(thread_struct* ctx) {
  plan_wizard_page(ctx, "", "");
}

// Deletes profile and its database, then shows the main menu. Only with the
// administrator's password typed again on the page that asks before a
// deletion.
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

// The current profile written to its file in Configs, without the pages it
// was shown on; back on the profile's page after when back_to_page.
void write_current_profile(thread_struct* ctx, bool back_to_page) {
  sstring profile = ctx->config->config_name;
  if (!check_profile_name(ctx, profile.c_str())) return;
  leave_pages(ctx);
  set_string_option(ctx, "config_name", 0, profile.c_str());
  PROPAGATE(ctx);
  request_plan(ctx).profile = profile;
  request_plan(ctx).profile_to_write = sstring();
  if (!write_config_file(ctx, profile, wizard_position(ctx))) PROPAGATE(ctx);
  if (back_to_page)
    plan_wizard_page(ctx, "configpage", "configpage");
}

}  // namespace

bool posted_nothing(thread_struct* ctx, const RouteRequest&) {
  return response_record(ctx).posted_parameter_count == 0;
}
bool searches_documentation(thread_struct* ctx, const RouteRequest&) {
  return present(ctx, "searchdocstext") || present(ctx, "searchdocs");
}
bool every_post(thread_struct*, const RouteRequest&) { return true; }

// The Back/Cancel button to the main menu cancels a choice posted with it.
bool not_cancelled(thread_struct* ctx, const RouteRequest&) {
  return !present(ctx, "cgionly_adminmenu");
}
bool back_to_main_menu(thread_struct* ctx, const RouteRequest&) {
  return present(ctx, "cgionly_adminmenu");
}
// The profile page's button, unless its script posted the menu instead.
bool not_script_submit(thread_struct* ctx, const RouteRequest&) {
  return !present(ctx, "cgionly_scriptsubmit");
}
bool cancels_a_task(thread_struct*, const RouteRequest& request) {
  return request.form.cancel_task >= 0;
}
bool no_bug_report_page(thread_struct* ctx, const RouteRequest&) {
  return !present(ctx, "cgionly_reportbug");
}
bool posts_action_words(thread_struct*, const RouteRequest& request) {
  return !request.form.form_option_text.empty();
}
bool saves_a_new_profile(thread_struct* ctx, const RouteRequest&) {
  bool saving =
      present(ctx, "save") || (get_cgi_parameter(ctx, "i") == "saveexisting" && present(ctx, "cn"));
  return saving && !request_record(ctx).profile_created;
}
// Whether the form holds a field or a button of the tree editor, or the clear
// box of a secret option.
bool posts_tree_edit(thread_struct* ctx, const RouteRequest&) {
  for (const auto& [name, value] : request_record(ctx).form_values)
    if (!value.empty() && (is_tree_editor_variable(name) || name.starts_with(CLEAR_SECRET_FIELD_PREFIX)))
      return true;
  return false;
}

bool posted_scheduler_form(thread_struct* ctx, RouteRequest&) {
  write_scheduler_page(ctx);
  return false;
}

bool documentation_contents(thread_struct* ctx, RouteRequest&) {
  generate_help_page(ctx, "docs-toc");
  PROPAGATE(ctx, true);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
  return true;
}

// Fields of a GET's query, no posted form: the rest of the run answers them.
bool answered_by_the_run(thread_struct*, RouteRequest&) { return true; }

bool search_documentation(thread_struct* ctx, RouteRequest&) {
  search_docs(ctx, get_cgi_parameter(ctx, "searchdocstext"));
  return false;
}

// The login fields are read here; nothing else is acted on before it.
bool read_login_fields(thread_struct* ctx, RouteRequest&) {
  authenticate_request(ctx);
  return false;
}

// Whether this post may change anything: the requester's token, once known.
bool decide_form_token(thread_struct* ctx, RouteRequest&) {
  request_record(ctx).form_token = request_form_token(ctx);
  PROPAGATE(ctx, true);
  accept_posted_form_token(ctx);
  return false;
}

bool start_admin_wizard(thread_struct* ctx, RouteRequest&) {
  start_wizard(ctx, "admin");
  return false;
}

// Answers, then stops the server the way a Terminate file does: no new work,
// running tasks cancelled and given time to end, IPC/Killed written, exit 0.
// A CGI run only writes Killed for its launcher.
bool kill_server(thread_struct* ctx, RouteRequest&) {
  write_html_response_header(ctx);
  PROPAGATE(ctx, true);
  write_html(ctx, html::raw("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
                            "<HTML><HEAD><TITLE>Server killed</TITLE></HEAD>\n"
                            "<BODY BGCOLOR=\"#ffffff\">\n"
                            "<br><br><br><br><center><b>The Brindle process has been "
                            "terminated.</b></center></body>\n</html>\n"));
  end_response(ctx, false);
  PROPAGATE(ctx, true);
  write_debug_line(ctx, DEBUG_ERRORS, "\nServer killed at administrator's request.\n\n");
  bool server = process_record().web_server;
  write_ipc_file(ctx, server ? "Terminate" : "Killed", server ? "Terminate" : "Killed", false,
                 true);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
  return true;
}

bool delete_posted_profile(thread_struct* ctx, RouteRequest& request) {
  load_posted_profile(ctx, request);
  PROPAGATE(ctx, true);
  if (request.profile.empty())
    generate_config_chooser_page(ctx, "cgionly_deleteconfig", "{SELECT_CONFIG_TO_DELETE}",
                                 "{DELETE_BUTTON}", false);
  else
    delete_profile(ctx, request.profile);
  return true;
}

// The profile the form names (rfcf), checked as every profile name from a
// request is, and loaded into the request's configuration.
bool load_posted_profile(thread_struct* ctx, RouteRequest& request) {
  sstring profile = get_cgi_parameter(ctx, "rfcf");
  if (profile.empty()) return false;
  open_request_profile(ctx, profile);
  PROPAGATE(ctx, true);
  // A profile whose text sets no name is known by its file's name.
  if (ctx->config->config_name.empty()) {
    set_string_option(ctx, "config_name", 0, profile.c_str());
    PROPAGATE(ctx, true);
    ctx->config->config_name = profile;
  }
  request.profile = profile;
  return false;
}

// A progress page's Cancel button: the task must be one the requester may
// reach, or the answer is that it does not exist.
bool cancel_posted_task(thread_struct* ctx, RouteRequest& request) {
  cancel_background_task(ctx, (unsigned long)request.form.cancel_task);
  return true;
}

// The choice of viewing a profile's reports: the profile is the posted one,
// or the one the request's address named.
bool view_posted_statistics(thread_struct* ctx, RouteRequest& request) {
  if (request.profile.empty() && request_plan(ctx).profile.empty()) {
    generate_config_chooser_page(ctx, "cgionly_viewstats", "{SELECT_CONFIG_TO_VIEW}",
                                 "{VIEW_BUTTON}", true);
    return true;
  }
  leave_pages(ctx);
  request_plan(ctx).action = ConfigAction::ViewStatistics;
  return true;
}

bool show_bug_report(thread_struct* ctx, RouteRequest&) {
  show_bug_report_page(ctx);
  return false;
}
bool send_posted_bug_report(thread_struct* ctx, RouteRequest&) {
  send_bug_report(ctx);
  return false;
}

// An action, table export or category the posted words name (the
// classifier's "cm createdatabase" of a form's build button) becomes the
// plan's, as a button's would.
bool run_posted_action_words(thread_struct* ctx, RouteRequest& request) {
  const config_struct* config = ctx->config;
  ConfigAction action = config->action;
  sstring scratch = config->internal_scratch_option;
  sstring category = config->active_category;
  run_form_option_text(ctx, request.form.form_option_text);
  PROPAGATE(ctx, false);
  RequestPlan& plan = request_plan(ctx);
  if (config->action != action) plan.action = config->action;
  if (config->internal_scratch_option != scratch)
    plan.table_export = table_export_named(config->internal_scratch_option.c_str());
  if (config->active_category != category) plan.category = config->active_category;
  return false;
}

// "limit_to_checked_and_switch_to_view_<n>": view n of the profile's list,
// taken only when the profile has it.
bool switch_to_checked_view(thread_struct* ctx, RouteRequest&) {
  static const char PREFIX[] = "limit_to_checked_and_switch_to_view_";
  sstring value = get_cgi_parameter(ctx, "cgionly_doChecksOptionNum");
  if (!value.starts_with(PREFIX)) return false;
  std::string_view number(value.c_str() + strlen(PREFIX));
  if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != number.npos)
    return false;
  size_t view = size_t(std::stoul(std::string(number)));
  if (view >= view_list(ctx->config).size()) return false;
  set_string_option(ctx, "active_statistics_view", 0, std::string(number).c_str());
  return false;
}

// The page or action a menu choice leads to, in the order a text of the
// options would set them; a choice that needs a profile and has none shows
// the page that chooses one.
bool choose_menu_entry(thread_struct* ctx, RouteRequest& request) {
  const MenuChoice& choice = *request.route->choice;
  if (choice.needs_profile && request_plan(ctx).profile.empty() && request.profile.empty()) {
    std::string button = std::string("cgionly_") + request.route->match.name;
    generate_config_chooser_page(ctx, button.c_str(), "{SELECT_CONFIG_TO_OPEN}", "{OPEN_BUTTON}",
                                 false);
    return true;
  }
  plan_wizard_page(ctx, choice.wizard, choice.page);
  if (choice.forgets_profile) {
    request_plan(ctx).profile = sstring();
    request_plan(ctx).profile_to_write = sstring();
  }
  if (choice.action != ConfigAction::None) request_plan(ctx).action = choice.action;
  if (choice.category) request_plan(ctx).category = choice.category;
  return false;
}

bool write_posted_profile(thread_struct* ctx, RouteRequest&) {
  write_current_profile(ctx, false);
  return false;
}

bool save_posted_changes(thread_struct* ctx, RouteRequest&) {
  // The preferences are stored outside any wizard; the run stays on their page.
  if (request_plan(ctx).wizard == "preferences") {
    write_preferences(ctx, get_default_config_pathname().c_str(), WizardPosition());
    PROPAGATE(ctx, true);
    plan_wizard_page(ctx, "preferences", "preferences");
    return false;
  }
  write_current_profile(ctx, true);
  return false;
}

bool save_new_profile(thread_struct* ctx, RouteRequest&) {
  create_configuration_from_form(ctx);
  return true;
}

bool show_main_menu(thread_struct* ctx, RouteRequest&) {
  request_plan(ctx).profile = sstring();
  leave_pages(ctx);
  generate_main_menu_page(ctx);
  return true;
}

bool apply_tree_edits(thread_struct* ctx, RouteRequest&) {
  for (const char* type : TREE_TYPES) {
    apply_tree_editor_form(ctx, type);
    PROPAGATE(ctx, true);
  }
  return false;
}

void handle_form_submission(thread_struct* ctx) {
  // Every posted variable, classified once. A form posted here offers no
  // option field of its own (the options and wizard pages apply theirs):
  // what is left to run are the action buttons, which are the administrator's.
  RouteRequest request;
  request.form = classify_posted_form(ctx, OfferedFields());
  PROPAGATE(ctx);
  serve_routes(ctx, RouteKind::Button, request);
}
