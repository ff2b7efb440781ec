// routes: see routes.h. The order of the rows is behaviour: the first row
// of a kind that matches wins, and the dispatcher's buttons are tried in
// this order, a later choice overriding the options of an earlier one.
#include "engine/routes.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config_pages.h"
#include "admin/help_pages.h"
#include "admin/main_menu.h"
#include "admin/path_browser.h"
#include "admin/profile_list.h"
#include "admin/scheduler_page.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/preferences.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "config/request_rules.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/login_sessions.h"
#include "core/process_record.h"
#include "core/requester_record.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "database/convert_database.h"
#include "database/database_lock.h"
#include "database/expire_database.h"
#include "access/form_token.h"
#include "access/requester.h"
#include "admin/authentication_pages.h"
#include "admin/login_pages.h"
#include "engine/filter_editor_requests.h"
#include "admin/database_info_page.h"
#include "engine/do_commands.h"
#include "engine/engine_run.h"
#include "engine/form_dispatcher.h"
#include "engine/http/server.h"
#include "engine/read_command_line_config.h"
#include "engine/static_export.h"
#include "engine/view_mail.h"
#include "web/html_page.h"
#include "engine/view_output.h"
#include "web/progress_bar.h"
#include "web/progress_state.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/web_request.h"

namespace {

// Word i of request (empty past its last), and the same without the quotes
// a word with blanks was given.
sstring word(const RouteRequest& request, size_t i) {
  return i < request.words.size() ? request.words[i] : sstring();
}
sstring unquoted_word(const RouteRequest& request, size_t i) {
  sstring text = word(request, i);
  text.strip_quotes();
  return text;
}

bool present(thread_struct* ctx, const std::string& name) {
  return !get_cgi_parameter(ctx, name.c_str()).empty();
}

// The profile named by word 2, loaded into the request's configuration.
sstring open_profile(thread_struct* ctx, const RouteRequest& request) {
  sstring profile = unquoted_word(request, 2);
  open_request_profile(ctx, profile);
  PROPAGATE(ctx, sstring());
  return profile;
}

bool configuration_page(thread_struct* ctx, RouteRequest& request) {
  sstring profile = open_profile(ctx, request);
  PROPAGATE(ctx, true);
  // Its database folder, which decides the menu's entries, goes by its name.
  if (!name_profile_after_its_file(ctx, profile)) PROPAGATE(ctx, true);
  generate_configuration_page(ctx, profile);
  return true;
}

// A save reads, changes and writes its file under the lock of saved
// profiles, so that a save at the same moment reads what this one wrote.
void lock_for_save(thread_struct* ctx, PILockFile& lock) {
  if (!request_record(ctx).state_change_allowed) return;
  lock.lock(ctx);
}

// The options page of the profile of word 2, on the category of word 3.
bool options_page(thread_struct* ctx, RouteRequest& request) {
  PILockFile lock((get_log_analysis_info_dir() + PROFILE_SAVE_LOCK).c_str());
  lock_for_save(ctx, lock);
  PROPAGATE(ctx, true);
  sstring profile = open_profile(ctx, request);
  PROPAGATE(ctx, true);
  // Its database folder and the editors' addresses go by the profile's name.
  if (!name_profile_after_its_file(ctx, profile)) PROPAGATE(ctx, true);
  sstring category = word(request, 3);
  generate_options_page(ctx, OptionsPageKind::Profile, profile, category,
                        request_record(ctx).state_change_allowed);
  return true;
}

// The preferences and the default profile options: the request's own
// configuration (the built-in defaults and the preferences file), on the
// category of word 2. A save reads the preferences file again once it holds
// the lock: the request read it before.
bool global_options_page(thread_struct* ctx, const RouteRequest& request, OptionsPageKind kind) {
  PILockFile lock((get_log_analysis_info_dir() + PROFILE_SAVE_LOCK).c_str());
  lock_for_save(ctx, lock);
  PROPAGATE(ctx, true);
  if (request_record(ctx).state_change_allowed) {
    load_preferences(ctx);
    PROPAGATE(ctx, true);
  }
  sstring category = word(request, 2);
  generate_options_page(ctx, kind, sstring(), category, request_record(ctx).state_change_allowed);
  return true;
}
bool preferences_page(thread_struct* ctx, RouteRequest& request) {
  return global_options_page(ctx, request, OptionsPageKind::Preferences);
}
bool default_config_page(thread_struct* ctx, RouteRequest& request) {
  return global_options_page(ctx, request, OptionsPageKind::DefaultConfig);
}

// Whether the viewer's menu offers profile: the administrator every one; a
// user of the authentication command those it granted; any other viewer
// every one (a profile's view password is asked when it is opened).
bool listed_for_requester(thread_struct* ctx, const sstring& profile) {
  if (requester_record(ctx).admin_authenticated) return true;
  for (const sstring& allowed : requester_record(ctx).allowed_profiles)
    if (allowed == profile) return true;
  return ctx->config->authentication_command_line.empty();
}

// The profiles the requester may view; "user <prefix>" lists only the names
// that begin with the prefix.
void write_viewer_menu(thread_struct* ctx, const RouteRequest& request) {
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  sstring prefix;
  if (request.words.size() == 3 && word(request, 1) == "user") prefix = word(request, 2);
  std::erase_if(profiles, [&](const sstring& profile) {
    return !std::string_view(profile.c_str()).starts_with(prefix.c_str()) ||
           !listed_for_requester(ctx, profile);
  });
  generate_viewer_menu_page(ctx, profiles);
}
bool viewer_menu(thread_struct* ctx, RouteRequest& request) {
  write_viewer_menu(ctx, request);
  return true;
}

// Whether the requester's menu is the profile chooser with its log-out: a
// reader who logged in (a user the authentication command named a profile, a
// viewer who gave a profile's password), or any reader where browsers may not
// modify profiles. Everyone else's menu is the administrator's.
bool reader_menu(thread_struct* ctx) {
  const RequesterRecord& requester = requester_record(ctx);
  if (requester.admin_authenticated) return false;
  bool logged_in = requester.authenticated && !requester.session_token.empty();
  return logged_in || ctx->config->security_mode != "browse_and_modify";
}

bool administrative_menu(thread_struct* ctx, RouteRequest& request) {
  requester_menu(ctx, request);
  return true;
}

// A report view of the profile of word 2, limited to the item text of word 3
// when there is one. The run goes on to show it; the profile's own permission
// is checked once the run has loaded it (a profile may be open to anyone).
bool view_page(thread_struct* ctx, RouteRequest& request) {
  open_request_profile(ctx, unquoted_word(request, 2));
  PROPAGATE(ctx, true);
  if (!plan_action(ctx, ConfigAction::ViewStatistics, ActionSpelling::Short)) return true;
  if (request.words.size() == 4) ctx->globals->limit_item_text = word(request, 3);
  engine_run(ctx).views_report = true;
  return false;
}

// The pages the plan's page names show the profile the request's text or
// form loaded, and the options pages the category its "ac" names.
bool loaded_configuration_page(thread_struct* ctx, RouteRequest&) {
  generate_configuration_page(ctx, ctx->config->config_name);
  return true;
}
bool loaded_options_page(thread_struct* ctx, OptionsPageKind kind, const sstring& profile) {
  generate_options_page(ctx, kind, profile, request_plan(ctx).category,
                        request_record(ctx).state_change_allowed);
  return true;
}
bool loaded_profile_options_page(thread_struct* ctx, RouteRequest&) {
  return loaded_options_page(ctx, OptionsPageKind::Profile, ctx->config->config_name);
}
bool loaded_preferences_page(thread_struct* ctx, RouteRequest&) {
  return loaded_options_page(ctx, OptionsPageKind::Preferences, sstring());
}
bool loaded_default_config_page(thread_struct* ctx, RouteRequest&) {
  return loaded_options_page(ctx, OptionsPageKind::DefaultConfig, sstring());
}
bool scheduler_page(thread_struct* ctx, RouteRequest&) {
  write_scheduler_page(ctx);
  return true;
}
bool database_info_page(thread_struct* ctx, RouteRequest&) {
  generate_database_info_page(ctx);
  return true;
}
bool filters_editor(thread_struct* ctx, RouteRequest&) {
  serve_filters_editor_words(ctx, FilterEditorKind::Filters);
  return true;
}
bool session_filters_editor(thread_struct* ctx, RouteRequest&) {
  serve_filters_editor_words(ctx, FilterEditorKind::SessionFilters);
  return true;
}
bool logout_page(thread_struct* ctx, RouteRequest&) {
  generate_logout_page(ctx);
  return true;
}

bool open_profile_page(thread_struct* ctx, RouteRequest&) {
  generate_open_config_page(ctx, true);
  return true;
}
bool browse_profile_page(thread_struct* ctx, RouteRequest&) {
  generate_open_config_page(ctx, false);
  return true;
}

// The help name arrives as the request sent it: decoded here once, never again.
bool help_page(thread_struct* ctx, RouteRequest& request) {
  std::string name(word(request, 2).c_str());
  url_decode_in_place(name.data());
  ctx->config->help_on = name.c_str();
  serve_help_request(ctx, ctx->config->help_on);
  return true;
}

// The start page: the administrative menu (administrative_menu) when browsers
// may modify profiles; else the viewer's menu. The path
// browser and the setup wizards post their forms to the program itself: those
// are answered first.
bool start_page(thread_struct* ctx, RouteRequest& request) {
  answer_posted_tool_form(ctx);
  PROPAGATE(ctx, true);
  if (ctx->config->security_mode != "browse_and_modify") {
    write_viewer_menu(ctx, request);
    return true;
  }
  requester_menu(ctx, request);
  return true;
}

// The built-in server's answers in the worker's own context.
bool static_file(thread_struct* ctx, RouteRequest& request) {
  std::string_view cookies;
  if (!find_http_header(request.http->header, "Cookie", cookies)) cookies = {};
  return serve_static_file(ctx, *request.http, request.socket, [&](const PictureOwner& owner) {
    return may_see_page_pictures(ctx, cookies, request.peer, owner);
  });
}
bool status_page(thread_struct* ctx, RouteRequest& request) {
  return serve_special_get(ctx, *request.http, request.socket, request.requester);
}

// The forms posted to the program itself: the path browser's and the setup
// wizards' are answered first; a request that posted no form (or only the
// first-run page's, already handled) leaves the form dispatcher nothing to do.
bool posts_to_the_program(thread_struct* ctx, const RouteRequest&) {
  return response_record(ctx).browser_mode && !ctx->config->server_side_include_mode;
}
bool posts_a_form(thread_struct* ctx, const RouteRequest& request) {
  return posts_to_the_program(ctx, request) && !request_record(ctx).form_values.empty() &&
         !ctx->globals->admin_password_chosen;
}
bool answer_tool_form(thread_struct* ctx, RouteRequest&) {
  answer_posted_tool_form(ctx);
  return false;
}
bool dispatch_posted_form(thread_struct* ctx, RouteRequest&) {
  handle_form_submission(ctx);
  return false;
}

bool asks_for_status_page(thread_struct* ctx, const RouteRequest&) {
  return !ctx->config->show_configuration_status.empty();
}
bool requested_status_page(thread_struct* ctx, RouteRequest&) {
  serve_status_page(ctx);
  PROPAGATE(ctx, true);
  return progress_state(ctx).status_page_written;
}

bool server_side_include(thread_struct* ctx, const RouteRequest&) {
  return ctx->config->server_side_include_mode;
}
bool log_server_side_include(thread_struct* ctx, RouteRequest&) {
  write_ssi_access_log(ctx);
  PROPAGATE(ctx, true);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
  return true;
}

// Whether word is the option web_server_port, by either of its names.
bool names_the_port(const char* word) {
  return strcmp(word, "-wsp") == 0 || strcmp(word, "-web_server_port") == 0;
}

// A command line of the port alone ("brindle -wsp 8080") asks for the server
// on that port, as a command line of nothing asks for it on the default one.
bool gives_only_the_port(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  return g->command_line_word_count == 3 && names_the_port(g->command_line_words[1]);
}

bool gives_the_port(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  for (int i = 1; i < g->command_line_word_count; i++)
    if (names_the_port(g->command_line_words[i])) return true;
  return false;
}

// The port matters only to the server: a command line that gives it with
// other options but does not start the server is told so.
void write_port_needs_server_note(thread_struct* ctx) {
  const char* note = expand_text(ctx, "{WEB_SERVER_PORT_ALONE_NOTE}\n");
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_ALWAYS, note);
}

