// process_record: what the engine process keeps for every unit of work at once:
// the status pages of its background tasks, the language modules loaded so far,
// the built-in server it runs (its host and the values of its own configuration
// that each request copies), and the start-up facts of the main run. One record,
// reached only through process_record(); it lives until the process ends, so a
// thread still running at exit never finds it gone.
#pragma once

#include <map>

#include "core/pithreads.h"
#include "core/sstring.h"
#include "core/task_requester.h"

class PageBuffer;
struct LanguageVariableMap;  // config/language_module.h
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

  int log_analysis_info_settled = 0;  // the main run knows its LogAnalysisInfo folder
  void* memory_reserve = nullptr;     // freed at the first failed allocation
};

ProcessRecord& process_record();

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
