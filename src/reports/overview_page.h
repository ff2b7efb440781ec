// overview_page: the body of an "overview" element: the date range of the
// page and its totals, one row per total. Calling unit of work only.
#pragma once

#include <string>

struct thread_struct;
class PageDescriptor;

// Errors stay pending.
void generate_overview(thread_struct* ctx, PageDescriptor* page);
// One row of a table of figures (the overview, the sessions summary) in the
// profile's label and value fonts: both texts are templates of this program
// (values are numbers, dates and durations it formatted itself). A "-" is
// explained by a help icon. Errors stay pending.
void write_overview_row(thread_struct* ctx, const char* label, const std::string& value);
