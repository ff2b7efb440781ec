// The error convention and debug output. A failing function writes its message (usually one key
// such as "{ERROR_READ_FILE}", with PARAM1... set as language variables) to the
// context's error stream, sets the pending flag and begins the trace; every caller
// tests the flag after the call, adds its "called from" line and returns at once.
// RAISE_ERROR and PROPAGATE are the only ways code does this.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string_view>

#include "core/sstring.h"
#include "core/thread_struct.h"

void set_error_pending(thread_struct* ctx);
// Trace becomes "\n    " + occurred-at text + ": " + file:line + "\n".
void begin_error_traceback(thread_struct* ctx, const char* file, int line);
// Appends "    called from: " + file:line + "\n".
void add_error_traceback(thread_struct* ctx, const char* file, int line);
// New empty error stream, flag cleared, message emptied.
void reset_error_state(thread_struct* ctx);
// Writes message to the error stream, sets the flag and begins the trace. The
// parameters become PARAM1, PARAM2 ... of the message, as literal data.
void raise_error(thread_struct* ctx, const char* message, const char* file, int line,
                 std::initializer_list<std::string_view> params = {});
// Raises {ERROR_INTERNAL_MISC} with PARAM1 = "file:line" of the raising point.
void raise_internal_misc_error(thread_struct* ctx, const char* file, int line);
// error_message becomes the expanded text of the error stream, or the message a
// pipeline thread handed on when ctx is the waiting context. The flag stays set.
void take_error_message(thread_struct* ctx);
// A pipeline thread ending with an error: its taken message goes to the globals
// record's waiting context, whose pending flag is set.
void hand_on_error(thread_struct* worker);
// Reports a pending error (TaskLog line, IPC Errors file from the main context,
// HTML error page or "e" debug text) and clears it. A message beginning with
// "No error -- exit" is cleared without a trace. A failure while writing the
// page leaves a new error pending.
void report_error(thread_struct* ctx);

// The raised text of a page generator that already ended its whole response.
constexpr const char* NO_ERROR_EXIT = "No error -- exit";

// Debug categories: the bits set by the letters of the option verbose.
using DebugCategory = int;
constexpr DebugCategory DEBUG_WEB_SERVER = 0x1;         // w
constexpr DebugCategory DEBUG_WEB_SERVER_BASIC = 0x2;   // b
constexpr DebugCategory DEBUG_ERRORS = 0x4;             // e
constexpr DebugCategory DEBUG_FILTERS = 0x8;            // f
constexpr DebugCategory DEBUG_LOG_PARSING = 0x10;       // p
constexpr DebugCategory DEBUG_DATABASE_IO = 0x20;       // i
constexpr DebugCategory DEBUG_DATABASE = 0x40;          // d
constexpr DebugCategory DEBUG_DATABASE_DETAIL = 0x80;   // D
constexpr DebugCategory DEBUG_STATISTICS = 0x100;       // s
constexpr DebugCategory DEBUG_LOG_READING = 0x200;      // l
constexpr DebugCategory DEBUG_ADMINISTRATIVE = 0x400;   // a
constexpr DebugCategory DEBUG_BANNER = 0x800;           // g
constexpr DebugCategory DEBUG_LANGUAGE = 0x1000;        // m
constexpr DebugCategory DEBUG_DNS = 0x2000;             // n
constexpr DebugCategory DEBUG_DNS_DETAIL = 0x4000;      // N
constexpr DebugCategory DEBUG_NETWORK = 0x10000;        // t
constexpr DebugCategory DEBUG_TIMESTAMPS = 0x20000;     // o: no category, a time prefix
constexpr DebugCategory DEBUG_ALWAYS = int(0x80000000u);

// ctx's own output stream when the category is switched on (always for
// DEBUG_ALWAYS), else null. A few integer tests; never allocates.
std::ostream* debug_stream(thread_struct* ctx, DebugCategory category);
// Writes one debug message: the optional "[time]: " prefix, text, and the NUL
// that hands the whole message to the output at once. Nothing when the
// category is off.
void write_debug_line(thread_struct* ctx, DebugCategory category, const char* text);
// The mask of a verbose value: letters "egbwfpidDslamnNto", or a leading digit
// 0-7 naming a preset. An unknown letter raises "Unknown verbose option: ..."
// and leaves mask unchanged.
bool parse_verbose_option(thread_struct* ctx, const char* value, int* mask);

// The stream for a run's messages: standard output on the command line, else
// LogAnalysisInfo/Output/Output-<config_name>[-status] (the caller owns it); the
// current run output stream when the Output folder cannot be made; null with
// the error pending when its creation raised one. The result is also kept as
// the globals record's primary_output_stream.
std::ostream* open_run_output(thread_struct* ctx);
// Opens the "debug" first argument's file in the system temp folder without
// following links or taking over another user's file; falls back to a file in
// LogAnalysisInfo. Null when neither can be created. The caller owns the stream.
std::ostream* open_debug_file(thread_struct* ctx);
void version_text(sstring& out);
// "UNIX/Other", with " (" + first line of "uname -a" + ")" when the main
// context's show_full_operating_system_details_in_errors is on.
void platform_description(sstring& out);

// Raises message at this line with its parameters (texts: a path, a name, a
// number already formatted ...); the caller then returns its failure value.
//   RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, strerror(errno));
#define RAISE_ERROR(ctx, message, ...) \
  raise_error((ctx), (message), __FILE__, __LINE__, {__VA_ARGS__})
// The same with PARAM1 set to param1 first (a path, a name ...); false, so that
// a bool function can return it.
bool raise_error_with_param(thread_struct* ctx, const char* message, const char* param1,
                            const char* file, int line);
#define RAISE_ERROR_WITH_PARAM(ctx, message, param1) \
  raise_error_with_param((ctx), (message), (param1), __FILE__, __LINE__)
#define RAISE_INTERNAL_ERROR(ctx) raise_internal_misc_error((ctx), __FILE__, __LINE__)

// After a call that can fail: when an error is pending, adds this line to the
// trace and returns the given value (nothing for void functions).
#define PROPAGATE(ctx, ...)                             \
  do {                                                  \
    if ((ctx)->error_pending) {                         \
      add_error_traceback((ctx), __FILE__, __LINE__);   \
      return __VA_ARGS__;                               \
    }                                                   \
  } while (0)