bool from_command_line(thread_struct* ctx, const RouteRequest&) {
  return !response_record(ctx).browser_mode;
}
// The server of a command line of nothing or of the port alone, or of the
// option web_server.
bool web_server_if_asked(thread_struct* ctx, RouteRequest&) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  if (!config->web_server) {
    if (g->argument_count == 1 || gives_only_the_port(ctx)) config->web_server = 1;
    else if (gives_the_port(ctx)) write_port_needs_server_note(ctx);
  }
  if (config->web_server && !process_record().web_server) run_web_server(ctx);
  return false;
}

bool asks_for_help(thread_struct* ctx, const RouteRequest&) {
  return !ctx->config->help_on.empty();
}
bool requested_help_page(thread_struct* ctx, RouteRequest&) {
  generate_help_page(ctx, ctx->config->help_on);
  return false;
}

// A profile to write: the plan's, outside a wizard, or on the wizard's page
// of its name.
bool names_a_profile_to_write(thread_struct* ctx, const RouteRequest&) {
  return !request_plan(ctx).profile_to_write.empty() && !present(ctx, "recompute") &&
         (request_plan(ctx).wizard.empty() ||
          (request_plan(ctx).page == "configname" && present(ctx, "next")));
}
// Step 16: writes the plan's profile to write, stored outside any wizard;
// the run goes on at the plan's page.
bool write_requested_profile(thread_struct* ctx, RouteRequest&) {
  sstring name = request_plan(ctx).profile_to_write;
  // A request's words were decoded as they came in; a command line's are
  // decoded here, once, as its profile path is.
  if (!response_record(ctx).browser_mode) {
    name.decode_form_value(ctx);
    PROPAGATE(ctx, true);
  }
  set_string_option(ctx, "config_name", 0, name.c_str());
  PROPAGATE(ctx, true);
  request_plan(ctx).profile = name;
  request_plan(ctx).profile_to_write = sstring();
  // The header of the file names the profile it holds: config_name is set
  // already.
  if (!write_config_file(ctx, name, WizardPosition())) PROPAGATE(ctx, true);
  return false;
}

