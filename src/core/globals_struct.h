// Shared state: the process-wide statics with their lock records, and
// globals_struct, the state of one unit of work (the main run, a web request, the
// periodic thread, a resident configuration), with the profile's FieldModel.
// Each process-wide text and counter that changes while threads run is touched
// only under its own lock record or as an atomic, through the accessors below
// (the lock order: docs/architecture.md, "Locks"); members shared between threads of one unit of
// work name the lock record that guards them. Nothing here does file I/O.
#pragma once

#include <semaphore.h>

#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "database/itemnums.h"
#include "config/language_module.h"
#include "core/pithreads.h"
#include "core/record_ids.h"
#include "import/search_engine_lists.h"
#include "core/sstring.h"
#include "database/xref_group.h"

struct config_struct;
struct thread_struct;
struct globals_struct;
class PageBuffer;
class DatabaseFieldInfo;

// Process-wide statics (made before the entry point runs). Plain ones are
// written only on the main thread before any other thread starts (start-up in
// engine_main); texts and counters that change later go through their lock
// record or are atomics.
extern sstring default_config_pathname;          // guarded by default_config_lock
extern sstring log_analysis_info_dir;            // ends in "/"; guarded by log_analysis_info_lock
extern sstring program_path;                     // argv[0], "brindle" when empty; start-up only
extern sstring stack_trace_intro;
extern sstring icon_right, icon_down, icon_check, icon_uncheck;  // start-up only
extern std::vector<globals_struct*> all_globals; // construction order; guarded by thread_counter_lock
extern int active_request_count;                 // guarded by active_request_lock
extern int completed_request_count;              // guarded by completed_request_lock

extern LockRecord default_config_lock;
extern LockRecord regex_lock;          // every regcomp, regexec and regfree of the engine
extern LockRecord output_lock;         // a whole thread message written to standard output
extern LockRecord progress_lock;
extern LockRecord ip_cache_init_lock;
extern LockRecord language_load_lock;
extern LockRecord active_request_lock;
extern LockRecord completed_request_lock;
extern LockRecord log_analysis_info_lock;
extern LockRecord graphics_lock;       // one gd image at a time in the process

// The process clock: seconds since 1970 as last read by any thread (one-second
// resolution); an atomic, so any thread reads and moves it without a lock.
int process_clock();
void set_process_clock(int seconds);
// Reads the system clock into the process clock and returns the reading.
int update_process_clock();

// The accessors take their lock record with the main context as holder.
void set_log_analysis_info_dir(const sstring& path);
// The LogAnalysisInfo path, ending in "/"; "LogAnalysisInfo/" until one is set.
sstring get_log_analysis_info_dir();
void set_default_config_pathname(const sstring& path);
sstring get_default_config_pathname();
void increment_active_request_count();
void decrement_active_request_count();
int get_active_request_count();
void increment_completed_request_count();
void decrement_completed_request_count();
int get_completed_request_count();

// Image generation is serialised process-wide; within one globals_struct the
// calls nest: only the first lock_graphics takes graphics_lock.
void lock_graphics(thread_struct* ctx);
void unlock_graphics(thread_struct* ctx);

// The database model of a profile. Owned by the globals_struct named by owner;
// other globals_structs may point at it but never change or free it.
struct FieldModel {
  explicit FieldModel(globals_struct* owner);
  ~FieldModel();
  FieldModel(const FieldModel&) = delete;
  FieldModel& operator=(const FieldModel&) = delete;

