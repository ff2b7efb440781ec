// filter_statements: the filter statements that reach beyond one entry's
// fields: rewrite rules, collecting fields of several lines into one entry and
// handing it on, setting a field from a command's output, and the exchange of
// field values with a TCP field server. Their per-filter state
// (FilterStatementState) is made under the filter's state_lock; a field-server
// connection carries one exchange at a time under its own mutex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filters/filter_execution.h"

struct thread_struct;

// Runs statement B (then) or C of filter for the codes
// STATEMENT_REWRITE_FIELD_USING_RULES and STATEMENT_COLLECT_FIELD_REGEXP to
// STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER; FILTER_REJECT with the error pending
// on failure.
FilterResult run_extended_statement(LogFilter* filter, thread_struct* ctx,
                                    const FilterEntry& entry, bool then);

// Sends the end line to the field server of every log filter that has a
// connection (the then statement's, else the else statement's). The first
// failed write stops and stays pending. Connections stay open.
bool end_field_server_sessions(thread_struct* ctx);

// The longest a field server may stay silent while an answer is awaited, and
// the longest answer line taken; past either the statement fails.
extern int field_server_read_wait_milliseconds;
constexpr size_t FIELD_SERVER_MAX_LINE = 1 << 20;

// The longest output line of a command the statement takes (longer output is
// cut there) and the longest a command may run before it is stopped.
constexpr size_t COMMAND_OUTPUT_LINE_MAX = 999;
extern int command_wait_milliseconds;

// Runs command through "sh -c '<command> \"$@\"' sh <arguments...>", so that
// every argument reaches it as exactly one argument, bytes unchanged; its
// standard input is /dev/null. Returns whether the command produced a line:
// line receives the first line of its output (at most COMMAND_OUTPUT_LINE_MAX
// bytes, line feeds and carriage returns at its end removed). Errors: an
// argument or the command holding a NUL byte, or a command that cannot be
// started: {ERROR_EXECUTE_COMMAND} (PARAM1 the command); false pending.
bool run_field_command(thread_struct* ctx, const std::string& command,
                       const std::vector<std::string>& arguments, std::string& line);

// The text a warning line of the filters writes to standard error; a hook for
// tests (null: written to standard error).
extern void (*filter_warning_handler)(thread_struct* ctx, const std::string& text);
