// The element bodies whose writers this build does not have yet: each shows
// an honest notice in place of the body, never a made-up table. A writer that
// is built removes its function from here.
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/element_body.h"
#include "reports/session_views.h"
#include "web/response_writer.h"

namespace {

void write_not_in_this_build(thread_struct* ctx) {
  write_expanded_text(ctx, "<p align=\"center\"><i>{ELEMENT_NOT_IN_THIS_BUILD}</i></p>\n");
}

}  // namespace

void write_date_graph_element(thread_struct* ctx, PageDescriptor*) { write_not_in_this_build(ctx); }
void generate_sessions_summary(thread_struct* ctx, PageDescriptor*) { write_not_in_this_build(ctx); }
void generate_session_paths(thread_struct* ctx, PageDescriptor*) { write_not_in_this_build(ctx); }
// Without session information the session tables have no rows; the element
// says so in place of the table.
void generate_entry_exit_pages(thread_struct*, PageDescriptor*, std::vector<ReportRow>&, RowTotals&, bool) {}
void generate_time_per_page(thread_struct*, PageDescriptor*, std::vector<ReportRow>&, RowTotals&) {}
void generate_sessions_list(thread_struct*, PageDescriptor*, std::vector<ReportRow>&, RowTotals&) {}
bool session_memory_exceeded(thread_struct* ctx, bool notice) {
  if (notice) write_not_in_this_build(ctx);
  return true;
}
