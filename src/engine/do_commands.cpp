// do_commands: the action dispatcher. One call runs one unit of work: the
// run's words, then the rows of the route table (engine/routes) that the
// forms posted and the run's options name, in the table's order, then the
// action that configuration_mode names, through its row's steps, bracketed by
// TaskLog events. Only the calling unit of work's records change here; the
// pid file is written by the main run only. Request values that reach
// internal configuration text go in as single tokens (config_token_text).
#include "engine/do_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "config/profile_names.h"
#include "database/profile_database.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "admin/authentication_pages.h"
#include "engine/engine_run.h"
#include "core/login_sessions.h"
#include "engine/resident_configs.h"
#include "admin/config_pages.h"
#include "engine/routes.h"
#include "engine/form_dispatcher.h"
#include "config/check_config_error.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/request_rules.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/requester_record.h"
#include "database/itemnums.h"
#include "database/subitems.h"
#include "config/log_field_info.h"
#include "core/smalloc.h"
#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "engine/run_output.h"
#include "database/post_config.h"
#include "web/html_page.h"
#include "web/last_operation.h"
#include "web/response_capture.h"
#include "web/progress_bar.h"
#include "web/progress_state.h"
#include "engine/read_command_line_config.h"
#include "config/read_config_file.h"
#include "engine/run.h"
#include "config/task_log.h"
#include "database/database_connection.h"
#include "admin/wizard.h"
#include "engine/view_output.h"
#include "database/hit_queries.h"
#include "database/page_descriptor.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "config/ipc_files.h"
#include "config/run_folders.h"
#include "database/database_files.h"
#include "database/database_lock.h"
#include "database/database_rebuild.h"
#include "database/field_model.h"
#include "import/read_log_data.h"

namespace {

bool action_is(thread_struct* ctx, ConfigAction action) { return ctx->config->action == action; }

// The steps of the run's action; null without one.
const ActionSteps* action_steps(thread_struct* ctx) {
  const Route* route = find_action_route(ctx->config->action);
  return route ? route->action : nullptr;
}

// What the action of the run needs; 0 without an action.
unsigned action_needs(thread_struct* ctx, unsigned need) {
  const ActionSteps* steps = action_steps(ctx);
  return steps ? steps->needs & need : 0;
}

bool has_cgi_parameter(thread_struct* ctx, const char* name) {
  return !get_cgi_parameter(ctx, name).empty();
}

void write_task_event(thread_struct* ctx, const char* event) {
  append_task_log(ctx, event, ctx->config->configuration_mode.c_str(),
                  ctx->config->config_name.c_str(), ctx->globals->client_host.c_str(), "", "",
                  "");
}

void write_version_file(thread_struct* ctx) {
  const char* version = expand_text(ctx, "{COMPLETE_VERSION}\n");
  PROPAGATE(ctx);
  write_ipc_file(ctx, "Version", version, false, false);
  PROPAGATE(ctx);
}

// Only the main run writes it, into an existing LogAnalysisInfo folder. Never
// synced: a crash ends the process it names. A run that cannot write it (a
// full disk) goes on without it: it only names the process to its launcher,
// and reading reports needs no new file.
void write_pid_file(thread_struct* ctx) {
  sstring info = get_log_analysis_info_dir();
  if (!engine_run(ctx).main_run || !is_directory(ctx, info.c_str())) return;
  sstring pid = sstring(long_to_text(ctx, long(getpid()))) + "\n";
  sstring path = info + "pid", temp_path;
  FILE* file = open_replacement_file(ctx, path.c_str(), temp_path, default_file_permissions(ctx));
  if (!file) return;
  fputs(pid.c_str(), file);
  (void)finish_scratch_file(file, temp_path, path.c_str());  // the run goes on without it
}

// Steps 4 to 8: banner, Version and pid files.
void announce_run(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  if (!response_record(g).browser_mode && !response_record(g).web_request && !subordinate_process &&
      debug_stream(ctx, DEBUG_BANNER)) {
    const char* banner = expand_text(ctx, "{BANNER_MESSAGE}\n");
    PROPAGATE(ctx);
    write_debug_line(ctx, DEBUG_BANNER, banner);
  }
  write_version_file(ctx);
  PROPAGATE(ctx);
  set_language_variable(ctx, "PRODUCTEXE", g->program_name);
  PROPAGATE(ctx);
  apply_use_multithreading(ctx);
  PROPAGATE(ctx);
  locate_log_analysis_info(ctx, false);
  PROPAGATE(ctx);
  write_pid_file(ctx);
  PROPAGATE(ctx);
}

// The version file, the LogAnalysisInfo folder and the pid file of a run.
void write_run_files(thread_struct* ctx) {
  load_language_module_if_needed(ctx);
  PROPAGATE(ctx);
  write_version_file(ctx);
  PROPAGATE(ctx);
  locate_log_analysis_info(ctx, false);
  PROPAGATE(ctx);
  write_pid_file(ctx);
  PROPAGATE(ctx);
}

// A run whose own text failed still tells the launcher the version and names
// itself in the pid file; the run then reports its first error. The files are
// written through a context of their own so that ctx's pending error stays as
// raised; a failure there goes to the "e" debug text.
void write_run_files_after_error(thread_struct* ctx) {
  thread_struct files(ctx->globals, ctx->config);
  if (!files.error_pending) write_run_files(&files);
  if (!files.error_pending) return;
  take_error_message(&files);
  sstring report = files.error_message + files.error_trace;
  write_debug_line(ctx, DEBUG_ERRORS, report.c_str());
}

// Step 9: settings derived from the loaded configuration. Later phases ask
// for them again (refresh_derived_settings) where a page needs them fresh;
// they are computed again only when an option changed since.
void derive_settings(thread_struct* ctx) {
  setup_pie_chart_colors(ctx);
  PROPAGATE(ctx);
  if (!set_up_fields_and_formats(ctx, wizard_position(ctx))) PROPAGATE(ctx);
  restore_primary_output(ctx);
  PROPAGATE(ctx);
}

}  // namespace

