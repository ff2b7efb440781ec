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
#include "engine/engine_run.h"
#include "engine/seam_registry.h"
#include "web/progress_bar.h"
#include "web/request_record.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "engine/error_reporting.h"
#include "core/pithreads.h"
#include "config/read_config_file.h"
#include "engine/run.h"
#include "engine/run_output.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/response_record.h"

namespace {

// Sanitizer builds free every record before the process ends, so that their
// leak checks still tell a record forgotten by the run from one left to the
// end of the process.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool FREE_RECORDS_AT_EXIT = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool FREE_RECORDS_AT_EXIT = true;
#else
constexpr bool FREE_RECORDS_AT_EXIT = false;
#endif
#else
constexpr bool FREE_RECORDS_AT_EXIT = false;
#endif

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
  // Relative paths given on the command line are the caller's.
  char here[PATH_MAX];
  bool here_known = getcwd(here, sizeof here) != nullptr;
  if (here_known) process_record().invocation_directory = here;
  int slash = path.rfind('/');
  if (slash < 0) {
    process_record().program_path = path;  // found through PATH, which a rerun searches again
    return path;
  }
  // Absolute but with its links kept: the folder entered below is the link's,
  // and a rerun must find the same folder.
  process_record().program_path = path.starts_with("/") || !here_known ? path : sstring(here) + "/" + path;
  sstring folder = path.substr(0, slash);
  // Profilers run the program from their own folders; those keep the caller's.
  if (!folder.contains("Purify") && !folder.contains("Quantify") && !folder.empty())
    if (chdir(folder.c_str()) != 0) std::cerr << "Cannot enter the folder " << folder << "\n";
  return path.substr(slash + 1);
}

// Whether a web server started this run: any variable that only a web server
// sets is present.
bool cgi_environment_present() {
  for (const char* name :
       {"HTTP_HOST", "HTTP_REFERER", "REMOTE_HOST", "REMOTE_USER", "QUERY_STRING", "HTTP_COOKIE"})
    if (getenv(name)) return true;
  return false;
}

// Reads the CGI environment into the request record; the run answers a
// browser when cgi_environment_present.
void read_cgi_environment(globals_struct* g) {
  fill_request_from_environment(request_record(g),
                                [](const char* name) -> const char* { return getenv(name); });
  const char* host = getenv("REMOTE_HOST");
  if (!host) host = getenv("REMOTE_ADDR");
  g->client_host = host ? host : "unknown";
  response_record(g).browser_mode = cgi_environment_present() ? 1 : 0;
}

// Reports what is pending. The orderly exit after a complete page is no
// failure; any other error is. An error that no debug category would show (one
// raised before the options were read, for one) goes to standard error, so
// that no failing run ends without saying why.
bool report_pending_error(thread_struct* ctx) {
  if (!ctx->error_pending) return false;
  take_error_message(ctx);
  bool failed = !ctx->error_message.starts_with(NO_ERROR_EXIT);
  if (failed && !response_record(ctx).browser_mode && !debug_stream(ctx, DEBUG_ERRORS))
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
  install_seams();
  install_progress_clock_from_environment();
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* ctx = new thread_struct(globals, config);
  allocate_memory_reserve(ctx);
  EngineRun& run = engine_run(ctx);
  run.main_run = true;
  alloc_thread_handle(&run.main_thread_handle);
  if (run.main_thread_handle) run.main_thread_handle->thread = pthread_self();
  if (debug) run.debug_file = open_debug_file(ctx);
  language_module_debugging = name.contains("lmd");
  globals->program_name = name;
  read_cgi_environment(globals);

  bool failed = false;
  if (!ctx->error_pending) run_program(ctx, argc, argv);
  failed = report_pending_error(ctx);
  hook_after_run(ctx);

  // A table export's standard output holds the table alone.
  bool quiet_run = response_record(globals).browser_mode || response_record(globals).web_request ||
                   config->internal_scratch_option == "scheduled" ||
                   config->action == ConfigAction::ExportViewTable;
  if (!quiet_run) write_debug_line(ctx, DEBUG_ALWAYS, "\n");
  // A failure of the report itself (the error's mail) waits while both
  // clean-up steps run, which stop at an error they find pending; an error of
  // either is reported first, then the report's.
  bool report_failed = ctx->error_pending != 0;
  SavedError report_failure;
  if (report_failed) report_failure = set_error_aside(ctx);
  check_server_termination(ctx, false);
  free_run_resources(globals);
  failed = report_pending_error(ctx) || failed;
  if (report_failed) {
    put_error_back(ctx, report_failure);
    failed = report_pending_error(ctx) || failed;
  }

  if (globals->run_output_stream != &std::cout) delete globals->run_output_stream;
  globals->run_output_stream = nullptr;
  // After a run that ended well every file it writes is written, synced and
  // renamed into place, and what is left is memory, which the system takes
  // back at once when the process ends: freeing the records piece by piece
  // (after a large import its item tables, hierarchies and pools, tens of
  // milliseconds) would only delay the end.
  if (!failed && !FREE_RECORDS_AT_EXIT) return 0;
  release_memory_reserve(ctx);
  delete globals;
  release_language_modules();
  destroy_config_struct(config);
  delete ctx;
  return failed ? -1 : 0;
}

int main(int argc, char** argv) { return engine_main(argc, argv); }
