// element_body: the body of a report element that is a table (a field table
// or one of the computed tables) or a date graph, and the notice shown when
// the database cannot answer an element under the page's filters.
// Works on the calling unit of work's records only.
#pragma once

struct thread_struct;
class PageDescriptor;

// The body of the current element: field is the database field of a field
// table, 0 for the computed types. Errors stay pending.
void write_element_body(thread_struct* ctx, PageDescriptor* page, int field);
// The body of a "date_graph" element. Errors stay pending.
void write_date_graph_element(thread_struct* ctx, PageDescriptor* page);
// The notice shown when no cross-reference group can answer the report of
// field under page's limits.
void write_data_not_available(thread_struct* ctx, PageDescriptor* page, int field);

// The markup before and after a text of one of the statistics fonts' text
// types (the numbers of text_type_keywords, config/keyword_tables.h), written
// to the response: every page writer styles its texts through these.
void open_font_tags(thread_struct* ctx, int text_type);
void close_font_tags(thread_struct* ctx, int text_type);

// Writes the built-in picture name (a GIF of the report pages: icons, bars,
// legend boxes) into folder through a temporary name renamed into place.
// False with the error pending when it cannot be written.
bool write_builtin_image(thread_struct* ctx, const char* name, const char* folder);