namespace {

// The administrator's pages of the loaded profile.
void configuration_page(thread_struct* ctx) {
  require_authentication_page(ctx);
  PROPAGATE(ctx);
  generate_configuration_page(ctx, ctx->config->config_name);
}

// The browser already follows the task's progress page: the profile's page
// becomes the task's status page, which its next reload fetches.
void store_configuration_status_page(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  ResponseCapture capture(ctx);
  PROPAGATE(ctx);
  configuration_page(ctx);
  flush_response(ctx);
  capture.end();
  // The page ends the run; anything else is its failure.
  bool ended = false;
  if (ctx->error_pending) {
    SavedError saved = set_error_aside(ctx);
    ended = saved.text.rfind(NO_ERROR_EXIT, 0) == 0;
    if (!ended) put_error_back(ctx, saved);
  }
  PROPAGATE(ctx);
  store_status_page(ctx, g->task_id, capture.release(), g->requester);
  PROPAGATE(ctx);
  if (ended) RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

// Step 26: a web request works on a temporary copy of its profile, so that
// the options it sets do not change the profile itself. A copy that cannot
// be written (a full disk) is left out: reading reports needs no new file,
// and the request goes on with the profile it named, in memory.
void write_temporary_profile(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  sstring asked = request_plan(ctx).profile;
  if (g->temp_config_path.empty()) {
    if (config->config_name.empty()) config->config_name = "interview";
    sstring file;
    path_file_name(file, ctx, config->config_name);
    temp_config_file_path(g->temp_config_path, ctx, file);
    if (drop_write_failure(ctx)) return;
    PROPAGATE(ctx);
  }
  // The copy is a report view of the profile (its action, below), without the
  // request's own one-time settings.
  set_bool_option(ctx, "force_database_reload", 0, false);
  PROPAGATE(ctx);
  set_bool_option(ctx, "require_password", 0, false);
  PROPAGATE(ctx);
  // Nor a wizard's page: the copy is for the run's action, and the clicks
  // from its page go on from there.
  plan_wizard_page(ctx, "", "");
  set_string_option(ctx, "show_configuration_status", 0, "");
  PROPAGATE(ctx);
  request_plan(ctx).profile = g->temp_config_path;
  // The copy holds the settings derived from its options.
  if (!refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS)) PROPAGATE(ctx);
  if (!write_config_file_with_action(ctx, g->temp_config_path, wizard_position(ctx),
                                     {ConfigAction::ViewStatistics, ActionSpelling::Short}) &&
      drop_write_failure(ctx)) {
    g->temp_config_path = sstring();
    request_plan(ctx).profile = asked;
  }
  PROPAGATE(ctx);
}

// Whether this request asks to see the statistics (a view button or link).
bool asks_to_view_statistics(thread_struct* ctx) {
  return has_cgi_parameter(ctx, "cgionly_viewstats.x") ||
         has_cgi_parameter(ctx, "cgionly_viewstats") ||
         get_cgi_parameter(ctx, "cgionly_configmenuoption") == "viewstats" ||
         engine_run(ctx).views_report;
}

// Step 28.3: an old database is updated before a web request shows it. False
// with the error pending.
[[nodiscard]] bool update_database_if_old(thread_struct* ctx) {
  int max_age = ctx->config->automatically_update_when_older_than;
  if (max_age == 0 || !asks_to_view_statistics(ctx)) return true;
  sstring path = field_model_of(ctx)->database_directory + "config";
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (info.st_mtime >= time(nullptr) - max_age) return true;
  // The update reads the log as the profile says, or not at all: a request
  // that set how the log is read shows the database as it is.
  if (ctx->globals->request_steered_import) return true;
  ctx->globals->build_database = 1;
  return plan_action(ctx, ConfigAction::UpdateDatabase);
}

// A page of reports asked for from a browser builds a missing database only
// for the administrator: a reader's request changes nothing and learns that
// the profile has no database yet (404).
void refuse_build_on_view(thread_struct* ctx) {
  if (!response_record(ctx->globals).browser_mode || !action_is(ctx, ConfigAction::ViewStatistics)) return;
  const config_struct* config = ctx->config;
  // The profile by its name alone: a reader learns no folder of the server.
  sstring name;
  path_file_name(name, ctx, config->config_name);
  // The build reads the log as the profile says, never as the request does.
  if (ctx->globals->request_steered_import) {
    RAISE_ERROR(ctx, "{ERROR_VIEW_BUILD_WITH_REQUEST_OPTIONS}", name);
    return;
  }
  // The administrator's view builds it, or shows what keeps the profile from
  // being built (no log source, a file where its database goes).
  if (requester_record(ctx).admin_authenticated) return;
  RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_TO_VIEW}", name);
}

