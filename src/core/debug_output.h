// Debug output: the categories of the option verbose, the debug stream of a
// context, whole debug lines, the "debug" first argument's file, and the
// version and platform texts. No shared state of its own beyond the handler
// table installed at start-up; must not reach the configuration layer except
// through that table.
#pragma once

#include <atomic>
#include <ostream>

#include "core/sstring.h"

struct thread_struct;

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

// The categories any verbose mask of this process has ever held, and
// DEBUG_ALWAYS: a category outside it is off for every context. Grows only.
extern std::atomic<int> debug_categories_ever_on;

// A configuration's verbose mask: an int whose every value joins
// debug_categories_ever_on. The debug checks run several times a line, and a
// check of a category no mask ever held is then one load and no call.
class VerboseMask {
 public:
  VerboseMask() = default;
  VerboseMask(const VerboseMask&) = delete;
  VerboseMask& operator=(int mask) {
    debug_categories_ever_on.fetch_or(mask, std::memory_order_relaxed);
    value = mask;
    return *this;
  }
  operator int() const { return value; }

 private:
  int value = 0;
};

// What debug output needs from the configuration layer; installed once at
// start-up before threads run. Without it only DEBUG_ALWAYS is shown.
struct DebugOutputHandlers {
  // own: the verbose mask of ctx's configuration; master: the main context's
  // mask when ctx's configuration sends its output to the master
  // configuration. Both 0 for a context made before its configuration.
  void (*verbose_masks)(const thread_struct* ctx, int* own, int* master) = nullptr;
};
void install_debug_output_handlers(const DebugOutputHandlers& handlers);
// What install_debug_output_handlers installed, for the start-up check.
const DebugOutputHandlers& installed_debug_output_handlers();

// ctx's own output stream when the category is switched on (always for
// DEBUG_ALWAYS), else null. Never allocates; inline for the usual answer, a
// category no verbose mask ever held.
std::ostream* debug_stream_of_masks(thread_struct* ctx, DebugCategory category);
inline std::ostream* debug_stream(thread_struct* ctx, DebugCategory category) {
  if (!(debug_categories_ever_on.load(std::memory_order_relaxed) & category)) return nullptr;
  return debug_stream_of_masks(ctx, category);
}
// Writes one debug message: the optional "[time]: " prefix, text, and the NUL
// that hands the whole message to the output at once. Nothing when the
// category is off.
void write_debug_line(thread_struct* ctx, DebugCategory category, const char* text);
// The mask of a verbose value: letters "egbwfpidDslamnNto", or a leading digit
// 0-7 naming a preset. An unknown letter raises "Unknown verbose option: ..."
// (the letter as PARAM1) and leaves mask unchanged.
bool parse_verbose_option(thread_struct* ctx, const char* value, int* mask);

// Opens the "debug" first argument's file in the system temp folder without
// following links or taking over another user's file; falls back to a file in
// LogAnalysisInfo. Null when neither can be created. The caller owns the stream.
std::ostream* open_debug_file(thread_struct* ctx);
// Opens path for writing from its start without following a link at its end;
// null when it cannot be opened. The caller owns the stream.
std::ostream* open_new_file_stream(const char* path, int extra_open_flags, unsigned mode);
void version_text(sstring& out);
// "UNIX/Other", with " (" + first line of "uname -a" + ")" when full_details.
void platform_description(sstring& out, bool full_details);
