// report_help: the help icons of report pages, each a link to one entry of
// the documentation ("faq-datatypes" beside a count's heading, "faq-zoomfarther"
// beside a label that cannot be zoomed into). Writes for the calling unit of
// work's page; no state, no lock.
#pragma once

struct thread_struct;

// " <a href=...?ho+<topic>><question icon></a>" when the element being
// written shows its Hints, the page's links can reach a running engine and
// the profile shows documentation links in its reports; nothing otherwise
// (a static export has no documentation to link to). Errors stay pending.
void write_report_help_icon(thread_struct* ctx, const char* topic);