// The mail that tells of the action's end: its failure is a failure of the
// mail, reported once as such (TaskLog, standard error or the debug output),
// and leaves the action's own result as it is.
void send_result_mail(thread_struct* ctx) {
  send_action_email(ctx);
  if (!ctx->error_pending) return;
  take_error_message(ctx);
  sstring message = ctx->error_message;
  reset_error_state(ctx);
  ctx->error_message = "";
  const config_struct* config = ctx->config;
  append_task_log(ctx, "MAIL_FAILED", config->configuration_mode.c_str(),
                  config->config_name.c_str(), ctx->globals->client_host.c_str(), "", "",
                  message.c_str());
  sstring line = message + "\n";
  if (response_record(ctx->globals).browser_mode || response_record(ctx->globals).web_server_mode) {
    write_debug_line(ctx, DEBUG_ALWAYS, line.c_str());
    return;
  }
  std::cout.flush();
  std::cerr << line.c_str();
}

// A build planned because the profile had no database, decided again now
// that the run holds the write lock: when another run built the database
// meanwhile, this run does what it was asked (asked: an update adds to that
// database, a view shows it and lets the write lock go). False with the error
// pending.
[[nodiscard]] bool keep_build_under_lock(thread_struct* ctx, ConfigAction asked, bool& locked) {
  if (!database_config_exists(ctx)) return true;
  ctx->globals->build_database = 0;
  if (!plan_action(ctx, asked)) return false;
  if (action_needs(ctx, NEEDS_DATABASE_FOLDER)) return true;
  locked = false;
  unlock_database_for_writing(ctx);
  PROPAGATE(ctx, false);
  return true;
}

