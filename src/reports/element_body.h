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

