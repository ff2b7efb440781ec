// report_row: ReportRow, one row of a report table, and RowTotals, its counts
// (also the totals and the bar scale of a table). Plain records held by value
// in the row vector of the element being written.
#pragma once

#include <cstdint>

// The counts of a row. In "time_per_page" rows hits holds the average time
// spent, in seconds, and bytes the total time; in session tables visitors
// counts sessions.
struct RowTotals {
  uint32_t hits = 0;
  uint32_t page_views = 0;
  uint64_t bytes = 0;  // saturates at UINT64_MAX (core/byte_counts.h)
  int visitors = 0;
  int visitor_item = 0;  // "sessions" rows: the session's visitor id item
  int duration = 0;      // "sessions" rows: seconds
  int64_t start_time = 0;  // "sessions" rows: time of the first hit
  int64_t end_time = 0;    // "sessions" rows: time of the last hit
  // The row's own label (computed rows, sessions, entry and exit pages); null:
  // the label is the item's text. Owned by whoever filled the row vector.
  const char* text = nullptr;
};

struct ReportRow {
  int item = 0;  // item number in the table's database field; 0: no item (computed rows)
  RowTotals counts;
};