bool asks_to_browse(thread_struct* ctx, const RouteRequest&) {
  return !ctx->globals->browse_request.empty();
}
bool browse_page(thread_struct* ctx, RouteRequest&) {
  generate_browse_page(ctx, nullptr);
  return false;
}

// The report page's form opens the editors on the profile it names.
bool posts_filters_editor(thread_struct* ctx, const RouteRequest&) {
  return present(ctx, "cgionly_editFilters");
}
bool posts_session_filters_editor(thread_struct* ctx, const RouteRequest&) {
  return !present(ctx, "cgionly_editFilters") &&
         present(ctx, "cgionly_editSessionFilters");
}
long posted_view_number(thread_struct* ctx) {
  return atol(get_cgi_parameter(ctx, "cgionly_editFilters_viewNum").c_str());
}
bool posted_filters_editor(thread_struct* ctx, RouteRequest&) {
  serve_posted_filters_editor(ctx, FilterEditorKind::Filters, posted_view_number(ctx));
  return false;
}
bool posted_session_filters_editor(thread_struct* ctx, RouteRequest&) {
  serve_posted_filters_editor(ctx, FilterEditorKind::SessionFilters, posted_view_number(ctx));
  return false;
}

// A setup wizard's page: the plan names a page that no row of the
// administrator's pages shows.
bool names_a_wizard_page(thread_struct* ctx, const RouteRequest&) {
  const sstring& page = request_plan(ctx).page;
  return !page.empty() && !find_named_route(RouteKind::InterviewPage, page.c_str());
}
bool wizard_page(thread_struct* ctx, RouteRequest&) {
  run_interview(ctx);
  return false;
}