  globals_struct* owner;
  LockRecord database_lock;      // queries
  LockRecord item_table_lock;
  LockRecord index_lock;
  LockRecord session_data_lock;
  LockRecord buffer_file_lock;
  LockRecord completed_file_lock;
  LockRecord writer_locks[3];    // passed on by the database writer
  std::vector<DatabaseFieldInfo*>* database_fields = nullptr;  // owned; null until loaded
  struct WorkRecord {
    unsigned char* block;        // 16 bytes
    int number;
  }* work = nullptr;
  sstring processed_filenames;   // saved list of processed log file names
  int database_initialised = 0;  // in-memory database structures exist
  int* root_array = nullptr;     // one top item per database field
  std::vector<ItemTable> item_tables;  // one per database field; guarded by item_table_lock
  std::vector<XrefGroup> xref_groups;
  sstring database_directory;    // ends in "/"
  int database_read_cache_size = 0;
  int database_access_chunk_size = 0;
  int num_database_segments = 0;
  double database_write_buffer_size = 0;
  double maximum_session_memory_usage = 0;
  double database_disk_write_buffer_size = 0;
};

// Number of database fields; 0 without a field model or field vector.
int database_field_count(globals_struct* globals);
// The info-file line saving the processed file names:
// processed_filenames "<list>"\n
sstring format_processed_filenames(const FieldModel& model);
// Restores a saved value by key; only "processed_filenames" is kept.
void set_saved_state_value(FieldModel& model, thread_struct* ctx, const sstring& key,
                           const sstring& value);

// A background task's status page is keyed by its globals_struct's task_id: a
// random number, so that requests can neither guess a task nor learn an address.
using TaskId = unsigned long;

constexpr int COMMAND_LINE_SLOTS = 1000;
// Roles of the standard database fields: indices into entry_field_indices,
// whose entries are database field numbers (-1 none).
enum EntryFieldRole {
  date_time_database_field, host_database_field, page_database_field,
  referrer_database_field, response_database_field, agent_database_field,
  day_of_week_database_field, hour_of_day_database_field, search_phrase_database_field,
  size_range_database_field, week_of_year_database_field, day_of_year_database_field,
  domain_description_database_field, visitor_id_database_field,
  referrer_description_database_field, web_browser_database_field,
  operating_system_database_field,
  ENTRY_FIELD_INDEX_COUNT
};
// Roles of the standard and derived log fields: indices into
// derived_field_indices, whose entries are log field numbers (-1 none). The last
// two survive a reset.
enum DerivedFieldRole {
  page_log_field, url_page_log_field, date_time_log_field, date_log_field, time_log_field,
  hour_of_day_log_field, day_of_week_log_field, day_of_year_log_field, week_of_year_log_field,
  domain_description_log_field, referrer_description_log_field, host_log_field,
  response_log_field, search_phrase_log_field, search_engine_log_field, file_type_log_field,
  screen_dimensions_log_field, screen_depth_log_field, spider_log_field, worm_log_field,
  referrer_log_field, operating_system_log_field, web_browser_log_field, agent_log_field,
  size_range_log_field, size_log_field, report_host_log_field, query_log_field,
  log_filename_log_field, visitor_id_log_field,
  DERIVED_FIELD_INDEX_COUNT
};
constexpr int DERIVED_FIELD_INDICES_RESET = log_filename_log_field;
constexpr int DERIVED_FIELD_TEXT_COUNT = 14;

struct globals_struct {
  explicit globals_struct(config_struct* config);
  ~globals_struct();
  globals_struct(const globals_struct&) = delete;
  globals_struct& operator=(const globals_struct&) = delete;

  void reset_entry_field_indices();
  // The first 28 derived indices to -1 and both derived counters to 0.
  void reset_derived_field_indices();
  int is_pinned() const { return pinned; }
  void set_pinned(int value) { pinned = value; }
  // Takes ownership of buffer as the status page of task_id, destroying an
  // older one.
  void set_status_page_buffer(TaskId task_id, PageBuffer* buffer);
  // A heap copy of the task's status page (the caller frees it) with its
  // content type; null when the task has none, or with the error pending in ctx
  // when the copy cannot be allocated.
  char* copy_status_page_buffer(thread_struct* ctx, TaskId task_id, sstring& content_type);

