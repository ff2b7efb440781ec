// The HTML error page with its bug-report form, and the bug-report page. Pages
// are built through the response output of the request being served; request
// values are shown HTML-escaped. No shared state of its own.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Writes the error page of message (and ctx's trace) as the whole response and
// keeps it as this unit of work's status page; its bug-report button only when
// offer_bug_report (an internal error), the trace only for the administrator. A response already begun gets no
// second header or document: its page ends with the error inside it (a
// complete one stays as it is), unless pushed as parts to an old Netscape.
// A write failure stays pending.
void write_error_page(thread_struct* ctx, const sstring& message, bool offer_bug_report);
// The form for sending a bug report; ends the run with "No error -- exit".
void show_bug_report_page(thread_struct* ctx);
