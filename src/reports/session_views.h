// session_views: the bodies of the "sessions_summary" and "session_paths"
// elements and the rows of the session tables, made from the session
// information of the page. Calling unit of work only.
#pragma once

#include <memory>
#include <vector>

#include "reports/report_row.h"
#include "reports/session_information.h"

struct thread_struct;
class PageDescriptor;

// Errors stay pending.
void generate_sessions_summary(thread_struct* ctx, PageDescriptor* page);
// The paths tree with the element's default row limit per level.
void generate_session_paths(thread_struct* ctx, PageDescriptor* page);
// The paths tree showing at most row_limit nodes per level.
void write_session_paths(thread_struct* ctx, PageDescriptor* page, int row_limit);

// The rows of the session tables, appended to rows with their counts added to
// totals: entry pages (entry true) or exit pages, time spent on each page, and
// the list of sessions. Errors stay pending.
void generate_entry_exit_pages(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                               RowTotals& totals, bool entry);
void generate_time_per_page(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                            RowTotals& totals);
void generate_sessions_list(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                            RowTotals& totals);
// The common beginning of every session view: the page's session
// information, or null when the view shows nothing: the error pending
// ({ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO} with PARAM1 the expanded
// view_name when the profile has no session fields), or the session memory
// exceeded (the notice written when notice is set).
std::shared_ptr<const SessionInfo> begin_session_view(thread_struct* ctx, PageDescriptor* page,
                                                      const char* view_name, bool notice);
// Whether the session information of the page ran out of session memory; with
// notice, the notice is written (once) in place of the element.
bool session_memory_exceeded(thread_struct* ctx, bool notice);
