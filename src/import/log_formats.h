// log_formats: the log-format plug-ins: the built-in plug-in texts written
// into LogAnalysisInfo/LogFormats (never over an existing file), the list of
// installed formats kept in the globals record's LogFormatState, and its four
// services: autodetection of a log line, the sorted names of the formats, and
// applying the profile's chosen format. No lock: the list
// belongs to the thread running the unit of work; the autodetect expressions
// are compiled and matched under regex_lock. A plug-in may set only what
// describes a log format: never a command, a path or a server-wide option.
// The files and their folder: docs/log_format_files.md.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Makes sure LogAnalysisInfo/LogFormats exists (configuration_directory_
// permissions) and writes every built-in plug-in that is missing there.
void install_log_formats(thread_struct* ctx);
// Sets the snippet variables the built-in texts share, then writes each
// missing built-in plug-in; stops at the first failure.
void write_builtin_log_formats(thread_struct* ctx);
// Writes the expanded template as LogFormats/<name> unless a file or folder of
// that name exists.
void write_log_format_file(thread_struct* ctx, const char* name, const char* template_text);

// The first call of these services in a unit of work reads the plug-ins
// (installing the built-in ones first); reading leaves the profile's
// configuration as it was. On failure the error is pending.
//
// The names of the installed formats in list order (compare_log_format_names);
// empty with the error pending on failure.
std::vector<sstring> log_format_names(thread_struct* ctx);
// Applies the profile's log_file_format; a failing plug-in leaves the
// configuration as it was.
void apply_log_format(thread_struct* ctx);
// Autodetection of one line: every format whose expression matches is added
// once to the detected names (only while begin_log_format_detection is in
// force).
void autodetect_log_format_line(thread_struct* ctx, const char* line);
// Autodetection collects names from now on, starting with none; the names
// found so far in detection order. end_log_format_detection forgets them.
void begin_log_format_detection(thread_struct* ctx);
const std::vector<sstring>& detected_log_formats(thread_struct* ctx);
// The same names with the formats of web servers' access logs first, each
// group in detection order: a log that several kinds of format fit (an IIS
// web log and an IIS SMTP log share their header lines) is most likely the
// web server's.
std::vector<sstring> detected_log_formats_web_first(thread_struct* ctx);
void end_log_format_detection(thread_struct* ctx);

// Sort order of the lists: names compared as lower-case bytes; in the private-
// label edition names holding "varnholt" come first.
bool compare_log_format_names(const sstring& a, const sstring& b);
// Whether a format belongs to the private-label edition (its name holds
// "varnholt"): those sort first.
bool edition_log_format(const sstring& name);

