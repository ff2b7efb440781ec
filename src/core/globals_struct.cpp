// The lifecycle of globals_struct (with the installed record handlers), the
// form-value reader and the script name. No file I/O and no error reports.
#include "core/globals_struct.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "core/errors.h"
#include "core/page_buffer.h"
#include "core/thread_struct.h"

namespace {
// Both readers stay null until a layer installs one. get_cgi_parameter then answers with an empty
// string and response_mode with a default ResponseMode.
FormValueReader form_value_reader = nullptr;
ResponseModeReader response_mode_reader = nullptr;
}  // namespace

void install_form_value_reader(FormValueReader reader) { form_value_reader = reader; }
FormValueReader installed_form_value_reader() { return form_value_reader; }

void install_response_mode_reader(ResponseModeReader reader) { response_mode_reader = reader; }

ResponseMode response_mode(thread_struct* ctx) {
  return response_mode_reader ? response_mode_reader(ctx->globals) : ResponseMode();
}

// Returns a copy, and a missing parameter looks the same to the caller as one sent empty.
sstring get_cgi_parameter(thread_struct* ctx, const char* name) {
  const sstring* value = form_value_reader ? form_value_reader(ctx->globals, name) : nullptr;
  return value ? *value : sstring();
}

// The pointer reaches into cached_script_name, so it lasts only while that string is unchanged and
// the globals record lives. An empty program_name leaves the cache empty, and the name is worked
// out again on each call.
const char* script_name(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  if (globals->cached_script_name.empty()) {
    globals->cached_script_name = globals->program_name;
    if (response_mode(ctx).web_server) globals->cached_script_name.replace_all(ctx, ".exe", "");
    PROPAGATE(ctx, empty_text);
  }
  return globals->cached_script_name.c_str();
}

namespace {

constexpr int MAX_GLOBALS_RECORD_HANDLERS = 16;
GlobalsRecordHandlers record_handlers[MAX_GLOBALS_RECORD_HANDLERS];
int record_handler_count = 0;

}  // namespace

void install_globals_record_handlers(const GlobalsRecordHandlers& handlers) {
  // The search comes before the capacity check, so repeating a known pair is harmless even when
  // the table is full.
  for (int i = 0; i < record_handler_count; i++)
    if (record_handlers[i].make == handlers.make && record_handlers[i].release == handlers.release)
      return;
  if (record_handler_count == MAX_GLOBALS_RECORD_HANDLERS) abort();  // a start-up fault
  record_handlers[record_handler_count++] = handlers;
}

globals_struct::globals_struct(config_struct* c) : config(c) {
  run_output_stream = &std::cout;
  task_start_time = update_process_clock();
  // The handlers run before the record joins all_globals, so a thread that walks the list under
  // the lock finds no half-made record.
  for (int i = 0; i < record_handler_count; i++)
    if (record_handlers[i].make) record_handlers[i].make(this);
  MutexLockHolder hold(main_context, &thread_counter_lock);
  process_record().all_globals.push_back(this);
}

globals_struct::~globals_struct() {
  {
    // Unlisting comes first, and the inner block drops the lock before the release handlers run.
    MutexLockHolder hold(main_context, &thread_counter_lock);
    auto found = std::find(process_record().all_globals.begin(), process_record().all_globals.end(), this);
    if (found != process_record().all_globals.end()) process_record().all_globals.erase(found);
  }
  for (int i = record_handler_count - 1; i >= 0; i--)
    if (record_handlers[i].release) record_handlers[i].release(this);
}

