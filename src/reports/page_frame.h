// page_frame: what a report page is wrapped in: its header (the document's
// head with the scripts of the page's form, or the site's own page frame, and
// the site's header texts) and its information bar with the site's footer
// texts and the end of the document. The page frame that page_frame_command
// makes is kept in the unit of work's ReportPageState, made once. No lock.
#pragma once

#include "core/sstring.h"

struct thread_struct;
class PageDescriptor;

// Everything before the page body. Errors stay pending.
void write_page_header(thread_struct* ctx);
// The script block of the page form's functions (editFilters,
// clearAllFilters, editSessionFilters, clearAllSessionFilters, docsLink).
void write_page_scripts(thread_struct* ctx);

// The page frame page_frame_command writes: header (before the head tag),
// middle (from the head tag to the marker) and footer (after the marker).
struct PageFrame {
  sstring header, middle, footer;
};
// Splits the output of a page frame command. False with
// {ERROR_NO_PAGE_FRAME_TOKEN}, {ERROR_NO_PAGE_FRAME_HEAD_TAG} or (a marker
// before the head tag) {ERROR_INTERNAL_MISC} pending.
bool split_page_frame(thread_struct* ctx, const sstring& output, PageFrame& frame);
// Runs page_frame_command (a protected option: only the administrator's
// profile or preferences set it) without a shell, its words split at blanks
// (double quotes group), and reads its whole output. False with
// {ERROR_EXECUTE_COMMAND} pending when it cannot be started.
bool run_page_frame_command(thread_struct* ctx, sstring& output);

// The information bar of the page (when the current element shows InfoBar),
// the site's footer texts and the end of the document. Errors stay pending.
void write_info_bar(thread_struct* ctx, PageDescriptor* page);
