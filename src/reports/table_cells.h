// table_cells: the cells of report tables: the data columns with their
// headings and cell texts, an item row (write_table_row, into a table sink)
// and, on the page, its leading cells and bars. Calling thread's page only.
#pragma once

#include "core/sstring.h"
#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;
class ReportElement;
class TableSink;

// The data columns, in the order a row shows them.
enum TableColumn {
  COLUMN_TOTAL_TIME, COLUMN_AVERAGE_TIME, COLUMN_VISITOR_ID, COLUMN_START_TIME, COLUMN_END_TIME,
  COLUMN_DURATION, COLUMN_HITS, COLUMN_HITS_PERCENT, COLUMN_PAGE_VIEWS, COLUMN_PAGE_VIEWS_PERCENT,
  COLUMN_BYTES, COLUMN_BYTES_PERCENT, COLUMN_VISITORS, COLUMN_VISITORS_PERCENT, COLUMN_SESSIONS,
  COLUMN_SESSIONS_PERCENT,
  TABLE_COLUMN_COUNT
};
// The measures whose colours the columns and bars take.
enum ColumnColor { COLOR_HITS, COLOR_PAGE_VIEWS, COLOR_BYTES, COLOR_VISITORS, COLOR_SESSIONS };

struct TableColumnInfo {
  const char* view_element;  // the view element that shows the column
  const char* heading;       // language key of the heading
  ColumnColor color;
  bool left_aligned;
  bool expanded_heading;     // the heading is a template ({KEY} expanded)
  bool help_icons;           // the data-types help icons follow the heading
};
extern const TableColumnInfo TABLE_COLUMNS[TABLE_COLUMN_COUNT];

// The profile's colour of a measure.
const unsigned char* column_color(thread_struct* ctx, ColumnColor color);
// Whether the element shows the column, a pie chart, a bar of a measure.
bool column_shown(const ReportElement* element, int column);
bool pie_column_shown(const ReportElement* element);

// One bar of a row's bar cell.
void write_bar_cell(thread_struct* ctx, long length, const unsigned char color[3]);
// The bar length of value against the bar scale (0 when the scale is 0).
long bar_length(long max_length, double value, double scale);

// The texts of the cells ("-" where there is nothing to show).
sstring count_text(thread_struct* ctx, double value);
sstring size_text(thread_struct* ctx, uint64_t value);
sstring percent_text(double value, double total);
sstring duration_text(thread_struct* ctx, unsigned seconds);

// One item row into sink: leading cells (row number, pie colour, check box),
// the item label, the data cells and the bar cell. row_page is page narrowed
// to the row's item; row_index counts the written rows from 0. False with
// the error pending.
[[nodiscard]] bool write_table_row(thread_struct* ctx, TableSink& sink, PageDescriptor* page,
                     PageDescriptor* row_page, int field, int row_index, ReportRow& row,
                     const RowTotals& totals, const RowTotals& bar_scale, int pie_slices);
// The page's cells of an item row before its label: row number, pie colour,
// check box. False with the error pending.
[[nodiscard]] bool write_leading_cells(thread_struct* ctx, PageDescriptor* row_page, int field, int row_index,
                         int pie_slices);
// The page's bar cell of a row.
void write_row_bars(thread_struct* ctx, const RowTotals& row, const RowTotals& bar_scale);
// The colour square of pie slice number slice (1 first; 0 or beyond the
// slices: white) as "#rrggbb": the pie's own colour of that slice.
sstring pie_square_color(thread_struct* ctx, int slice);
