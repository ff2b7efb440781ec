// The element bodies whose writers this build does not have yet: each shows
// an honest notice in place of the body, never a made-up table. A writer that
// is built removes its function from here.
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/element_body.h"
#include "web/response_writer.h"

void write_date_graph_element(thread_struct* ctx, PageDescriptor*) {
  write_expanded_text(ctx, "<p align=\"center\"><i>{ELEMENT_NOT_IN_THIS_BUILD}</i></p>\n");
}
