// table_cells: cells, item rows and bars of report tables. Every value from a
// log or a profile reaches the page through the HTML writer.
#include "reports/table_cells.h"

#include <cstdio>
#include <string>

#include "config/config_struct.h"
#include "config/count_text.h"
#include "config/date_labels.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "reports/pie_chart.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/shaded_color.h"
#include "reports/statistics_fonts.h"
#include "reports/table_sink.h"
#include "web/html_writer.h"
#include "web/response_record.h"
#include "web/response_writer.h"

// Turns the measures of an item row into cell texts and writes the page's own parts of a row, the
// leading cells and the bars, as markup. write_table_row drives a row on the sink: it begins the
// row, writes the label, walks this table for the shown columns, then asks for the bars and the
// row end. The page sink calls back into write_leading_cells and write_row_bars. What appears
// depends on the current element in the report page state, which must be set first. Entries are
// indexed by TableColumn, so they must keep that enum's order.
const TableColumnInfo TABLE_COLUMNS[TABLE_COLUMN_COUNT] = {
    {"TotalTimeColumn", "TOTAL_TIME_SPENT_COLUMN_LABEL", COLOR_HITS, false, false, false},
    {"AverageTimeColumn", "AVERAGE_TIME_SPENT_COLUMN_LABEL", COLOR_HITS, false, false, false},
    {"VisitorIDColumn", "VISITOR_ID_COLUMN_LABEL", COLOR_VISITORS, true, false, false},
    {"StartTimeColumn", "START_TIME_COLUMN_LABEL", COLOR_SESSIONS, false, false, false},
    {"EndTimeColumn", "END_TIME_COLUMN_LABEL", COLOR_SESSIONS, false, false, false},
    {"DurationColumn", "DURATION_COLUMN_LABEL", COLOR_SESSIONS, false, false, false},
    {"HitsColumn", "HITS_COLUMN_LABEL", COLOR_HITS, false, true, true},
    {"HitsPercentColumn", "HITS_PERCENT_COLUMN_LABEL", COLOR_HITS, false, true, false},
    {"PageViewsColumn", "PAGE_VIEWS_COLUMN_LABEL", COLOR_PAGE_VIEWS, false, false, true},
    {"PageViewsPercentColumn", "PAGE_VIEWS_PERCENT_COLUMN_LABEL", COLOR_PAGE_VIEWS, false, false, false},
    {"BytesColumn", "BYTES_COLUMN_LABEL", COLOR_BYTES, false, false, true},
    {"BytesPercentColumn", "BYTES_PERCENT_COLUMN_LABEL", COLOR_BYTES, false, false, false},
    {"VisitorsColumn", "VISITORS_COLUMN_LABEL", COLOR_VISITORS, false, false, true},
    {"VisitorsPercentColumn", "VISITORS_PERCENT_COLUMN_LABEL", COLOR_VISITORS, false, false, false},
    {"SessionsColumn", "SESSIONS_COLUMN_LABEL", COLOR_SESSIONS, false, false, true},
    {"SessionsPercentColumn", "SESSIONS_PERCENT_COLUMN_LABEL", COLOR_SESSIONS, false, false, false},
};