// Step 28: the database work of the action, when this record owns the profile's
// field model.
void prepare_action(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  normalize_configuration_mode(ctx);
  PROPAGATE(ctx);
  if (g->build_database && !plan_action(ctx, ConfigAction::CreateDatabase)) return;
  // What a look before any lock found: a database seen there is never made
  // again (a deletion may remove it meanwhile), and a build planned for want
  // of one is only a plan until the run holds the write lock.
  bool database_seen = false;
  ConfigAction built_instead = ConfigAction::None;
  if (action_needs(ctx, NEEDS_EXISTING_DATABASE)) {
    derive_server_paths(ctx);
    PROPAGATE(ctx);
    database_seen = database_config_exists(ctx);
    if (!database_seen) {
      refuse_build_on_view(ctx);
      PROPAGATE(ctx);
      built_instead = config->action;
      g->build_database = 1;
      if (!plan_action(ctx, ConfigAction::CreateDatabase)) return;
    } else if (action_is(ctx, ConfigAction::ViewStatistics)) {
      if (!update_database_if_old(ctx)) return;
    }
  }

  bool locked = g->build_database || action_needs(ctx, NEEDS_DATABASE_FOLDER);
  bool counts_database = config->get_hits;
  // A profile a wizard's form loaded after the request's start (the erase
  // confirmation of a rebuild) has its folder only from here on.
  if (locked && g->field_model->database_directory.empty()) {
    derive_server_paths(ctx);
    PROPAGATE(ctx);
  }
  if (locked && g->field_model->database_directory.empty()) {
    // Without a profile there is no database folder to build in.
    RAISE_ERROR(ctx, "{ERROR_ACTION_NEEDS_PROFILE}", config->configuration_mode.c_str());
    return;
  }
  // A profile without database fields has no database: said before a folder
  // or its lock file is made for one.
  if ((locked || (action_is(ctx, ConfigAction::None) && counts_database)) &&
      database_field_count(g) == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_FIELDS}");
    return;
  }
  if (locked) {
    // Before anything is written into the folder: a build never takes over a
    // folder of someone else's files, nor writes through a link.
    if (g->build_database || action_is(ctx, ConfigAction::CreateDatabase))
      check_folder_for_database(ctx, g->field_model->database_directory);
    else
      check_database_folder_kind(ctx, g->field_model->database_directory, false);
    PROPAGATE(ctx);
    sstring databases = get_log_analysis_info_dir() + "Databases";
    make_directory(ctx, databases.c_str(), true, config->database_directory_permissions);
    PROPAGATE(ctx);
    if (!database_seen) {
      make_directory(ctx, g->field_model->database_directory.c_str(), true,
                     config->database_directory_permissions);
      PROPAGATE(ctx);
    }
    lock_database_for_writing(ctx);
    PROPAGATE(ctx);
    if (built_instead != ConfigAction::None && !keep_build_under_lock(ctx, built_instead, locked))
      return;
  }
  // print_subitems loads only the field it prints (produce_action_output).
  if (action_is(ctx, ConfigAction::None) && database_field_count(g) > 0 && counts_database) {
    if (!require_built_database(ctx, request_plan(ctx).profile)) PROPAGATE(ctx);
  }
  if (locked || action_needs(ctx, NEEDS_DATABASE_CONNECTION) ||
      (action_is(ctx, ConfigAction::None) && database_field_count(g) > 0 && counts_database)) {
    DatabaseConnection connection =
        connect_profile_database(ctx, must_confirm_database_erase(ctx), wizard_position(ctx));
    PROPAGATE(ctx);
    if (connection == DatabaseConnection::NeedsEraseConfirmation) {
      // A browser's rebuild of a database that exists: the page that asks first.
      start_wizard(ctx, "verifydbdelete");
      return;
    }
    set_active_view_from_limit(ctx);
    PROPAGATE(ctx);
  }
  if (const ActionSteps* steps = action_steps(ctx); steps && steps->prepare) {
    steps->prepare(ctx);
    PROPAGATE(ctx);
  }
  if (g->build_database || action_needs(ctx, NEEDS_LOG_IMPORT)) {
    read_log_data(ctx, 1, 0, action_is(ctx, ConfigAction::UpdateDatabase));
    // Totals asked for later in the run read the folder the import left.
    note_segments_changed(ctx);
    PROPAGATE(ctx);
  }
}

// The sub-item hierarchy of one database field, read from the database folder
// (its item table and hierarchy file) into the profile's in-memory database.
static void print_field_hierarchy(thread_struct* ctx, int field) {
  init_profile_database_once(ctx);
  PROPAGATE(ctx);
  read_item_table(ctx, field);
  PROPAGATE(ctx);
  read_subitems_file(ctx, field);
  PROPAGATE(ctx);
  dump_subitems_hierarchy(ctx, field);
}