bool starts_at_the_menu(thread_struct* ctx, const RouteRequest&) {
  return request_plan(ctx).wizard == "startup" || request_plan(ctx).wizard == "preferences";
}
bool menu_of_the_administrator(thread_struct* ctx, RouteRequest& request) {
  requester_menu(ctx, request);
  return false;
}

// The actions' own steps.
void convert_older_database(thread_struct* ctx) {
  convert_database(ctx);
  PROPAGATE(ctx);
}
// Without the option's value there is nothing to remove: the refusal says
// where to set it. The lastoperation text names the cutoff.
void expire_database_entries(thread_struct* ctx) {
  const sstring& value = ctx->config->expire_database_data;
  if (value.empty()) {
    ConfigCommand* command = find_config_command(ctx, "expire_database_data");
    PROPAGATE(ctx);
    sstring label = option_label(ctx, command);
    PROPAGATE(ctx);
    sstring tab = option_tab_label(ctx, command);
    PROPAGATE(ctx);
    RAISE_ERROR(ctx, "{ERROR_NO_EXPIRY_DATA_SET}", label, tab);
    return;
  }
  int64_t now = update_process_clock();
  expire_database_entries_at(ctx, now);
  PROPAGATE(ctx);
  ExpiryCutoff cutoff = compute_expiry_cutoff(ctx, value.c_str(), now);
  PROPAGATE(ctx);
  set_html_text_variable(ctx, "EXPIRED_BEFORE", cutoff.text.c_str());
  PROPAGATE(ctx);
}
void export_view_table(thread_struct* ctx) {
  print_report_page(ctx);
  PROPAGATE(ctx);
}

constexpr unsigned EXISTING = NEEDS_EXISTING_DATABASE;
constexpr unsigned FOLDER = NEEDS_DATABASE_FOLDER;
constexpr unsigned CONNECTION = NEEDS_DATABASE_CONNECTION;
constexpr unsigned IMPORT = NEEDS_LOG_IMPORT;
constexpr unsigned CONFIG_PAGE = NEEDS_CONFIGURATION_PAGE;

constexpr ActionSteps CREATE_DATABASE = {ConfigAction::CreateDatabase,
                                         FOLDER | IMPORT | CONFIG_PAGE, nullptr, nullptr,
                                         "{CREATE_UPDATE_DATABASE_LOG_DESCRIPTION}"};
constexpr ActionSteps UPDATE_DATABASE = {ConfigAction::UpdateDatabase,
                                         EXISTING | FOLDER | IMPORT | CONFIG_PAGE, nullptr,
                                         nullptr, "{CREATE_UPDATE_DATABASE_LOG_DESCRIPTION}"};
constexpr ActionSteps EXPIRE_DATABASE = {ConfigAction::ExpireDatabase, FOLDER | CONFIG_PAGE,
                                         expire_database_entries, nullptr,
                                         "{EXPIRED_DATABASE_DESCRIPTION}"};
constexpr ActionSteps CONVERT_DATABASE = {ConfigAction::Convert61Database, CONFIG_PAGE,
                                          convert_older_database, nullptr,
                                          "{CONVERTED_61_DATABASE_DESCRIPTION}"};
constexpr ActionSteps VIEW_STATISTICS = {ConfigAction::ViewStatistics, EXISTING | CONNECTION,
                                         nullptr, nullptr, nullptr};
constexpr ActionSteps GENERATE_HTML = {ConfigAction::GenerateHtmlFiles, CONNECTION | CONFIG_PAGE,
                                       nullptr, generate_html_files,
                                       "{GENERATED_HTML_FILES_DESCRIPTION}"};
constexpr ActionSteps SEND_VIEW = {ConfigAction::SendViewByEmail, CONNECTION, nullptr,
                                   send_view_by_email, nullptr};
constexpr ActionSteps EXPORT_TABLE = {ConfigAction::ExportViewTable, CONNECTION, nullptr,
                                      export_view_table, nullptr};
// A spelling no action has: refused as any change is, before
// normalize_configuration_mode names it in its error.
constexpr ActionSteps UNKNOWN_ACTION = {ConfigAction::Unknown, 0, nullptr, nullptr, nullptr};

// The menu choices that only lead to a page or an action.
constexpr ConfigAction NO_ACTION = ConfigAction::None;
constexpr MenuChoice OPEN_CONFIG = {true, "configpage", "configpage", NO_ACTION, nullptr, false};
constexpr MenuChoice QUICK_START = {false, "quickstart", "start", NO_ACTION, nullptr, false};
constexpr MenuChoice CREATE_CONFIG = {false, "createconfig", "start", NO_ACTION, nullptr, false};
constexpr MenuChoice CREATE_MANY = {false, "createmanyconfigs", "start", NO_ACTION, nullptr,
                                    false};
