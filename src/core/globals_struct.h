// globals_struct, the state of one unit of work (the main run, a web request, the
// periodic thread, a resident configuration). The records of the layers above
// (language state, field model, search-engine lists ...) are reached by pointer
// and made by the record handlers those layers install.
// Members shared between threads of one unit of work name the lock record that
// guards them (the lock order: docs/architecture.md, "Locks"). Nothing here
// does file I/O.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "core/pithreads.h"
#include "core/record_ids.h"
#include "core/sstring.h"
#include "core/process_record.h"
#include "core/request_values.h"
#include "core/task_requester.h"

struct config_struct;
struct thread_struct;
struct globals_struct;
class PageBuffer;
struct LanguageState;      // config/language_module.h
struct DatabaseSettings;   // config/database_settings.h
struct FieldModel;         // database/field_model.h
struct FieldRoles;         // database/field_roles.h
struct XrefState;          // database/xref_group.h
struct SearchEngineLists;  // import/search_engine_lists.h
struct LogFormatState;     // import/log_format_state.h
struct LogScanRecord;      // import/log_scan_record.h
struct RequestRecord;      // web/request_record.h
struct ResponseRecord;     // web/response_record.h
struct ProgressState;      // web/progress_state.h
struct EngineRun;          // engine/engine_run.h
struct ReportPageState;    // reports/report_page_state.h

// The records of the layers above core that hang on every globals record
// (language state, field model, search-engine lists). Each layer installs its
// pair once at start-up, before any globals record is made (engine_main; the
// tests' test_context); make runs in install order when a record is built,
// release in reverse order when it is destroyed. Installing a pair twice keeps
// one. Not thread-safe: start-up only.
struct GlobalsRecordHandlers {
  void (*make)(globals_struct* globals) = nullptr;
  void (*release)(globals_struct* globals) = nullptr;
};
void install_globals_record_handlers(const GlobalsRecordHandlers& handlers);

constexpr int COMMAND_LINE_SLOTS = 1000;
struct globals_struct {
  explicit globals_struct(config_struct* config);
  ~globals_struct();
  globals_struct(const globals_struct&) = delete;
  globals_struct& operator=(const globals_struct&) = delete;

  int is_pinned() const { return pinned; }
  void set_pinned(int value) { pinned = value; }

  config_struct* config = nullptr;
  // The profile's database model; owned when field_model->owner == this. Made
  // and freed by the database layer's record handlers.
  FieldModel* field_model = nullptr;
  DatabaseSettings* database_settings = nullptr;  // made by the configuration layer
  FieldRoles* field_roles = nullptr;              // made by the database layer
  thread_struct* waiting_context = nullptr;  // receives the errors of pipeline threads
  LockRecord pipeline_lock;
  sstring handed_on_error_message;           // written before waiting_context's flag is set
  int pinned = 1;                            // a resident configuration stays loaded
  int initialized = 0;                       // init_program has run
  int log_analysis_info_read_only = 0;       // the folder exists but cannot be written

  // Language variables (module map, cache, local variables); guarded by
  // language_lock. Made by the configuration layer's record handlers.
  LanguageState* language = nullptr;
  LockRecord language_lock;

  int graphics_held = 0;                     // this record holds graphics_lock

  // Images of this run: shared and per-run folders with their URLs.
  sstring image_directory, image_url;
  sstring temp_image_directory, temp_image_url;
  int images_prepared = 0;

  sstring program_name;
  sstring cached_script_name;
  std::ostream* run_output_stream = nullptr; // standard output until a run opens another
  std::ostream* primary_output_stream = nullptr;  // what open_run_output made for the run
  int task_start_time = 0;

  // The browser request of this unit of work (method, target, query, header
  // values, view state); made by the web layer's record handlers.
  RequestRecord* request = nullptr;
  // How it answers (browser, connection, capture buffer) and how far the
  // response has got; made with the request record.
  ResponseRecord* response = nullptr;
  // What only the engine reads of this unit of work; made by the engine's
  // record handlers.
  EngineRun* engine_run = nullptr;
  // The state of the report page being written; made by the report layer's
  // record handlers.
  ReportPageState* report_page = nullptr;
  // The requester's address: per-run folders and TaskLog lines name it.
  sstring client_host = "local";             // the client's host name or address
  sstring server_host = "(uncomputed)";

  // The run's arguments and the words of its command line or query.
  int argument_count = 0;
  char** argument_vector = nullptr;
  char* command_line_words[COMMAND_LINE_SLOTS] = {};  // SMALLOC'd; freed by free_run_buffers
  int command_line_word_count = 0;
  sstring limit_item_text;                   // fourth word of a four-word command
  int admin_password_chosen = 0;             // the first-run page set it in this run

  sstring temp_config_path;                  // this unit of work's temporary profile

  XrefState* xref_state = nullptr;           // made by the database layer's record handlers

  // Who this task is: its status-page key and who it runs for (authentication).
  TaskId task_id = random_record_id();
  TaskRequester requester;
  // How far the task has got and what its displays have shown; made by the web
  // layer's record handlers.
  ProgressState* progress = nullptr;
  // Counted by the import's stages, read by progress displays on other threads.
  std::atomic<long long> log_entries_processed{0};
  std::atomic<long long> log_entries_accepted{0};
  std::atomic<double> log_bytes_processed{0};
  std::atomic<int> dns_lookups_attempted{0};
  std::atomic<int> dns_lookups_succeeded_network{0};
  std::atomic<int> dns_lookups_succeeded_cache{0};
  std::atomic<int> dns_lookups_failed{0};
  std::atomic<int> dns_lookups_timed_out{0};
  int build_database = 0;
  // The request's own words or form set an option that steers an import
  // (OPTION_STEERS_IMPORT): its view starts no build or update.
  int request_steered_import = 0;

  // What the steps of this run's action report back (do_commands).
  int entries_added = 0;                     // log entries the import added
  sstring log_source_description;            // the log source the import read
  sstring browse_request;                    // the form asked for the path browser

  // Configuration texts (read_config_file).
  std::map<sstring, sstring> unsupported_features;  // "$notsupported NAME" of the last text
  std::vector<sstring>* detail_level_collector = nullptr;  // the setup wizard's; not owned
  SearchEngineLists* search_engine_lists = nullptr;  // made by the import layer's record handlers
  LogFormatState* log_format_state = nullptr;        // made by the import layer's record handlers
  // The database information page's scan of the log source; the caller's,
  // attached for one run of read_log_data.
  LogScanRecord* scan_record = nullptr;
};

inline TaskId task_id_of(const globals_struct* globals) { return globals->task_id; }