  config_struct* config = nullptr;
  FieldModel* field_model = nullptr;  // owned when field_model->owner == this
  std::vector<thread_struct*>* pipeline_threads = nullptr;  // guarded by pipeline_lock
  thread_struct* waiting_context = nullptr;  // receives the errors of pipeline threads
  LockRecord pipeline_lock;
  sstring handed_on_error_message;           // written before waiting_context's flag is set
  void* memory_reserve = nullptr;            // main run only
  LockRecord resident_lock;
  int pinned = 1;                            // a resident configuration stays loaded
  ThreadHandle* main_thread_handle = nullptr;
  LockRecord search_engines_lock, spiders_lock, worms_lock;
  sstring derived_field_texts[DERIVED_FIELD_TEXT_COUNT];
  int browser_mode = 0;                      // the unit of work answers a browser
  int initialized = 0;                       // init_program has run
  int log_analysis_info_read_only = 0;       // the folder exists but cannot be written
  int ip_cache_loaded = 0;
  int search_engines_loaded = 0, spiders_loaded = 0, worms_loaded = 0;

  // Language variables; guarded by language_lock.
  LanguageVariableMap* module_map = nullptr;
  std::map<sstring, LanguageVariableMap*>* module_cache = nullptr;  // main run's is used
  // A module whose load failed: not cached, kept (and owned) here so that its
  // texts still serve the report of the failure.
  LanguageVariableMap* failed_module_map = nullptr;
  LocalVariableMap local_variables;          // page values; never error parameters
  LockRecord language_lock;

  int live_output = 1;                       // pages go to a browser
  LockRecord scheduler_lock;

  // Import pipeline and connection queue.
  LockRecord entry_pool_lock;
  LockRecord parse_queue_lock, filter_queue_lock, feed_queue_lock, dns_queue_lock;
  sem_t free_entries_sem, parse_queue_sem, filter_queue_sem, feed_queue_sem;
  LockRecord connection_queue_lock;
  sem_t connection_queue_sem;
  LockRecord log_format_regex_lock;
  LockRecord ip_cache_lock;

  int graphics_held = 0;                     // this record holds graphics_lock

  // Images of this run: shared and per-run folders with their URLs.
  sstring image_directory, image_url;
  sstring temp_image_directory, temp_image_url;
  int images_prepared = 0;

  sstring program_name;
  sstring cached_script_name;
  std::map<sstring, sstring>* form_variables = nullptr;
  int form_indices[3] = {-1, -1, -1};
  int response_started = 0;                  // a response header was written
  std::ostream* run_output_stream = nullptr; // standard output until a run opens another
  std::ostream* primary_output_stream = nullptr;  // what open_run_output made for the run
  std::ostream* debug_file = nullptr;        // owned; the "debug" first argument's file
  int task_start_time = 0;
  int derived_counters[2] = {0, 0};
  int superitems_chunk = 50;

  // The request's environment (CGI variables or HTTP headers).
  sstring user_agent_text;
  sstring http_referer;
  sstring http_host;
  sstring client_host = "local";             // the client's host name or address
  sstring server_host = "(uncomputed)";
  sstring remote_user;
  sstring http_cookie;
  sstring query_string;

  // The run's arguments and the words of its command line or query.
  int argument_count = 0;
  char** argument_vector = nullptr;
  char* command_line_words[COMMAND_LINE_SLOTS] = {};  // SMALLOC'd; freed by free_run_buffers
  int command_line_word_count = 0;
  sstring limit_item_text;                   // fourth word of a four-word command
  sstring command_text;                      // web run: the words run as configuration text
  int maxrows = 0;                           // view state picked off the words
  sstring change_sort, show_view_element, hide_view_element;
  sstring toggled_session_path;              // last addtoesp: or removefromesp: path
  int mac_browser = 0, mozilla5_browser = 0;
  int admin_password_chosen = 0;             // the first-run page set it in this run
  // Configuration text of posted form fields; a value sent in numbered parts
  // collects here until its last part.
  sstring form_command_text;
  sstring split_value_name, split_value_text;
  int split_value_last_part = 0;

