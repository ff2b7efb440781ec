// overview_page: the body of an "overview" element: the date range of the
// page and its totals, one row per total. Calling unit of work only.
#pragma once

struct thread_struct;
class PageDescriptor;

// Errors stay pending.
void generate_overview(thread_struct* ctx, PageDescriptor* page);