constexpr MenuChoice ADD_LOG_DATA = {true, "addlogdata", "start", NO_ACTION, nullptr, false};
constexpr MenuChoice EDIT_OPTIONS = {true, "editoptions", "editoptions", NO_ACTION, nullptr,
                                     false};
constexpr MenuChoice DATABASE_INFO = {true, "databaseinfo", "databaseinfo", NO_ACTION, nullptr,
                                      false};
constexpr MenuChoice ADD_LOG_FINISH = {true, "", "", ConfigAction::UpdateDatabase, nullptr, false};
constexpr MenuChoice PREFERENCES = {false, "preferences", "preferences", NO_ACTION,
                                    "global_server", false};
constexpr MenuChoice DEFAULT_CONFIG = {false, "defaultconfig", "defaultconfig", NO_ACTION,
                                       "logsource", false};
constexpr MenuChoice SAVE_AS = {true, "saveexisting", "start", NO_ACTION, nullptr, true};
constexpr MenuChoice REBUILD = {true, "", "", ConfigAction::CreateDatabase, nullptr, false};
constexpr MenuChoice UPDATE = {true, "", "", ConfigAction::UpdateDatabase, nullptr, false};
constexpr MenuChoice EXPIRE = {true, "", "", ConfigAction::ExpireDatabase, nullptr, false};
constexpr MenuChoice CONVERT = {true, "", "", ConfigAction::Convert61Database, nullptr, false};
constexpr MenuChoice GENERATE = {true, "", "", ConfigAction::GenerateHtmlFiles, nullptr, false};
constexpr MenuChoice SEND = {true, "", "", ConfigAction::SendViewByEmail, nullptr, false};
constexpr MenuChoice SCHEDULING = {false, "scheduling", "scheduling", NO_ACTION, nullptr, false};
constexpr MenuChoice CONFIG_PAGE_CHOICE = {true, "configpage", "configpage", NO_ACTION, nullptr,
                                           false};

constexpr Requester ANYONE = Requester::Anyone;
constexpr Requester VIEWER = Requester::Viewer;
constexpr Requester ADMIN = Requester::Administrator;
constexpr RouteToken READS = RouteToken::None;
constexpr RouteToken POSTED = RouteToken::PostedForm;
constexpr RouteToken CHANGE = RouteToken::Required;
constexpr unsigned ANY = ROUTE_ANY_METHOD;
constexpr unsigned GET_OR_HEAD = ROUTE_GET | ROUTE_HEAD;
constexpr unsigned IMAGE = FORM_IMAGE, BUTTON = FORM_BUTTON, ADMIN_MENU = FORM_ADMIN_MENU,
                   CONFIG_MENU = FORM_CONFIG_MENU, FIELD = FORM_FIELD;

RouteMatch server_answer(RouteKind kind, const char* name) { return {kind, name}; }
RouteMatch words(const char* first, int min_words, int max_words, bool before_setup = false) {
  return {RouteKind::QueryWord, first, min_words, max_words, 0, nullptr, before_setup};
}
RouteMatch interview_page(const char* value) { return {RouteKind::InterviewPage, value}; }
RouteMatch form(const char* name, bool (*when)(thread_struct*, const RouteRequest&)) {
  return {RouteKind::Form, name, 0, 0, 0, when};
}
RouteMatch run_option(const char* name, bool (*when)(thread_struct*, const RouteRequest&)) {
  return {RouteKind::RunOption, name, 0, 0, 0, when};
}
RouteMatch button(const char* name, unsigned forms,
                  bool (*when)(thread_struct*, const RouteRequest&) = nullptr) {
  return {RouteKind::Button, name, 0, 0, forms, when};
}
RouteMatch action(ConfigAction action) {
  return {RouteKind::Action, config_action_name(action)};
}
Route menu_choice(const char* name, unsigned forms, const MenuChoice& choice,
                  bool (*when)(thread_struct*, const RouteRequest&) = nullptr) {
  return {button(name, forms, when), ADMIN, ANY, CHANGE, choose_menu_entry, &choice};
}
Route action_route(const ActionSteps& steps, Requester who, RouteToken token) {
  return {action(steps.action), who, ANY, token, nullptr, nullptr, &steps};
}

