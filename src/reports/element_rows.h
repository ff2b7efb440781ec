// element_rows: the rows of a table element: computed rows of the weekday,
// hour, search-term and session tables, or one row per item of the element's
// field under the page's limit (bottom-level items only, or the items one
// level below the limit), each with its counts from the database. Calling
// thread's page only.
#pragma once

#include <vector>

#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;

struct ElementRows {
  std::vector<ReportRow> rows;
  RowTotals totals;     // sums of the rows appended
  RowTotals bar_scale;  // largest value of each count (at least 1, bytes 0)
  bool parenthesized = false;  // a row was left out because its item is "(...)"
};

// The rows of the current element for field (0 for the computed types).
// Errors stay pending (rows gathered so far stay).
void collect_element_rows(thread_struct* ctx, PageDescriptor* page, int field, ElementRows& out);
// Whether a row of item is listed: no "(" or "/(" items unless the element
// shows ParenthesizedItems (parenthesized is then set), and only full date
// and time texts in the date/time field.
bool row_is_listed(thread_struct* ctx, int field, int item, bool& parenthesized);
// Whether the current element's work shows a progress display: a page of one
// element made for a person (not the static export).
bool element_shows_progress(thread_struct* ctx);
void compute_bar_scale(const std::vector<ReportRow>& rows, RowTotals& out);
// The counts of one item of field under page, as count_hits gives them for
// page limited to that item; items answered in one pass (see the file).
void count_field_items(thread_struct* ctx, PageDescriptor* page, int field,
                       const std::vector<unsigned>& items, std::vector<RowTotals>& counts);