// The totals of the run's filters, one line each for the totals the profile
// counts: "hits: N", "page views: N", "bandwidth: X", "visitors: N".
static void print_hit_totals(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!apply_track_individual_hosts(ctx, wizard_position(ctx))) PROPAGATE(ctx);
  init_profile_database_once(ctx);
  PROPAGATE(ctx);
  set_active_view_from_limit(ctx);
  PROPAGATE(ctx);
  PageDescriptor* page = config->filters_page_descriptor.get();
  if (!page) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  XrefTotals totals = count_hits(ctx, page);
  PROPAGATE(ctx);
  const struct {
    int counted;
    const char* label;
    std::string value;
  } lines[] = {
      {config->count_hits, "{GET_HITS_HITS}", std::to_string(totals.hits)},
      {config->count_page_views, "{GET_HITS_PAGE_VIEWS}", std::to_string(totals.page_views)},
      {config->count_bandwidth, "{GET_HITS_BYTES}", std::to_string(totals.bytes)},
      {config->count_visitors, "{GET_HITS_VISITORS}", std::to_string(totals.visitors)},
  };
  for (const auto& line : lines) {
    if (!line.counted) continue;
    const char* label = expand_text(ctx, line.label);
    PROPAGATE(ctx);
    std::string text = std::string(label) + ": " + line.value + "\n";
    write_debug_line(ctx, DEBUG_ALWAYS, text.c_str());
  }
}

// Steps 29 to 33: the output of the action.
void produce_action_output(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  if (config->print_subitems) {
    int field = find_database_field_index(ctx, config->print_subitems_field);
    if (field < 0) {
      RAISE_ERROR(ctx, "{ERROR_UNKNOWN_PRINT_SUBITEMS_FIELD}");
      return;
    }
    print_field_hierarchy(ctx, field);
    PROPAGATE(ctx);
  }
  if (database_field_count(g) > 0 && config->get_hits) {
    print_hit_totals(ctx);
    PROPAGATE(ctx);
  }
  normalize_configuration_mode(ctx);
  PROPAGATE(ctx);
  if (response_record(g).browser_mode && (action_is(ctx, ConfigAction::ViewStatistics) || g->build_database) &&
      !(progress_state(g).refreshing_page_sent && !g->build_database)) {
    if (!refresh_derived_settings(ctx, PIE_CHART_COLORS | LOG_DATE_TIME_FORMATS)) PROPAGATE(ctx);
    set_active_view_from_limit(ctx);
    PROPAGATE(ctx);
    produce_view_output(ctx, config->filters_page_descriptor.get());
    PROPAGATE(ctx);
  }
  if (const ActionSteps* steps = action_steps(ctx); steps && steps->output) {
    steps->output(ctx);
    PROPAGATE(ctx);
  }
}

// Step 35: the lastoperation text of the actions that change the database or
// its pages.
void record_last_operation(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  const ActionSteps* steps = action_steps(ctx);
  const char* description_key = steps ? steps->last_operation_key : nullptr;
  if (!description_key) return;
  if (action_needs(ctx, NEEDS_LOG_IMPORT)) {
    set_html_text_variable(ctx, "LOG_SOURCE_DESCRIPTION", g->log_source_description);
    PROPAGATE(ctx);
    set_language_variable(ctx, "NUM_LOG_ENTRIES", long_to_text(ctx, g->entries_added));
  } else if (action_is(ctx, ConfigAction::GenerateHtmlFiles)) {
    set_html_text_variable(ctx, "PARAM1", engine_run(ctx).html_output_folder);
    // Under CGI the default folder lies beside the program, where the web
    // server does not serve it: the text says where to publish instead.
    const ResponseRecord& response = response_record(g);
    if (response.browser_mode && !response.web_server_mode &&
        ctx->config->generate_html_to_directory.empty()) {
      PROPAGATE(ctx);
      description_key = "{GENERATED_HTML_FILES_CGI_DESCRIPTION}";
      char full[PATH_MAX];
      if (realpath(engine_run(ctx).html_output_folder.c_str(), full))
        set_html_text_variable(ctx, "PARAM1", sstring(full) + "/");
      PROPAGATE(ctx);
      const sstring& served = ctx->config->statistics_server_directory;
      sstring suggestion;
      if (!served.empty())
        suggestion = sstring(", such as ") + served + make_file_name_safe(ctx->config->config_name) + "/";
      set_html_text_variable(ctx, "PARAM2_SUGGESTION", suggestion);
    }
  }
  PROPAGATE(ctx);
  const char* description = expand_text(ctx, description_key);
  PROPAGATE(ctx);
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  if (!write_last_operation(ctx, description)) PROPAGATE(ctx);
}