// Tried in this order, one kind at a time; the order within a kind is
// behaviour (see the file's head).
const Route kRoutes[] = {
    // The built-in server, before any unit of work: images, then status pages.
    {server_answer(RouteKind::StaticFile, ".gif"), ANYONE, GET_OR_HEAD, READS, static_file},
    {server_answer(RouteKind::StatusPage, "scs"), ANYONE, ROUTE_GET, READS, status_page},

    // Pages named by the query's first word (the first whose word and word
    // count match wins).
    {words("ho", 3, 3, true), ANYONE, ANY, READS, help_page},
    {words("open", 3, 3), ADMIN, ANY, POSTED, configuration_page},
    {words("editoptions", 3, 4), ADMIN, ANY, POSTED, options_page},
    {words("preferences", 2, 3), ADMIN, ANY, POSTED, preferences_page},
    {words("defaultconfig", 2, 3), ADMIN, ANY, POSTED, default_config_page},
    {words("user", 2, 3), VIEWER, ANY, READS, viewer_menu},
    {words("menu", 2, 2), VIEWER, ANY, READS, viewer_menu},
    {words("oldmainmenu", 2, 2), VIEWER, ANY, POSTED, administrative_menu},
    {words("mainmenu", 2, 2), VIEWER, ANY, POSTED, administrative_menu},
    {words("admin", 2, 2), VIEWER, ANY, POSTED, administrative_menu},
    {words("logout", 2, 2), ANYONE, ROUTE_POST, CHANGE, logout_page},
    {words("editfilters", 6, 7), VIEWER, ROUTE_GET | ROUTE_POST, READS, filters_editor},
    {words("editsessionfilters", 6, 6), VIEWER, ROUTE_GET | ROUTE_POST, READS,
     session_filters_editor},
    {words("browse", 2, 2), ADMIN, ANY, POSTED, browse_profile_page},
    {words("open", 2, 2), ADMIN, ANY, POSTED, open_profile_page},
    {words("view", 3, 4), ANYONE, ANY, READS, view_page},
    {words("", 1, 1), VIEWER, ANY, READS, start_page},

    // The forms posted to the program, before anything else of the run.
    {form("tool forms", posts_to_the_program), ANYONE, ANY, READS, answer_tool_form},
    {form("form dispatcher", posts_a_form), ANYONE, ANY, READS, dispatch_posted_form},

    // What the run's words, text or form left in its options, each tried in
    // this order; each option was set under its own rule (config/request_rules),
    // so the rows add none, and each page checks its requester itself.
    {run_option("show_configuration_status", asks_for_status_page), ANYONE, ANY, READS,
     requested_status_page},
    {run_option("server_side_include_mode", server_side_include), ANYONE, ANY, READS,
     log_server_side_include},
    {run_option("web_server", from_command_line), ANYONE, ANY, READS, web_server_if_asked},
    {run_option("help_on", asks_for_help), ANYONE, ANY, READS, requested_help_page},
    {run_option("write_to_config_file", names_a_profile_to_write), ANYONE, ANY, READS,
     write_requested_profile},
    {run_option("browse", asks_to_browse), ANYONE, ANY, READS, browse_page},
    {run_option("cgionly_editFilters", posts_filters_editor), ANYONE, ANY, READS,
     posted_filters_editor},
    {run_option("cgionly_editSessionFilters", posts_session_filters_editor), ANYONE, ANY, READS,
     posted_session_filters_editor},
    // Pages the plan's page names (the run-options phase serves them in
    // this place), else a setup wizard's page.
    {interview_page("configpage"), ADMIN, ANY, READS, loaded_configuration_page},
    {interview_page("scheduling"), ADMIN, ANY, READS, scheduler_page},
    {interview_page("databaseinfo"), ADMIN, ANY, READS, database_info_page},
    {interview_page("editoptions"), ADMIN, ANY, READS, loaded_profile_options_page},
    {interview_page("preferences"), ADMIN, ANY, READS, loaded_preferences_page},
    {interview_page("defaultconfig"), ADMIN, ANY, READS, loaded_default_config_page},

    {run_option("interview_page", names_a_wizard_page), ANYONE, ANY, READS, wizard_page},
    {run_option("interview", starts_at_the_menu), ANYONE, ANY, READS, menu_of_the_administrator},

    // The form dispatcher's buttons, all tried in this order: several may
    // apply to one post, and a later choice overrides an earlier one's options.
    // Documentation and the login fields come before the login is known.
    {button("using_scheduler", FIELD), ANYONE, ANY, READS, posted_scheduler_form},
    {button("cgionly_viewdocs", FIELD), ANYONE, ANY, READS, documentation_contents},
    {button("no posted form", 0, posted_nothing), ANYONE, ANY, READS, answered_by_the_run},
    {button("searchdocs", 0, searches_documentation), ANYONE, ANY, READS, search_documentation},
    {button("login", 0, every_post), ANYONE, ANY, READS, read_login_fields},
    {button("form token", 0, every_post), ANYONE, ANY, READS, decide_form_token},
    {button("admin", IMAGE | ADMIN_MENU), ADMIN, ANY, CHANGE, start_admin_wizard},
    {button("kill", FIELD), ADMIN, ANY, CHANGE, kill_server},
    {button("deleteconfig", IMAGE | BUTTON | ADMIN_MENU, not_cancelled), ADMIN, ANY, CHANGE,
     delete_posted_profile},
    {button("rfcf", FIELD), ANYONE, ANY, READS, load_posted_profile},
    {button("cancel", 0, cancels_a_task), VIEWER, ANY, CHANGE, cancel_posted_task},
    {button("viewstats", IMAGE | BUTTON | ADMIN_MENU | CONFIG_MENU, not_cancelled), ANYONE, ANY,
     READS, view_posted_statistics},
    {button("cgionly_browse_submit", FIELD), ANYONE, ANY, READS, view_posted_statistics},
    {button("reportbug", BUTTON), ADMIN, ANY, CHANGE, show_bug_report},
    {button("sendbugreport", BUTTON, no_bug_report_page), ADMIN, ANY, CHANGE, send_posted_bug_report},
    {button("action", 0, posts_action_words), ADMIN, ANY, CHANGE, run_posted_action_words},
    {button("cgionly_doChecksOptionNum", FIELD), ANYONE, ANY, READS, switch_to_checked_view},
    menu_choice("openconfig", IMAGE | BUTTON | ADMIN_MENU, OPEN_CONFIG, not_cancelled),
    menu_choice("quickstart", IMAGE | ADMIN_MENU, QUICK_START),
    menu_choice("createconfig", IMAGE | ADMIN_MENU, CREATE_CONFIG),
    menu_choice("createmanyconfigs", IMAGE | ADMIN_MENU, CREATE_MANY),
    menu_choice("addlogdata", CONFIG_MENU, ADD_LOG_DATA),
    menu_choice("editoptions", CONFIG_MENU, EDIT_OPTIONS),
    menu_choice("databaseinfo", CONFIG_MENU, DATABASE_INFO),
    // The scan button of the database information page shows the page again,
    // which runs the scan for it.
    menu_choice("scanlogsource", BUTTON, DATABASE_INFO),
    menu_choice("addlogfinish", BUTTON, ADD_LOG_FINISH),
    menu_choice("modifyprefs", IMAGE | ADMIN_MENU, PREFERENCES),
    menu_choice("modifydefaultconfig", IMAGE | ADMIN_MENU, DEFAULT_CONFIG),
    menu_choice("saveas", CONFIG_MENU, SAVE_AS),
    menu_choice("rebuilddb", CONFIG_MENU, REBUILD),
    menu_choice("updatedb", CONFIG_MENU, UPDATE),
    menu_choice("expiredatabase", CONFIG_MENU, EXPIRE),
    menu_choice("convertdatabase", CONFIG_MENU, CONVERT),
    menu_choice("generatehtml", CONFIG_MENU, GENERATE),
    menu_choice("sendviewbyemail", CONFIG_MENU, SEND),
    menu_choice("scheduling", IMAGE | ADMIN_MENU, SCHEDULING),
    menu_choice("configpage", BUTTON, CONFIG_PAGE_CHOICE, not_script_submit),
    {button("write", FIELD), ADMIN, ANY, CHANGE, write_posted_profile},
    {button("savechanges", FIELD), ADMIN, ANY, CHANGE, save_posted_changes},
    {button("save", 0, saves_a_new_profile), ADMIN, ANY, CHANGE, save_new_profile},
    {button("mainmenu", 0, back_to_main_menu), ADMIN, ANY, CHANGE, show_main_menu},
    {button("logout", IMAGE | ADMIN_MENU), ANYONE, ROUTE_POST, CHANGE, logout_page},
    {button("tree editor", 0, posts_tree_edit), ADMIN, ANY, CHANGE, apply_tree_edits},

    // The actions configuration_mode names: viewing and a table's export only
    // read; every other action is the administrator's state change.
    action_route(CREATE_DATABASE, ADMIN, CHANGE),
    action_route(UPDATE_DATABASE, ADMIN, CHANGE),
    action_route(EXPIRE_DATABASE, ADMIN, CHANGE),
    action_route(CONVERT_DATABASE, ADMIN, CHANGE),
    action_route(VIEW_STATISTICS, ANYONE, READS),
    action_route(GENERATE_HTML, ADMIN, CHANGE),
    action_route(SEND_VIEW, ADMIN, CHANGE),
    action_route(EXPORT_TABLE, ANYONE, READS),
    action_route(UNKNOWN_ACTION, ADMIN, CHANGE),
};

