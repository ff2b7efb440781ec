// row_order: the orders of report rows (by a count, by the text of the row's
// item or label: names, dates, weekdays, hours, numbers, size ranges) and the
// rule that picks one for an element. Text keys are read once per row before
// the sort, never per comparison. Calling thread's rows only.
#pragma once

#include <cstddef>
#include <vector>

#include "reports/report_row.h"

struct thread_struct;
class ReportElement;

enum class RowOrder {
  collected,  // left as collected
  hits,       // each count: largest first
  page_views,
  bytes,
  visitors,
  duration,   // longest first
  start_time, // earliest first
  alphabetical,
  size_range,
  date_time,
  number_text,
  weekday,
  hour,
};

struct RowOrderChoice {
  RowOrder order = RowOrder::collected;
  bool ascending = true;      // for the text and time orders
  bool from_database = false; // weekday and hour: the item's text, not the row's label
  int field = -1;             // the field whose item texts are read
};

// The order an element's rows are written in: entry and exit pages by
// visitors, a size-range table by its ranges, else by sortBy. field is the
// element's database field (0 for the computed types).
RowOrderChoice choose_row_order(thread_struct* ctx, const ReportElement* element, int field);

// Sorts rows in the chosen order; only the first shown rows need to be in
// order (the rest may come in any order after them): shown >= rows.size()
// sorts all. Errors of the text lookups stay pending (the rows are then left
// in some order).
void sort_rows(thread_struct* ctx, std::vector<ReportRow>& rows, const RowOrderChoice& choice,
               size_t shown);
// Rows in the order of the dates of their items in field (earliest first, or
// latest first when not ascending).
void sort_rows_by_date(thread_struct* ctx, std::vector<ReportRow>& rows, int field, bool ascending);

// Keys of row texts, exposed for their tests.
// The weekday position 0-6 from first_day_of_week (1 Sunday ... 7 Saturday),
// 7 for a text that begins with no weekday name.
int weekday_key(thread_struct* ctx, const char* text);
// The hour 0-23 of an hour label ("midnight - 1:00 AM", "1:00 PM - 2:00 PM").
int hour_key(const char* text);
// The lower bound in bytes of a size-range text ("1k - 10k" gives 1024).
uint32_t size_range_key(const char* text);