// A browser's request runs an action other than viewing (a build, an update,
// an expiry, an export to files, a mail) only as a state-change request, on
// whichever route it came: an image or a link of a foreign page cannot.
void refuse_action_without_state_change(thread_struct* ctx) {
  ConfigAction action = ctx->config->action;
  const Route* route = find_action_route(action);
  if (!route || route_refusal(ctx, *route) == RequestRefusal::None) return;
  request_record(ctx).error_status = "403 Forbidden";
  RAISE_ERROR(ctx, "{ERROR_STATE_CHANGE_REFUSED}", config_action_name(action));
}

// Start: the settings the run's own words are read under.
[[nodiscard]] bool start_run(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // The start-up name of a command-line run gives way to the option's value.
  config->config_name = get_string_option(ctx, "config_name", 0);
  PROPAGATE(ctx, false);
  parse_security_mode(ctx);
  PROPAGATE(ctx, false);
  derive_server_hostname(ctx);
  PROPAGATE(ctx, false);
  // Errors of the run's own text already name folders as its browser does.
  set_directory_word_variable(ctx, request_record(ctx).user_agent);
  return true;
}

// Parse → authenticate → query words: a list of their own in
// engine/read_command_line_config, which an error of the words names in its
// trace as the place they were read. A run whose own words failed still tells
// the launcher the version and names itself in the pid file.
[[nodiscard]] bool read_the_words(thread_struct* ctx) {
  run_command_line_config(ctx);
  if (ctx->error_pending) write_run_files_after_error(ctx);
  PROPAGATE(ctx, false);
  return true;
}

// Settle: what the words set is settled once (security_mode,
// server_hostname, the name of a profile named without one), the run
// announced (Version and pid files) and the derived settings computed.
[[nodiscard]] bool settle_run(thread_struct* ctx) {
  parse_security_mode(ctx);
  PROPAGATE(ctx, false);
  derive_server_hostname(ctx);
  PROPAGATE(ctx, false);
  plan_profile_from_words(ctx);
  if (!name_profile_after_its_file(ctx, request_plan(ctx).profile)) PROPAGATE(ctx, false);
  load_language_module_if_needed(ctx);
  PROPAGATE(ctx, false);
  announce_run(ctx);
  PROPAGATE(ctx, false);
  derive_settings(ctx);
  PROPAGATE(ctx, false);
  plan_action_from_options(ctx);
  return true;
}

// The rows of kind, each served in the table's order until one answers.
[[nodiscard]] bool serve_rows(thread_struct* ctx, RouteKind kind) {
  RouteRequest request;
  serve_routes(ctx, kind, request);
  PROPAGATE(ctx, false);
  return true;
}

[[nodiscard]] bool open_output(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  if (g->run_output_stream) return true;
  g->run_output_stream = open_run_output(ctx);
  PROPAGATE(ctx, false);
  return true;
}

// Posted forms: the path browser's and the wizards', then the form
// dispatcher's (Form rows; the dispatcher walks its Button rows).
[[nodiscard]] bool serve_posted_forms(thread_struct* ctx) {
  if (serve_rows(ctx, RouteKind::Form)) return true;
  PROPAGATE(ctx, false);
  return false;
}

// Run options: what the run's words, text or form left in its options
// (RunOption rows, the administrator's pages the plan's page names among
// them). A status page written ends the run.
[[nodiscard]] bool serve_run_options(thread_struct* ctx) {
  if (!open_output(ctx) || !serve_rows(ctx, RouteKind::RunOption)) {
    PROPAGATE(ctx, false);
    return false;
  }
  return !progress_state(ctx).status_page_written;
}

// The plan's action, where a button chose it, becomes configuration_mode
// once: the action's steps, its task log and its pages read it there.
[[nodiscard]] bool announce_planned_action(thread_struct* ctx) {
  ConfigAction planned = request_plan(ctx).action;
  return planned == ctx->config->action || plan_action(ctx, planned);
}

