// The error convention: raising into the thread context's error record, the
// trace, taking the message and the hand-over between pipeline threads. Only
// the context's own thread touches its record; the handed-on message is guarded
// by the globals record's pipeline_lock, the trace intro by trace_intro_lock.
// Raising never reads a file or a language text: the message parameters live
// in the record until the message is taken.
#include "core/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"

namespace {

ErrorHandlers handlers;  // written once at start-up, then only read

std::mutex trace_intro_lock;
sstring* trace_intro = nullptr;  // guarded by trace_intro_lock; null: the default

constexpr const char* DEFAULT_TRACE_INTRO = "Error occurred at: ";

sstring current_trace_intro() {
  std::lock_guard<std::mutex> hold(trace_intro_lock);
  return trace_intro ? *trace_intro : sstring(DEFAULT_TRACE_INTRO);
}

sstring line_number_text(int line) {
  char text[24];
  snprintf(text, sizeof text, "%d", line);
  return sstring(text);
}

// The handed-on message of a pipeline thread when ctx waits for one.
bool take_handed_on_message(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  if (!globals) return false;
  MutexLockHolder hold(ctx, &globals->pipeline_lock);
  if (globals->handed_on_error_message.empty() || globals->waiting_context != ctx) return false;
  ctx->error_message = globals->handed_on_error_message;
  globals->handed_on_error_message = "";
  return true;
}

}  // namespace

void raise_error(thread_struct* ctx, const char* message, const char* file, int line,
                 std::initializer_list<ErrorParam> params, ErrorKind kind) {
  if (ctx->error_pending || ctx->error_taking) {
    ctx->error_pending = 1;
    return;
  }
  ctx->error_stream->str(message);
  ctx->error_params.clear();
  for (const ErrorParam& param : params)
    ctx->error_params.push_back(sstring(param.view.data(), int(param.view.size())));
  ctx->error_message = "";
  ctx->error_trace = sstring("\n    ") + current_trace_intro() + file + ":" +
                     line_number_text(line) + "\n";
  ctx->error_file = file;
  ctx->error_line = line;
  ctx->error_kind = kind;
  ctx->error_pending = 1;
}

ErrorKind raised_error_kind(const thread_struct* ctx) { return ctx->error_kind; }

ErrorKind system_error_kind(int err) {
  switch (err) {
    case ENOSPC: case EDQUOT: case EROFS: case EACCES: case EPERM:
    case EMFILE: case ENFILE: case ENOMEM: case EIO: case EFBIG:
      return ErrorKind::Installation;
    default:
      return ErrorKind::ProgramFault;
  }
}

void raise_internal_misc_error(thread_struct* ctx, const char* file, int line) {
  sstring position = sstring(file) + ":" + line_number_text(line);
  raise_error(ctx, "{ERROR_INTERNAL_MISC}", file, line, {position});
}

void add_error_traceback(thread_struct* ctx, const char* file, int line) {
  // A failure inside the taking of a message is not part of the error's trace.
  if (ctx->error_taking) return;
  ctx->error_trace += sstring("    called from: ") + file + ":" + line_number_text(line) + "\n";
}

bool error_is_pending(const thread_struct* ctx) { return ctx->error_pending != 0; }

void reset_error_state(thread_struct* ctx) {
  ctx->error_stream->str("");
  ctx->error_stream->clear();
  ctx->error_params.clear();
  ctx->error_pending = 0;
  ctx->error_taking = 0;
  ctx->error_message = "";
  ctx->error_kind = ErrorKind::ProgramFault;
}

SavedError set_error_aside(thread_struct* ctx) {
  SavedError saved;
  saved.text = ctx->error_stream->str();
  saved.kind = ctx->error_kind;
  saved.params = ctx->error_params;
  saved.trace = ctx->error_trace;
  saved.file = ctx->error_file;
  saved.line = ctx->error_line;
  reset_error_state(ctx);
  return saved;
}

bool drop_write_failure(thread_struct* ctx) {
  if (!ctx->error_pending) return false;
  std::string text = ctx->error_stream->str();
  if (text != "{ERROR_WRITE_FILE}" && text != "{ERROR_CREATE_FILE}" &&
      text != "{ERROR_CREATE_DIRECTORY}")
    return false;
  reset_error_state(ctx);
  return true;
}

void put_error_back(thread_struct* ctx, const SavedError& saved) {
  reset_error_state(ctx);
  ctx->error_stream->str(saved.text);
  ctx->error_stream->seekp(0, std::ios_base::end);
  ctx->error_params = saved.params;
  ctx->error_trace = saved.trace;
  ctx->error_file = saved.file;
  ctx->error_line = saved.line;
  ctx->error_kind = saved.kind;
  ctx->error_pending = 1;
}

void take_error_message(thread_struct* ctx) {
  if (take_handed_on_message(ctx)) return;
  sstring raised(ctx->error_stream->str().c_str());
  ctx->error_message = raised;
  if (!handlers.expand_message) return;
  // The record stays as raised: a raise or a trace line of the expansion
  // itself only sets the flag, which tells that the expansion failed.
  ctx->error_taking = 1;
  ctx->error_pending = 0;
  char* expanded = handlers.expand_message(ctx, raised.c_str());
  bool failed = ctx->error_pending;
  ctx->error_taking = 0;
  ctx->error_pending = 1;
  if (!failed && expanded[0]) ctx->error_message = expanded;
}

void hand_on_error(thread_struct* worker) {
  take_error_message(worker);
  globals_struct* globals = worker->globals;
  MutexLockHolder hold(worker, &globals->pipeline_lock);
  if (!globals->waiting_context) return;
  if (globals->handed_on_error_message.empty())
    globals->handed_on_error_message = worker->error_message;
  globals->waiting_context->error_pending = 1;
}

const sstring* taken_error_parameter(const thread_struct* ctx, const char* upper_cased_name) {
  if (!ctx->error_taking || strncmp(upper_cased_name, "PARAM", 5) != 0) return nullptr;
  const char* digits = upper_cased_name + 5;
  if (*digits < '1' || *digits > '9' || strspn(digits, "0123456789") != strlen(digits))
    return nullptr;
  unsigned long number = strtoul(digits, nullptr, 10);
  // A parameter the error was not raised with is empty: a language variable
  // of that name belongs to some other text (a progress label).
  static const sstring none;
  if (number > ctx->error_params.size()) return &none;
  return &ctx->error_params[number - 1];
}

sstring errno_text(int err) {
  char buffer[256];
  // The GNU strerror_r: the text is either in buffer or a static one.
  return sstring(strerror_r(err, buffer, sizeof buffer));
}

void set_error_trace_intro(const sstring& text) {
  std::lock_guard<std::mutex> hold(trace_intro_lock);
  if (!trace_intro) trace_intro = new sstring;  // lives until the process ends
  *trace_intro = text;
}

sstring error_trace_intro() { return current_trace_intro(); }

void install_error_handlers(const ErrorHandlers& installed) { handlers = installed; }

const ErrorHandlers& installed_error_handlers() { return handlers; }
