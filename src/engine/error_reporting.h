// Reporting a thread's pending error: the TaskLog ERROR line, the IPC Errors
// file of the main run, the HTML error page of a browser run or the "e" debug
// text, and the action error mail. Also the table through which the error
// convention in core reaches the text expander. No shared state of its own.
#pragma once

#include "core/errors.h"

struct thread_struct;

// Reports a pending error (TaskLog line, IPC Errors file from the main context,
// HTML error page or "e" debug text) and clears it. A message beginning with
// "No error -- exit" is cleared without a trace. A failure of the report itself
// (the page, the mail) leaves a new error pending.
void report_error(thread_struct* ctx);

// The handlers engine_main installs for taking messages: the text expander,
// which resolves PARAM1..n from the record of the error being taken.
extern const ErrorHandlers engine_error_handlers;