// Action: the request's right to it, then its steps (Action row), bracketed
// by the TaskLog's BEGIN_TASK and END_TASK.
[[nodiscard]] bool run_action(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  if (!announce_planned_action(ctx)) return false;
  check_config_errors(ctx);
  PROPAGATE(ctx, false);
  // Command-line runs are never authenticated; a browser's request always is.
  if (response_record(g).browser_mode) {
    authorize_request(ctx);
    PROPAGATE(ctx, false);
    refuse_action_without_state_change(ctx);
    PROPAGATE(ctx, false);
  }
  normalize_configuration_mode(ctx);
  PROPAGATE(ctx, false);
  write_task_event(ctx, "BEGIN_TASK");
  if (process_record().web_server) {
    open_resident_configuration(ctx);
    PROPAGATE(ctx, false);
  }
  // A report link's page needs no copy when its address carries its whole
  // state: its links name the profile with their filters and view.
  if (response_record(g).browser_mode && !request_record(ctx).state_in_address &&
      !has_cgi_parameter(ctx, "cgionly_addlogfinish") &&
      !has_cgi_parameter(ctx, "cgionly_sendviewbyemail.x") &&
      !(request_plan(ctx).page == "done" && !has_cgi_parameter(ctx, "entered_config_password"))) {
    write_temporary_profile(ctx);
    PROPAGATE(ctx, false);
  }
  if (action_is(ctx, ConfigAction::SendViewByEmail)) engine_run(ctx).mailed_config_name = config->config_name;
  if (g->field_model->owner == g) {
    prepare_action(ctx);
    PROPAGATE(ctx, false);
  }
  produce_action_output(ctx);
  PROPAGATE(ctx, false);
  record_last_operation(ctx);
  PROPAGATE(ctx, false);
  write_task_event(ctx, "END_TASK");
  if (!action_is(ctx, ConfigAction::None) && !action_is(ctx, ConfigAction::ViewStatistics) &&
      !config->actions_email_address.empty()) {
    send_result_mail(ctx);
    PROPAGATE(ctx, false);
  }
  return true;
}

// Closing page: an action run from the profile's menu ends on the profile's
// page; a browser request that asked for nothing more (a login posted to the
// start page) on the requester's menu.
[[nodiscard]] bool show_closing_page(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  const ResponseRecord& response = response_record(g);
  if (response.browser_mode && !g->build_database && action_needs(ctx, NEEDS_CONFIGURATION_PAGE)) {
    if (response.response_ended && response.web_request && threads_enabled && response.web_server_mode)
      store_configuration_status_page(ctx);
    else
      configuration_page(ctx);
    PROPAGATE(ctx, false);
  }
  if (response.browser_mode && !response.response_ended) {
    requester_menu(ctx, query_route_request(ctx));
    PROPAGATE(ctx, false);
  }
  return true;
}

// The road of every run (a command line's, a CGI request's, each request of
// the built-in server), as its phases in order; each returns false when the
// run ends there (a page shown or an error pending, or a status page
// written). The phases that serve rows of the route table (engine/routes)
// serve their own kind of row under its rule.
bool (*const kRoad[])(thread_struct* ctx) = {
    start_run,           // the settings the words are read under
    read_the_words,      // parse → authenticate → query words: QueryWord rows
    settle_run,          // settings settled and derived; Version and pid files
    serve_posted_forms,  // Form rows; the form dispatcher's Button rows
    serve_run_options,   // RunOption rows, InterviewPage rows among them
    run_action,          // the Action row configuration_mode names
    show_closing_page,   // the profile's page after an action; the menu
};

}  // namespace

// The road of one request.
static void serve_request(thread_struct* ctx) {
  for (auto phase : kRoad)
    if (!phase(ctx)) return;
}

void run_dispatcher(thread_struct* ctx) {
  serve_request(ctx);
  // A rebuild that did not complete is dropped: the old database stays.
  abandon_database_rebuild(ctx);
  // The database locks a run took are held until its end.
  release_database_locks(ctx);
  // The end of the unit of work, on every path: what the run leaves for its
  // caller (the error state, the globals record) is held in sstrings, so every
  // temporary text of the run can go.
  temp_string_reset(ctx);
}
