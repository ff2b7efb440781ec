// data_links: the address of a report page limited to part of the data, as
// the calendar's days, a date graph's bars and a pie chart's slices link to
// it. Works on the calling unit of work's records only.
#pragma once

#include <string>

struct thread_struct;
class PageDescriptor;

// The address (not yet escaped for HTML) of the page of target's limits in
// view (-1: the current one), with extra configuration words ("stu+5"; empty
// for none) after them; in a static export the page file of the export, none
// with extra words. Empty when no link can be made; empty with the error
// pending when a limit's text fails.
std::string report_page_url(thread_struct* ctx, const PageDescriptor& target, int view,
                            const char* extra);
