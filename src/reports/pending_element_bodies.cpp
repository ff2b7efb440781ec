// The element bodies whose writers this build does not have yet: each shows
// an honest notice in place of the body, never a made-up table. A writer that
// is built removes its function from here.
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/calendar_page.h"
#include "reports/element_body.h"
#include "reports/overview_page.h"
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
