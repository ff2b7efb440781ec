// log_format_state: LogFormatState, the log-format record of a globals record:
// the list of installed log-format plug-ins (read once, then kept), the names
// autodetection has found, the detail levels a plug-in tests, and the date of
// the W3C "#Date: " line last read from the current log. Made and freed by the
// record handlers install_log_format_state installs. No lock: the record is
// used only by the thread running the unit of work's action or request (the
// read loop of an import runs on that thread too).
#pragma once

#include <atomic>

#include <memory>
#include <string>
#include <vector>

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;
struct AutodetectExpression;

// One installed log format.
struct LogFormatEntry {
  LogFormatEntry() = default;
  ~LogFormatEntry();
  LogFormatEntry(const LogFormatEntry&) = delete;
  LogFormatEntry& operator=(const LogFormatEntry&) = delete;

  sstring name;                      // display name (after any language override)
  sstring path;                      // full path of the plug-in file
  bool web_access = false;           // log_data_type http_access: a web server's log
  AutodetectExpression* autodetect = nullptr;  // owned; released under regex_lock
};

struct LogFormatState {
  // The installed formats in folder order; loaded once per globals record.
  bool formats_loaded = false;
  std::vector<std::unique_ptr<LogFormatEntry>> formats;
  // Names found by autodetection, in order of first detection; only while
  // detecting is set (the setup wizard's sample run).
  bool detecting = false;
  std::vector<sstring> detected;
  // The date of the current log's "#Date: " line ("" when none was read).
  sstring w3c_date;
  // The last header line applied in the current log: a server repeats the
  // same line after every restart, and it need not be applied again.
  std::string last_header_line;
  // The number of fields the current log's last "#Fields:" line names (0:
  // none): a line with fewer was cut short. Written by the read loop's
  // thread, read by the parsing threads.
  std::atomic<int> w3c_field_count{0};
};

// Compiles pattern (extended syntax) as the entry's autodetect expression
// under regex_lock; false when it does not compile (nothing raised).
bool compile_autodetect_expression(thread_struct* ctx, LogFormatEntry* entry, const char* pattern);
// Whether line matches the entry's autodetect expression (under regex_lock).
bool autodetect_expression_matches(thread_struct* ctx, const LogFormatEntry* entry,
                                   const char* line);

// The record of globals (made by the record handlers).
LogFormatState* log_format_state(globals_struct* globals);

// Installs the record handlers that make and free each globals record's
// LogFormatState (start-up only, before the first globals record).
void install_log_format_state();
