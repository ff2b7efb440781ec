// view_output: produce_view_output, which renders one report view into the
// globals record's view page buffer and delivers it as the action asks (an
// HTML page, a CSV export, a GIF image, or the status page of a task whose
// browser already waits on one; a view to mail or a static page is left in
// the buffer for its caller), and copy_field_limits_to_page.
// Works on the calling unit of work's records only; the status-page store of
// the process record is locked by its own accessors.
#pragma once

struct thread_struct;
class PageDescriptor;

// Gives page the statistics root's limit of every field whose limit lies
// outside it, so that no view leaves the root. Errors of the item lookups stay
// pending.
void copy_field_limits_to_page(thread_struct* ctx, PageDescriptor* page);

// Renders the view of page and delivers it. The rendered view stays in the
// unit's EngineRun view_page_buffer (export_view_table prints it, a mailed
// view is mailed from there) unless it was handed to the status-page store;
// a table export (iso exportvisible or exportall) takes the page's place.
// Errors stay pending; a pending error leaves no table export behind.
void produce_view_output(thread_struct* ctx, PageDescriptor* page);

// The command-line output of a view (export_view_table): the view rendered
// offline with an unlimited descriptor, written to the debug stream that is
// never switched off. Errors stay pending.
void print_report_page(thread_struct* ctx);