// A form posted to an administrative page may change something only with the
// login's anti-forgery token. The login form itself, which posts the
// credentials to the page that asked for them, has none: it shows the page
// and changes nothing. Any other POST without the token is refused before its
// page runs.
void check_form_token(thread_struct* ctx, const Route& route) {
  RequestRecord& request = request_record(ctx);
  if (accept_posted_form_token(ctx)) return;
  sstring posted = get_cgi_parameter(ctx, FORM_TOKEN_FIELD);
  bool login = false;
  for (const char* field : {"cgionly_authentication_password", "cgionly_authpassword", "password1"})
    login |= !get_cgi_parameter(ctx, field).empty();
  if (login && posted.empty()) return;
  request.error_status = "403 Forbidden";
  RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", route.match.name);
}

unsigned method_bit(std::string_view method) {
  if (method.empty() || method == "GET") return ROUTE_GET;
  if (method == "HEAD") return ROUTE_HEAD;
  if (method == "POST") return ROUTE_POST;
  return 0;
}

// Whether ctx's request posted the button of match in one of its ways.
bool posted(thread_struct* ctx, const RouteMatch& match) {
  std::string field = std::string("cgionly_") + match.name;
  unsigned forms = match.forms;
  return ((forms & FIELD) && present(ctx, match.name)) ||
         ((forms & IMAGE) && present(ctx, field + ".x")) ||
         ((forms & (BUTTON | CONFIG_MENU)) && present(ctx, field)) ||
         ((forms & ADMIN_MENU) && get_cgi_parameter(ctx, "cgionly_adminmenuoption") == match.name) ||
         ((forms & CONFIG_MENU) && get_cgi_parameter(ctx, "cgionly_configmenuoption") == match.name);
}

