// process_record: what the engine process keeps for every unit of work at once:
// the status pages of its background tasks, the language modules loaded so far,
// the built-in server it runs (its host and the values of its own configuration
// that each request copies), the start-up facts of the main run, the process's
// texts and counters with the lock records that guard them, and the process
// clock. Each text and counter that changes while threads run is touched only
// under its own lock record or as an atomic, through the accessors below (the
// lock order: docs/architecture.md, "Locks"). One record,
// reached only through process_record(); it lives until the process ends, so a
// thread still running at exit never finds it gone.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "core/pithreads.h"
#include "core/sstring.h"
#include "core/task_requester.h"

class PageBuffer;
struct LanguageVariableMap;  // config/language_module.h
struct globals_struct;
struct thread_struct;

// One entry of the status-page store: the page (null after a lookup of an
// unknown id) and who started its task.
struct StoredStatusPage {
  PageBuffer* page = nullptr;
  TaskRequester owner;
};

struct ProcessRecord {
  // The status pages of background tasks by task id; guarded by status_lock.
  LockRecord status_lock;
  std::map<TaskId, StoredStatusPage> status_pages;

  // Every language module loaded so far, by language name; guarded by
  // language_load_lock. The language layer owns and frees them.
  std::map<sstring, LanguageVariableMap*> language_modules;

  // The built-in web server of this process, once it listens: the host it
  // serves on, and the values of its own configuration its requests copy.
  // Written on the main thread before the first request is read.
  int web_server = 0;
  sstring server_host = "(uncomputed)";
  sstring url_base;       // its statistics_url_base
  int verbose = 0;
  int web_server_port = 0;
  // The Host values it answers to, lower-case ("name:port" and "name"): its address, server_hostname, additional_server_hostnames
  // and, on a loopback address, the loopback names.
  std::vector<sstring> server_names;

  int log_analysis_info_settled = 0;  // the main run knows its LogAnalysisInfo folder
  // A CGI run that found its LogAnalysisInfo folder served by the web server
  // (or could not tell) writes nothing more into it: no preferences, no
  // language files, no TaskLog line, no IPC file, no pid file.
  int log_analysis_info_sealed = 0;
  void* memory_reserve = nullptr;     // freed at the first failed allocation

  // Written only on the main thread before any other thread starts.
  sstring program_path;               // argv[0], "brindle" when empty
  sstring invocation_directory;       // the folder the program was started from
  sstring icon_right, icon_down, icon_check, icon_uncheck;

  sstring default_config_pathname GUARDED_BY(default_config_lock);
  sstring log_analysis_info_dir;      // ends in "/"; guarded by log_analysis_info_lock
  std::vector<globals_struct*> all_globals;  // construction order; guarded by thread_counter_lock
  int active_request_count GUARDED_BY(active_request_lock) = 0;
  // Seconds since 1970 as last read by any thread (one-second resolution).
  std::atomic<int> clock_seconds{0};

  LockRecord default_config_lock;
  LockRecord regex_lock;              // every regcomp, regexec and regfree of the engine
  LockRecord output_lock;             // a whole thread message written to standard output
  LockRecord progress_lock;
  LockRecord language_load_lock;
  LockRecord active_request_lock;
  LockRecord log_analysis_info_lock;
  LockRecord graphics_lock;           // one gd image at a time in the process
};

ProcessRecord& process_record();

// The process clock: seconds since 1970 as last read by any thread; an atomic,
// so any thread reads and moves it without a lock.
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

// Image generation is serialised process-wide; within one globals_struct the
// calls nest: only the first lock_graphics takes graphics_lock.
void lock_graphics(thread_struct* ctx);
void unlock_graphics(thread_struct* ctx);

// Takes ownership of buffer as the status page of task_id, whose task owner
// started, destroying an older one.
void store_status_page(thread_struct* ctx, TaskId task_id, PageBuffer* buffer,
                       const TaskRequester& owner);
// A heap copy of the task's status page (the caller frees it) with its content
// type; null when the task has none or requester may not reach it (the two are
// not told apart), or with the error pending in ctx when the copy cannot be
// allocated.
char* copy_status_page(thread_struct* ctx, TaskId task_id, sstring& content_type,
                       const TaskRequester& requester);
