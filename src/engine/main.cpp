// main: the brindle program. engine_main turns the process arguments and the
// CGI environment into the records of the first unit of work, runs it, reports
// a pending error and cleans up. It runs on the main thread before any other
// thread exists and sets the process-wide subordinate and lmd flags once; it
// must not be called twice in a process.
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "engine/cleanup.h"
#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/file_permissions.h"
#include "database/xref_group.h"
#include "database/database_field_info.h"
#include "engine/do_commands.h"
#include "engine/engine_records.h"
#include "core/globals_struct.h"
#include "config/init.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "engine/error_reporting.h"
#include "database/field_model.h"
#include "import/derived_log_fields.h"
#include "import/log_entry.h"
#include "import/log_format_state.h"
#include "import/log_formats.h"
#include "import/search_engine_lists.h"
#include "database/post_config_setup.h"
#include "database/database_progress.h"
#include "web/progress_bar.h"
#include "core/pithreads.h"
#include "config/read_config_file.h"
#include "engine/run.h"
#include "engine/run_output.h"
#include "filters/filter_lists.h"
#include "reports/default_views.h"
#include "reports/view_info.h"
#include "engine/scheduler.h"
#include "sources/log_source.h"
#include "sources/log_source_info.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/engine_url.h"
#include "web/expired_profile_page.h"
#include "config/text_expander.h"

namespace {

// Drops argument 1; the rest moves down and the vector stays null-terminated.
void drop_first_argument(int& argc, char** argv) {
  for (int i = 1; i < argc; i++) argv[i] = argv[i + 1];
  argc--;
}

bool first_argument_is(int argc, char** argv, const char* word) {
  return argc > 1 && strcmp(argv[1], word) == 0;
}

// Records the program's own path, absolute so that the reruns of itself (the
// web server's supervisor, the scheduler) find it after the chdir below, and
// moves into the program's folder. Returns the program's file name.
sstring enter_program_folder(const char* argv0) {
  sstring path(argv0 && argv0[0] ? argv0 : "brindle");
  int slash = path.rfind('/');
  if (slash < 0) {
    program_path = path;  // found through PATH, which a rerun searches again
    return path;
  }
  // Absolute but with its links kept: the folder entered below is the link's,
  // and a rerun must find the same folder.
  char here[PATH_MAX];
  program_path = path.starts_with("/") || !getcwd(here, sizeof here) ? path
                                                                    : sstring(here) + "/" + path;
  sstring folder = path.substr(0, slash);
  // Profilers run the program from their own folders; those keep the caller's.
  if (!folder.contains("Purify") && !folder.contains("Quantify") && !folder.empty())
    if (chdir(folder.c_str()) != 0) std::cerr << "Cannot enter the folder " << folder << "\n";
  return path.substr(slash + 1);
}

// CGI variable, or fallback when it is not set.
sstring environment_text(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return sstring(value ? value : fallback);
}

// Whether a web server started this run: any variable that only a web server
// sets is present.
bool cgi_environment_present() {
  for (const char* name :
       {"HTTP_HOST", "HTTP_REFERER", "REMOTE_HOST", "REMOTE_USER", "QUERY_STRING", "HTTP_COOKIE"})
    if (getenv(name)) return true;
  return false;
}

// Reads the CGI environment into the globals record; the run answers a browser
// when cgi_environment_present.
void read_cgi_environment(globals_struct* g) {
  g->user_agent_text = environment_text("HTTP_USER_AGENT", "unknown");
  g->http_referer = environment_text("HTTP_REFERER", "unknown");
  g->http_host = environment_text("HTTP_HOST", "");
  const char* host = getenv("REMOTE_HOST");
  if (!host) host = getenv("REMOTE_ADDR");
  g->client_host = host ? host : "unknown";
  g->remote_user = environment_text("REMOTE_USER", "");
  g->http_cookie = environment_text("HTTP_COOKIE", "");
  g->query_string = environment_text("QUERY_STRING", "");
  g->browser_mode = cgi_environment_present() ? 1 : 0;
}

// Reports what is pending. The orderly exit after a complete page is no
// failure; any other error is. An error that no debug category would show (one
// raised before the options were read, for one) goes to standard error, so
// that no failing run ends without saying why.
bool report_pending_error(thread_struct* ctx) {
  if (!ctx->error_pending) return false;
  take_error_message(ctx);
  bool failed = !ctx->error_message.starts_with(NO_ERROR_EXIT);
  if (failed && !ctx->globals->browser_mode && !debug_stream(ctx, DEBUG_ERRORS))
    std::cerr << ctx->error_message << "\n";
  report_error(ctx);
  return failed;
}

// The C library gives each thread that allocates under contention an arena of
// its own (up to eight per core), and memory freed into one arena serves only
// that arena's threads again. An import's many threads each free large tables
// in turn, so the resident size would grow with the thread count; half as many
// arenas as cores keeps it near what the data needs, and the threads'
// small allocations come from their own caches either way.
void limit_malloc_arenas() {
#ifdef M_ARENA_MAX
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  mallopt(M_ARENA_MAX, int(std::max(2L, cores / 2)));
#endif
}

}  // namespace

