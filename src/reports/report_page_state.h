// report_page_state: what the page being written tells its element writers
// (the view and its number, the element and its number) and what the table
// writers leave for the links under a table. One record per thread: a page
// is written from start to end by one thread, and its writer sets the view
// and the element before each element body; nothing here is shared.
#pragma once

class View;
class ReportElement;
struct thread_struct;

struct ReportPageState {
  View* current_view = nullptr;        // the view of the page (not owned)
  int current_view_number = -1;        // its position in the view list
  ReportElement* current_element = nullptr;  // the element being written (not owned)
  int element_number = 0;              // its number on the page (image names)
  // Set by the element body for the row and cell writers.
  int entry_exit_element = 0;          // an entry or exit pages table
  int weekday_hour_element = 0;        // a weekday or hour table
  // Left by the last table for the row-limit links.
  int table_row_limit = 0;             // item rows shown
  int table_has_more_rows = 0;         // rows folded into the remainder
};

// The calling thread's record.
ReportPageState& report_page_state(thread_struct* ctx);
