// read_log_lines: the reading loop of an import run: opens the run's log
// source, reads it block by block into one growing buffer, cuts the blocks
// into lines (LF, CR and CR LF all end a line) and decides for each line
// whether it is a format header, a date line, a comment, a line skipped by
// sampling, or a log entry, which goes through the entry stages. Runs on the
// reading thread; the buffer and the line counter are its own. Must not cut a
// line into pieces: a line up to the run's max_line_length is one entry, a
// longer one is one bad line.
#pragma once

#include <string_view>

#include "core/sstring.h"

struct thread_struct;
struct ImportRun;
class LogSource;

// Reads the whole source (in sample mode only the first lines). Resets the
// counters of entries processed and bytes read first. Errors: an empty source
// that is not allowed ({ERROR_NO_DATA_IN_LOG_SOURCE}), a global date
// expression (of the lines or of the file names) that does not compile, and the errors of the source and of the
// entry stages, which end the loop at once.
void read_log_lines(thread_struct* ctx, ImportRun* run, LogSource* source);

// Whether text compiles as the log formats' regular expressions do (an empty
// text does); false with {ERROR_COMPILING_LOG_FORMAT_REGEXP} pending when not.
bool log_expression_compiles(thread_struct* ctx, const sstring& text);

// The log source's handler for each file it opens (log_source_handlers):
// when global_date_filename_regular_expression matches pathname, its first
// group becomes the date of the entries that follow, after the entries read
// so far have ended their road under the old date. Nothing outside a running
// read_log_lines of ctx's thread, or without the expression.
void apply_filename_date_expression(thread_struct* ctx, const char* pathname);

// The date that a line of the log itself gives for the lines after it, or an
// empty view when it is no date line: "#Date: " + date (unless format lines
// are ignored), or a "--- ... ---" banner with the date after its first blank
// at or after position 8. Never matches an ordinary log line.
std::string_view date_line_date(thread_struct* ctx, std::string_view line);