  int web_server_mode = 0;                   // output goes to the request's connection
  int web_request = 0;                       // a request of the built-in web server
  sstring temp_config_path;                  // this unit of work's temporary profile

  int entry_field_indices[ENTRY_FIELD_INDEX_COUNT];
  int has_session_fields = 0;                // date/time, page and visitor-id fields all exist
  int derived_field_indices[DERIVED_FIELD_INDEX_COUNT];
  int date_time_derived = 0;                 // the date/time log field is computed
  PageBuffer* capture_buffer = nullptr;      // response text goes here while set

  LockRecord status_lock;
  std::map<TaskId, PageBuffer*>* status_buffers = nullptr;  // guarded by status_lock
  XrefState xref_state;

  // Response output of this unit of work (cgi_util, cgi_post_query).
  int posted_parameter_count = 0;            // parameters read from a CGI POST body
  int response_ended = 0;                    // end_response has run
  int pages_ended = 0;                       // responses ended so far
  int server_push = 0;                       // old Netscape: pages are parts of one response
  int push_header_pending = 1;               // the multipart header is still to be sent
  int msie_browser = 0;
  sstring request_method;                    // of a built-in server request

  // Progress of this task (progress_bar); displays run under progress_lock.
  TaskId task_id = random_record_id();       // status-page key
  sstring progress_label;
  sstring progress_sublabel;
  sstring progress_previous_label;           // last label shown inline
  double progress_value = 0;
  double progress_maximum = 0;               // 0 or less: unknown
  int step_start_time = 0;
  int last_progress_display_time = 0;
  int log_entries_processed = 0;             // counted by the import pipeline
  int log_entries_accepted = 0;
  double log_bytes_processed = 0;
  int dns_lookups_attempted = 0;
  int dns_lookups_succeeded_network = 0;
  int dns_lookups_succeeded_cache = 0;
  int dns_lookups_failed = 0;
  int dns_lookups_timed_out = 0;
  int speed_snapshot_elapsed = 0;            // values at the previous display
  int speed_snapshot_entries = 0;
  double speed_snapshot_bytes = 0;
  int progress_thread_mode = 0;              // only progress_thread_context displays
  thread_struct* progress_thread_context = nullptr;
  PageBuffer* status_page_buffer = nullptr;  // owned until handed to the store
  int status_page_written = 0;
  int refreshing_page_sent = 0;              // the browser now follows the status page
  int inline_progress_started = 0;           // an inline display began the page
  sstring browser_name;
  double browser_version = 0;
  sstring browser_os;
  int old_netscape_bug = 0;                  // Netscape before 4.5
  int view_output_active = 0;
  int build_database = 0;

  // The action of this run (do_commands) and what its steps report back.
  sstring interview_of_run;                  // interview when the run was authenticated
  sstring mailed_config_name;                // config_name of a send_view_by_email run
  sstring html_output_folder;                // where static pages were generated
  int entries_added = 0;                     // log entries the import added
  sstring log_source_description;            // the log source the import read
  sstring browse_request;                    // the form asked for the path browser

  int last_temp_cleanup = 0;                 // when this record last cleaned temporary folders

  // Configuration texts (read_config_file).
  std::map<sstring, sstring> unsupported_features;  // "$notsupported NAME" of the last text
  std::vector<sstring>* detail_level_collector = nullptr;  // the setup wizard's; not owned
  int log_analysis_info_settled = 0;         // main run: the LogAnalysisInfo folder is known
  std::vector<std::unique_ptr<SearchEngineEntry>> search_engines;  // guarded by search_engines_lock
  std::vector<AgentSubstringEntry> spiders;  // guarded by spiders_lock
  std::vector<AgentSubstringEntry> worms;    // guarded by worms_lock
};

inline TaskId task_id_of(const globals_struct* globals) { return globals->task_id; }