namespace {

const char* const kPieElements[] = {"HitsPieChart", "PageViewsPieChart", "BytesPieChart",
                                    "VisitorsPieChart", "SessionsPieChart"};

struct BarKind {
  const char* view_element;
  ColumnColor color;
};
// The order is shared with the values and scales arrays in write_row_bars, which also counts on
// visitors and sessions being entries 3 and 4.
const BarKind kBars[] = {{"HitsBarColumn", COLOR_HITS},
                         {"PageViewsBarColumn", COLOR_PAGE_VIEWS},
                         {"BytesBarColumn", COLOR_BYTES},
                         {"VisitorsBarColumn", COLOR_VISITORS},
                         {"SessionsBarColumn", COLOR_SESSIONS}};

sstring shaded(const unsigned char rgb[3], double shade) {
  sstring out;
  format_shaded_color(out, rgb, shade);
  return out;
}

ReportElement* current_element(thread_struct* ctx) {
  return report_page_state(ctx).current_element;
}

// The cell text of a data column of an item row.
sstring data_cell_text(thread_struct* ctx, int column, const RowTotals& row, const RowTotals& page) {
  switch (column) {
    case COLUMN_TOTAL_TIME:
      // The two time columns read other totals as seconds: the total time comes from bytes, the
      // average from hits. A row that shows them must carry times in those fields.
      return duration_text(ctx, unsigned(row.bytes));
    case COLUMN_AVERAGE_TIME:
      return duration_text(ctx, row.hits);
    case COLUMN_VISITOR_ID: {
      int visitor_field = field_roles_of(ctx)->entry_field_indices[visitor_id_database_field];
      // A negative field index or an item number of 0 or less ends here, so the item lookup gets
      // neither.
      if (visitor_field < 0 || row.visitor_item <= 0) return "-";
      return get_item_text(ctx, visitor_field, row.visitor_item);
    }
    case COLUMN_START_TIME:
    case COLUMN_END_TIME: {
      // Both time columns share this path. The error check stands before the pointer becomes a
      // string, so a failed conversion gives an empty text and leaves the error to the caller.
      const char* date =
          time_to_date_text(ctx, column == COLUMN_START_TIME ? row.start_time : row.end_time);
      PROPAGATE(ctx, sstring());
      return date;
    }
    case COLUMN_DURATION:
      return duration_text(ctx, unsigned(row.duration));
    case COLUMN_HITS:
      return count_text(ctx, row.hits);
    case COLUMN_HITS_PERCENT:
      return percent_text(row.hits, page.hits);
    case COLUMN_PAGE_VIEWS:
      return count_text(ctx, row.page_views);
    case COLUMN_PAGE_VIEWS_PERCENT:
      return percent_text(row.page_views, page.page_views);
    case COLUMN_BYTES:
      return size_text(ctx, row.bytes);
    case COLUMN_BYTES_PERCENT:
      return percent_text(row.bytes, page.bytes);
    case COLUMN_VISITORS:
    case COLUMN_SESSIONS:
      // Visitors and sessions read the same counter. Zero shows as a dash, and other values are
      // plain digits that do not pass through count_text.
      return row.visitors ? sstring(std::to_string(row.visitors).c_str()) : sstring("-");
    case COLUMN_VISITORS_PERCENT:
    case COLUMN_SESSIONS_PERCENT:
      return percent_text(row.visitors, page.visitors);
    // Each present column has a case above; a column added to the enum without one would show a
    // dash.
    default:
      return "-";
  }
}

}  // namespace

bool write_leading_cells(thread_struct* ctx, PageDescriptor* row_page, int field, int row_index,
                         int pie_slices) {
  const ReportElement* element = current_element(ctx);
  if (is_element_shown(element, "RowNumbers")) {
    write_html(ctx, html::raw("<td align=right>\n"));
    open_font_tags(ctx, TEXT_ROW_NUMBER);
    PROPAGATE(ctx, false);
    // Rows count from 0 but are shown from 1, so row_index 0 prints 1.
    write_html(ctx, html::number(row_index + 1));
    close_font_tags(ctx, TEXT_ROW_NUMBER);
    PROPAGATE(ctx, false);
    write_html(ctx, html::raw("</td>\n"));
  }
  if (pie_column_shown(element)) {
    // Rows count from 0 and slices from 1, with 0 meaning no slice. With 5 slices, row 4 takes the
    // colour of slice 5 and row 5 gets a white square.
    sstring color = pie_square_color(ctx, row_index < pie_slices ? row_index + 1 : 0);
    write_html(ctx, html::raw("<td align=center"), html::attribute("bgcolor", color),
               html::raw(">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n"));
  }
  if (is_element_shown(element, "FilterCheckboxes")) {
    const FieldLimit* limit = row_page->field_limit(field);
    // row_page is narrowed to the row's item, so the first item of its limit is the row's own. An
    // empty limit gives number 0 instead of asking for a first item.
    unsigned item = limit->item_count() ? limit->first_item() : 0;
    write_html(
        ctx,
        html::raw("<td bgcolor=\"#a0a0a0\"><input type=checkbox name=cgionly_checkedlimititem_"),
        html::number(item), html::raw("></td>\n"));
  }
  return true;
}