bool matches(thread_struct* ctx, const Route& route, const RouteRequest& request) {
  const RouteMatch& match = route.match;
  globals_struct* g = ctx->globals;
  switch (match.kind) {
    case RouteKind::StaticFile:
      return (method_bit(request.http->method) & route.methods) &&
             std::string_view(request.http->target).ends_with(match.name);
    case RouteKind::StatusPage:
      return is_status_page_request(*request.http);
    case RouteKind::QueryWord: {
      int count = int(request.words.size());
      if (count < match.min_words || count > match.max_words) return false;
      if (count > 1 ? !(word(request, 1) == match.name) : *match.name != 0) return false;
      return count > 1 || g->admin_password_chosen || response_record(g).posted_parameter_count == 0;
    }
    case RouteKind::InterviewPage:
      return !request_plan(ctx).page.empty() && request_plan(ctx).page == match.name;
    case RouteKind::Button:
    case RouteKind::Form:
    case RouteKind::RunOption:
      if (match.forms && !posted(ctx, match)) return false;
      return !match.when || match.when(ctx, request);
    case RouteKind::Action:
      return route.action->action == ctx->config->action;
  }
  return false;
}

// The rows a walk of kind serves: its own, and for the run's options the
// administrator's pages the plan's page names, in their place among them.
bool in_slice(RouteKind row, RouteKind kind) {
  return row == kind || (kind == RouteKind::RunOption && row == RouteKind::InterviewPage);
}

}  // namespace

std::span<const Route> routes() { return kRoutes; }

void requester_menu(thread_struct* ctx, const RouteRequest& request) {
  authenticate_request(ctx);
  PROPAGATE(ctx);
  if (!reader_menu(ctx)) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
  }
  // The menu's forms, the log-out too, are this login's.
  request_record(ctx).form_token = request_form_token(ctx);
  PROPAGATE(ctx);
  if (reader_menu(ctx)) write_viewer_menu(ctx, request);
  else generate_main_menu_page(ctx);
}

RouteRequest query_route_request(thread_struct* ctx) {
  RouteRequest request;
  const globals_struct* g = ctx->globals;
  for (int i = 0; i < g->command_line_word_count; i++)
    request.words.push_back(g->command_line_words[i]);
  return request;
}

const Route* find_route(thread_struct* ctx, RouteKind kind, const RouteRequest& request,
                        const Route* after) {
  const Route* route = after ? after + 1 : std::begin(kRoutes);
  for (; route != std::end(kRoutes); ++route)
    if (in_slice(route->match.kind, kind) && matches(ctx, *route, request)) return route;
  return nullptr;
}

const Route* find_named_route(RouteKind kind, const char* name) {
  for (const Route& route : kRoutes)
    if (route.match.kind == kind && strcmp(route.match.name, name) == 0) return &route;
  return nullptr;
}

const Route* find_action_route(ConfigAction action) {
  for (const Route& route : kRoutes)
    if (route.match.kind == RouteKind::Action && route.action->action == action) return &route;
  return nullptr;
}

RequestRefusal route_refusal(const thread_struct* ctx, const Route& route) {
  if (!requester_reaches(ctx, route.who)) return RequestRefusal::Requester;
  if (route.token == RouteToken::Required && !requester_record(ctx).state_change_request)
    return RequestRefusal::StateChangeRequest;
  return RequestRefusal::None;
}

bool serve_routes(thread_struct* ctx, RouteKind kind, RouteRequest& request) {
  for (const Route* route = find_route(ctx, kind, request); route;
       route = find_route(ctx, kind, request, route)) {
    if (serve_route(ctx, *route, request)) return true;
    PROPAGATE(ctx, true);
  }
  return false;
}

bool serve_route(thread_struct* ctx, const Route& route, RouteRequest& request) {
  request.route = &route;
  RouteKind kind = route.match.kind;
  if (kind == RouteKind::StaticFile || kind == RouteKind::StatusPage)
    return route.handler(ctx, request);
  RequestRecord& record = request_record(ctx);
  if (!(method_bit(record.method.c_str()) & route.methods)) {
    record.error_status = "405 Method Not Allowed";
    RAISE_ERROR(ctx, "{ERROR_PAGE_METHOD_NOT_ALLOWED}", route.match.name, record.method);
    return true;
  }
  if (route.who == Requester::Administrator) {
    require_authentication_page(ctx);
    PROPAGATE(ctx, true);
  } else if (route.who == Requester::Viewer) {
    require_login_page(ctx);
    PROPAGATE(ctx, true);
  }
  // A command line's pages (the plan's page) have no login whose forms a
  // token would tie to it.
  if (route.who != Requester::Anyone && response_record(ctx).browser_mode) {
    record.form_token = request_form_token(ctx);
    PROPAGATE(ctx, true);
  }
  if (route.token == RouteToken::PostedForm && method_bit(record.method.c_str()) == ROUTE_POST) {
    check_form_token(ctx, route);
    PROPAGATE(ctx, true);
  } else if (route.token == RouteToken::Required &&
             route_refusal(ctx, route) != RequestRefusal::None) {
    record.error_status = "403 Forbidden";
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", route.match.name);
    return true;
  }
  bool answered = route.handler(ctx, request);
  PROPAGATE(ctx, true);
  return answered;
}