int engine_main(int argc, char** argv) {
  // A web server may pass the words of a query as arguments: in a web request
  // no argument chooses how the program itself runs.
  bool web_request = cgi_environment_present();
  if (!web_request && first_argument_is(argc, argv, "subordinate")) {
    subordinate_process = 1;
    drop_first_argument(argc, argv);
  }
  bool debug = !web_request && first_argument_is(argc, argv, "debug");
  if (debug) drop_first_argument(argc, argv);
  sstring name = enter_program_folder(argv[0]);
  // Set once, before any thread starts: files get their exact modes from the
  // permission options, and nothing is ever created writable by others.
  umask(022);
  limit_malloc_arenas();

  // The records every globals record carries, then the readers and handlers
  // through which lower layers call up.
  install_engine_records();
  init_keyword_tables();
  install_absent_section_readers();
  install_xref_group_section();
  config_interpreter_hooks.init_profile_database = init_profile_database_once;
  config_interpreter_hooks.create_derived_log_fields = create_derived_log_fields;
  config_interpreter_hooks.map_standard_database_fields = map_standard_database_fields;
  config_interpreter_hooks.write_expired_temp_config_page = write_expired_temp_config_page;
  config_interpreter_hooks.add_search_engine = add_search_engine_entry;
  config_interpreter_hooks.add_agent_substring = add_agent_substring_entry;
  config_interpreter_hooks.build_log_field_index_map = build_log_field_index_map;
  install_field_model_handlers();
  install_database_progress_handlers({start_progress, update_progress, finish_progress});
  ExpanderServices expander_services;
  expander_services.full_url_link = make_full_url_link;
  expander_services.log_format_list = write_log_format_name_list;
  install_expander_services(expander_services);
  install_log_source_handlers();
  log_source_handlers.command_started = [](thread_struct* ctx, const char* command) {
    append_task_log(ctx, "RUN_COMMAND", command, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  install_field_model_sections();
  install_filter_sections();
  install_view_info_section();
  config_interpreter_hooks.create_default_views = create_default_views;
  install_scheduler();
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* ctx = new thread_struct(globals, config);
  allocate_memory_reserve(ctx);
  alloc_thread_handle(&globals->main_thread_handle);
  if (globals->main_thread_handle) globals->main_thread_handle->thread = pthread_self();
  if (debug) globals->debug_file = open_debug_file(ctx);
  language_module_debugging = name.contains("lmd");
  globals->program_name = name;
  read_cgi_environment(globals);

  bool failed = false;
  if (!ctx->error_pending) run_program(ctx, argc, argv);
  failed = report_pending_error(ctx);

  bool quiet_run = globals->browser_mode || globals->web_request ||
                   config->internal_scratch_option == "scheduled";
  if (!quiet_run) write_debug_line(ctx, DEBUG_ALWAYS, "\n");
  // Both clean-up steps run; an error of either is reported below.
  check_server_termination(ctx, false);
  free_run_resources(globals);
  failed = report_pending_error(ctx) || failed;

  if (globals->run_output_stream != &std::cout) delete globals->run_output_stream;
  globals->run_output_stream = nullptr;
  release_memory_reserve(ctx);
  delete globals;
  destroy_config_struct(config);
  delete ctx;
  return failed ? -1 : 0;
}

int main(int argc, char** argv) { return engine_main(argc, argv); }