namespace {

// The label cell of a row with a label of its own (computed rows, sessions).
void write_own_label(thread_struct* ctx, TableSink& sink, const ReportRow& row) {
  open_font_tags(ctx, TEXT_TABLE_TEXT);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("&nbsp;"));
  sink.write_text(ctx, row.counts.text);
  // On the page this closes both the font opened above and the cell that begin_item_row opened; in
  // the export it ends the quoted cell.
  sink.end_cell(ctx, false);
}

}  // namespace

// Returns the profile's own colour bytes, not a copy. The default branch serves COLOR_SESSIONS, so
// a new measure without a case would take the sessions colour.
const unsigned char* column_color(thread_struct* ctx, ColumnColor color) {
  const config_struct* config = ctx->config;
  switch (color) {
    case COLOR_HITS:
      return config->html_table_bar_color;
    case COLOR_PAGE_VIEWS:
      return config->page_views_table_bar_color;
    case COLOR_BYTES:
      return config->bandwidth_table_bar_color;
    case COLOR_VISITORS:
      return config->visitors_table_bar_color;
    default:
      return config->sessions_information_color;
  }
}

// column indexes the table unchecked, so it must lie from 0 to TABLE_COLUMN_COUNT - 1.
bool column_shown(const ReportElement* element, int column) {
  return is_element_shown(element, TABLE_COLUMNS[column].view_element);
}

// One colour column serves all the pies, so a single shown pie is enough.
bool pie_column_shown(const ReportElement* element) {
  for (const char* name : kPieElements)
    if (is_element_shown(element, name)) return true;
  return false;
}

sstring pie_square_color(thread_struct* ctx, int slice) {
  unsigned char rgb[3] = {255, 255, 255};
  // The profile's slice limit bounds the colours too: with a limit of 6, slices 1 to 6 are
  // coloured and 7 stays white. pie_slice_color counts from 0, hence the slice - 1 below.
  if (slice > 0 && slice <= ctx->config->max_pie_chart_slices) {
    // The colour of the slice's top face, as the pie shows it.
    unsigned char color[3];
    pie_slice_color(ctx, slice - 1, color);
    shade_rgb(rgb, ctx, TOP_FACE, color);
  }
  return shaded(rgb, -1);
}

// The result is cut toward zero: 30 of a scale of 120 at a maximum of 200 gives 50, while 1 of 300
// at 100 gives 0. Nothing caps it, so a value above the scale gives a bar longer than max_length.
long bar_length(long max_length, double value, double scale) {
  if (scale <= 0) return 0;
  // In double: max_length times a count can pass 32 bits.
  return long(double(max_length) * value / scale);
}

void write_bar_cell(thread_struct* ctx, long length, const unsigned char color[3]) {
  bool msie = response_record(ctx).msie_browser != 0;
  // An empty bar still gets one pixel. Internet Explorer gets two more in width, and in height the
  // full setting where others get two less: length 0 and height 10 make 3 by 10 there, 1 by 8
  // elsewhere.
  long width = (length == 0 ? 1 : length) + (msie ? 2 : 0);
  long height = msie ? ctx->config->table_bar_height : ctx->config->table_bar_height - 2;
  html::Number w = html::number(width), h = html::number(height);
  write_html(ctx, html::raw("\n<table height="), h, html::raw(" width="), w,
             html::raw(" border=1 cellspacing=0 cellpadding=0>\n<tr>\n<td"),
             html::attribute("bgcolor", shaded(color, 0.5)), html::raw(" width="), w,
             html::raw(" height="), h, html::raw(" colspan="), w, html::raw(" rowspan="), h,
             html::raw("><spacer type=block width="), w, html::raw(" height="), h,
             html::raw("></td>\n</tr></table>\n"));
}

