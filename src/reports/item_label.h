// item_label: the label cell of a report table row that names an item of a
// database field: go icons that open a page or a referrer on the web, the
// item's icon, its display label and the notes that depend on the field
// (weekday of a date, the description of a host's domain, the meaning of a
// server response). Calling thread's page only.
#pragma once

#include <string>

#include "core/sstring.h"
#include "web/html_writer.h"

struct thread_struct;
class PageDescriptor;

// The label cell of a row whose item is row_page's limit on field, on the
// page (ended by the cell's end).
void write_item_label(thread_struct* ctx, PageDescriptor* page, PageDescriptor* row_page,
                      int field);
// The same label as the table export holds it: the display label alone,
// unwrapped and unescaped, a default page's note after it. False with the
// error pending.
[[nodiscard]] bool item_export_label(thread_struct* ctx, PageDescriptor* row_page, int field,
                                     sstring& label);
// Cuts text into pieces of max_table_item_length characters joined by
// separator, at most max_table_item_rows of them, "..." after a cut; wrapped
// is set when the text was longer than the limit. A limit below 1 cuts
// nothing.
void wrap_item_label(thread_struct* ctx, sstring& text, html::Raw separator, bool& wrapped);
// The language text SERVER_RESPONSE_<code>, else SERVER_RESPONSE_UNKNOWN.
sstring server_response_label(thread_struct* ctx, const char* code);
// A 14 x 12 icon of the run's images ("file.gif", "go.gif" ...).
void write_item_icon(thread_struct* ctx, const char* name);
// The notes after a label: " (" + the weekday of a date text + ")", and the
// description of a host's domain in parentheses when it has one.
void write_weekday_note(thread_struct* ctx, const char* date_text);
void write_domain_note(thread_struct* ctx, const char* host);
// Removes the "{default}" that ends the item of a folder's default page;
// whether it was there.
bool drop_default_mark(std::string& text);
// Whether a referrer may be linked: an http or https URL of printable ASCII
// without blanks.
bool is_web_url(const char* text);
