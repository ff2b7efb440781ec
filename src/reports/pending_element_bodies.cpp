// The element bodies whose writers this build does not have yet: each shows
// an honest notice in place of the body, never a made-up table. A writer that
// is built removes its function from here.
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/calendar_page.h"
#include "reports/element_body.h"
#include "reports/overview_page.h"
#include "reports/session_views.h"
#include "web/response_writer.h"

namespace {

void write_not_in_this_build(thread_struct* ctx) {
  write_expanded_text(ctx, "<p align=\"center\"><i>{ELEMENT_NOT_IN_THIS_BUILD}</i></p>\n");
}

}  // namespace

void write_element_body(thread_struct* ctx, PageDescriptor*, int) { write_not_in_this_build(ctx); }
void write_date_graph_element(thread_struct* ctx, PageDescriptor*) { write_not_in_this_build(ctx); }
void write_data_not_available(thread_struct* ctx, PageDescriptor*, int) { write_not_in_this_build(ctx); }
void generate_overview(thread_struct* ctx, PageDescriptor*) { write_not_in_this_build(ctx); }
void generate_calendar(thread_struct* ctx, PageDescriptor*) { write_not_in_this_build(ctx); }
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
// Until the statistics fonts are built, texts keep the browser's own style.
void open_font_tags(thread_struct*, int) {}
void close_font_tags(thread_struct*, int) {}
// Until the built-in pictures are drawn, a tag names a picture the images
// folder does not hold.
bool write_builtin_image(thread_struct*, const char*, const char*) { return true; }