// The count travels as a double, which is exact for whole numbers up to 2^53; size_text keeps its
// value a 64-bit integer.
sstring count_text(thread_struct* ctx, double value) {
  sstring out;
  format_count_or_size(out, ctx, true, value, false, true, true, true);
  return out;
}

sstring size_text(thread_struct* ctx, uint64_t value) {
  sstring out;
  format_byte_size(out, ctx, value, true, true, true);
  return out;
}

sstring percent_text(double value, double total) {
  // A zero total gives a dash instead of a division by zero. A zero value of a real total still
  // prints 0.00%, and 1 of 8 prints 12.50%.
  if (total == 0) return "-";
  char text[64];
  snprintf(text, sizeof text, "%.2f%%", value * 100 / total);
  return text;
}

sstring duration_text(thread_struct* ctx, unsigned seconds) {
  sstring out;
  format_duration(out, ctx, seconds, false);
  return out;
}

void write_row_bars(thread_struct* ctx, const RowTotals& row, const RowTotals& bar_scale) {
  const ReportElement* element = current_element(ctx);
  // One cell holds all the bars of the row. It is written even when no bar is drawn.
  write_html(ctx, html::raw("<td>\n"));
  long max_length = ctx->config->max_table_bar_length;
  // Visitors and sessions again share one counter and one scale, so their bars have equal length
  // and differ by colour alone.
  const double values[] = {double(row.hits), double(row.page_views), double(row.bytes),
                           double(row.visitors), double(row.visitors)};
  const double scales[] = {double(bar_scale.hits), double(bar_scale.page_views), double(bar_scale.bytes),
                           double(bar_scale.visitors), double(bar_scale.visitors)};
  for (int k = 0; k < 5; k++) {
    if (!is_element_shown(element, kBars[k].view_element)) continue;
    // A visitors or sessions bar of a zero scale is not drawn at all.
    if (k >= 3 && scales[k] == 0) continue;
    // Hits, page views and bytes get here even with a zero scale: bar_length then returns 0 and
    // write_bar_cell draws its one-pixel minimum.
    write_bar_cell(ctx, bar_length(max_length, values[k], scales[k]),
                   column_color(ctx, kBars[k].color));
  }
  write_html(ctx, html::raw("</td>\n"));
}

bool write_table_row(thread_struct* ctx, TableSink& sink, PageDescriptor* page,
                     PageDescriptor* row_page, int field, int row_index, ReportRow& row,
                     const RowTotals& totals, const RowTotals& bar_scale, int pie_slices) {
  const ReportElement* element = current_element(ctx);
  // Besides the leading cells, the page sink opens the label's cell here, so a label must follow
  // before any data cell.
  sink.begin_item_row(ctx, row_page, field, row_index, pie_slices);
  PROPAGATE(ctx, false);
  if (row.counts.text)
    write_own_label(ctx, sink, row);
  else
    sink.write_item_label(ctx, page, row_page, field);
  PROPAGATE(ctx, false);
  for (int column = 0; column < TABLE_COLUMN_COUNT; column++) {
    if (!column_shown(element, column)) continue;
    const TableColumnInfo& info = TABLE_COLUMNS[column];
    sink.begin_cell(ctx, column_color(ctx, info.color), 0.95, false, info.left_aligned, 1);
    PROPAGATE(ctx, false);
    // totals is what the percentages divide by; bar_scale is separate and affects the bars alone.
    sstring text = data_cell_text(ctx, column, row.counts, totals);
    PROPAGATE(ctx, false);
    // The page sink writes markup unescaped, so only texts formatted by the program may take the
    // last branch. Visitor IDs are item texts and go through write_text; a new column with text
    // from a log must do the same.
    if (column == COLUMN_START_TIME || column == COLUMN_END_TIME)
      sink.write_centered(ctx, text.c_str(), false);
    else if (column == COLUMN_VISITOR_ID)
      sink.write_text(ctx, text.c_str());
    else
      sink.write_markup(ctx, text.c_str());
    sink.end_cell(ctx, false);
    PROPAGATE(ctx, false);
  }
  sink.write_bars(ctx, row.counts, bar_scale);
  sink.end_row(ctx);
  return true;
}
