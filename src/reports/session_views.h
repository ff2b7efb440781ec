// session_views: the bodies of the "sessions_summary" and "session_paths"
// elements and the rows of the session tables, made from the session
// information of the page. Calling unit of work only.
#pragma once

#include <vector>

#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;

// Errors stay pending.
void generate_sessions_summary(thread_struct* ctx, PageDescriptor* page);
void generate_session_paths(thread_struct* ctx, PageDescriptor* page);

// The rows of the session tables, appended to rows with their counts added to
// totals: entry pages (entry true) or exit pages, time spent on each page, and
// the list of sessions. Errors stay pending.
void generate_entry_exit_pages(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                               RowTotals& totals, bool entry);
void generate_time_per_page(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                            RowTotals& totals);
void generate_sessions_list(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                            RowTotals& totals);
// Whether the session information of the page ran out of session memory; with
// notice, the notice is written (once) in place of the element.
bool session_memory_exceeded(thread_struct* ctx, bool notice);
