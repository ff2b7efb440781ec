// The error convention. A failing function raises its message (usually one key
// such as "{ERROR_READ_FILE}") with its parameters; they go into the error
// record of the raising thread's context, the pending flag is set and the trace
// begins. Every caller tests the flag after the call, adds its "called from"
// line and returns at once. RAISE_ERROR and PROPAGATE are the only ways code
// does this. Only the context's own thread touches its error record; the
// hand-over from a pipeline thread goes through the globals record's
// pipeline_lock. Nothing here reads files or language texts: taking a message
// expands it through the handler installed at start-up.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The raised text of a page generator that already ended its whole response.
constexpr const char* NO_ERROR_EXIT = "No error -- exit";

// Whose an error is, chosen where it is raised: what the report offers and
// how a browser's answer is marked. Only a fault of the program's own is
// offered as a bug to report.
enum class ErrorKind {
  ProgramFault,  // the program's own: 500, with the bug-report button
  Mistake,       // what a requester or user gave is wrong (a filter, a word): 400
  Conflict,      // what the profile or installation holds cannot do what was
                 // asked (no mail server, nothing to convert, a folder not there): 409
  Installation,  // the machine's or installation's state (a full disk, a file of
                 // another user, a file of LogAnalysisInfo cut short): 500
};

// One message parameter: a text. A null pointer counts as an empty text.
struct ErrorParam {
  ErrorParam(const char* text) : view(text ? text : "") {}
  ErrorParam(std::string_view text) : view(text) {}
  ErrorParam(const std::string& text) : view(text) {}
  ErrorParam(const sstring& text) : view(text.c_str(), size_t(text.size())) {}
  std::string_view view;
};

// Records message with its parameters (PARAM1, PARAM2 ... of the message,
// literal data) as ctx's pending error and begins the trace:
// "\n    Error occurred at: <file>:<line>\n". While an error is pending, or its
// message is being taken, the first one is kept: a second raise changes
// nothing but the pending flag. Never allocates beyond the record's texts and
// never reads a file.
void raise_error(thread_struct* ctx, const char* message, const char* file, int line,
                 std::initializer_list<ErrorParam> params = {},
                 ErrorKind kind = ErrorKind::ProgramFault);
// The kind the pending (or last) error was raised with.
ErrorKind raised_error_kind(const thread_struct* ctx);
// The kind of an error caused by a system call that failed with error number
// err: the installation's state for a full or read-only disk, a quota reached, a
// file or folder the engine's user may not write, the system out of files or
// memory, a failing device; otherwise the program's own.
ErrorKind system_error_kind(int err);
// Raises {ERROR_INTERNAL_MISC} with PARAM1 = "file:line" of the raising point.
void raise_internal_misc_error(thread_struct* ctx, const char* file, int line);
// Appends "    called from: " + file:line + "\n" to the trace (PROPAGATE only).
void add_error_traceback(thread_struct* ctx, const char* file, int line);
// Empties the raised text, its parameters and the taken message and clears the
// flag; the trace, file and line of the last error stay readable until the next
// raise.
void reset_error_state(thread_struct* ctx);

// A pending error set aside while clean-up runs that needs the flag clear
// (putting back what a failed step changed), then made pending again as it
// was: the clean-up's own errors give way to the first one.
struct SavedError {
  std::string text;
  ErrorKind kind = ErrorKind::ProgramFault;
  std::vector<sstring> params;
  sstring trace;
  sstring file;
  int line = 0;
};
// The pending error, taken off ctx (the flag is clear afterwards).
SavedError set_error_aside(thread_struct* ctx);
// saved becomes ctx's pending error again, replacing any error raised since.
void put_error_back(thread_struct* ctx, const SavedError& saved);
// When the pending error is a failure to write or make a file or folder
// ({ERROR_WRITE_FILE}, {ERROR_CREATE_FILE}, {ERROR_CREATE_DIRECTORY}: a full
// or read-only disk), clears it and returns true; any other error stays
// pending (false). For a step whose file a reader can do without.
bool drop_write_failure(thread_struct* ctx);
// error_message becomes the expanded text of the raised message, with PARAM1..n
// taken from the record; or the message a pipeline thread handed on when ctx is
// the waiting context. When the expansion fails, the raised text as it is. The
// record is left alone while it is taken; the flag stays set.
void take_error_message(thread_struct* ctx);
// A pipeline thread ending with an error: its taken message goes to the globals
// record's waiting context, whose pending flag is set. The first message handed
// on is kept.
void hand_on_error(thread_struct* worker);

// While ctx's message is being taken: the parameter that upper_cased_name
// ("PARAM1" ...) names, an empty text for a number the error was not raised
// with (never another text's parameter, never the name itself); else null.
// Language lookups call it first.
const sstring* taken_error_parameter(const thread_struct* ctx, const char* upper_cased_name);

// The reason a system call failed with error number err (strerror), the
// parameter that follows the path in file errors. Safe in any thread.
sstring errno_text(int err);

// The text that begins every trace line of the raising point. "Error occurred
// at: " until the language module gives its own.
void set_error_trace_intro(const sstring& text);
sstring error_trace_intro();

// What taking a message needs from the layers above; installed once at start-up
// before threads run. Without expand_message a message is taken as raised.
struct ErrorHandlers {
  // The expansion of text in ctx's temporary pools; empty_text with ctx's
  // error pending on failure.
  char* (*expand_message)(thread_struct* ctx, const char* text) = nullptr;
};
void install_error_handlers(const ErrorHandlers& handlers);
// What install_error_handlers installed, for the start-up check.
const ErrorHandlers& installed_error_handlers();

// Raises message at this line with its parameters (texts: a path, a name, a
// number already formatted ...); the caller then returns its failure value.
//   RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, strerror(errno));
#define RAISE_ERROR(ctx, message, ...) \
  raise_error((ctx), (message), __FILE__, __LINE__, {__VA_ARGS__})
// The same for an error that is no fault of the program's: kind says whose.
//   RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_RECENTDAYS_INVALID}");
#define RAISE_ERROR_OF(ctx, kind, message, ...) \
  raise_error((ctx), (message), __FILE__, __LINE__, {__VA_ARGS__}, (kind))
#define RAISE_INTERNAL_ERROR(ctx) raise_internal_misc_error((ctx), __FILE__, __LINE__)

// Whether ctx has an error pending. Out of line, so that code which only
// passes a context on needs no more than its name.
bool error_is_pending(const thread_struct* ctx);

// After a call that can fail: when an error is pending, adds this line to the
// trace and returns the given value (nothing for void functions).
#define PROPAGATE(ctx, ...)                             \
  do {                                                  \
    if (error_is_pending(ctx)) {                        \
      add_error_traceback((ctx), __FILE__, __LINE__);   \
      return __VA_ARGS__;                               \
    }                                                   \
  } while (0)
