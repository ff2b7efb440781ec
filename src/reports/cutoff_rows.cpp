// cutoff_rows: the remainder, averages and totals rows under a report table.
// They never reach a table export. The totals and averages labels are bold
// with a matching opening tag.
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "reports/item_label.h"
#include "reports/report_element.h"
#include "reports/report_help.h"
#include "reports/report_page_state.h"
#include "reports/report_table.h"
#include "reports/statistics_fonts.h"
#include "reports/table_cells.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Adds one closing line to a report table: the items folded away by a cutoff, the averages or the
// totals. write_cutoff_row emits the leading cells, the label cell and then a cell for each shown
// column, whose text cutoff_cell_text picks by kind and column. The remainder's two labels are
// formatted before the row is opened, so a failure there writes nothing; a later failure returns
// with the error pending and the row partly written. The calls to open and close the font tags
// have to stay paired inside each cell.
int role(thread_struct* ctx, EntryFieldRole r) {
  return field_roles_of(ctx)->entry_field_indices[r];
}

// The text of a column in a cut-off row.
sstring cutoff_cell_text(thread_struct* ctx, CutoffKind kind, int column, const RowTotals& row,
                         const RowTotals& page, size_t row_count) {
  bool remainder = kind == CutoffKind::remainder;
  bool averages = kind == CutoffKind::averages;
  bool totals = kind == CutoffKind::totals;
  switch (column) {
    // The time to print is carried in the byte counter. An averages row decides by its visitors,
    // so an average of 0 still prints as a duration when there were visitors; the other kinds show
    // a dash for 0.
    case COLUMN_TOTAL_TIME:
      if (averages ? row.visitors != 0 : row.bytes != 0) return duration_text(ctx, unsigned(row.bytes));
      return "-";
    // Only an averages row has a value here, and it is carried in the hit counter.
    case COLUMN_AVERAGE_TIME:
      return averages && row.hits ? duration_text(ctx, row.hits) : sstring("-");
    case COLUMN_VISITOR_ID:
      return "-";
    case COLUMN_START_TIME:
    case COLUMN_END_TIME:
      // No cut-off row stands for one session's times.
      return html_string(html::raw("<center>-</center>")).c_str();
    case COLUMN_DURATION:
      return row.duration ? duration_text(ctx, unsigned(row.duration)) : sstring("-");
    case COLUMN_HITS:
      return count_text(ctx, row.hits);
    case COLUMN_PAGE_VIEWS:
      return count_text(ctx, row.page_views);
    case COLUMN_BYTES:
      return size_text(ctx, row.bytes);
    // A remainder is set against the page: 50 folded hits of a page's 200 become percent_text(50,
    // 200). The totals are the whole by definition, so their 100% is fixed text and appears even
    // when the page counted nothing.
    case COLUMN_HITS_PERCENT:
      return totals ? sstring("100%") : remainder ? percent_text(row.hits, page.hits) : sstring("-");
    case COLUMN_PAGE_VIEWS_PERCENT:
      return totals ? sstring("100%")
                    : remainder ? percent_text(row.page_views, page.page_views) : sstring("-");
    case COLUMN_BYTES_PERCENT:
      return totals ? sstring("100%") : remainder ? percent_text(row.bytes, page.bytes) : sstring("-");
    case COLUMN_VISITORS:
      if (averages) return std::to_string(row.visitors).c_str();
      // Visitors of different rows do not add up: a total of several rows
      // says so, beside the help icon that tells why.
      if (totals) {
        if (row_count != 1) return expand_text(ctx, "{TOTAL_VISITORS_NOT_SUMMED}");
        // With a single row there is nothing to add up, so the page's own visitor count is exact.
        // It is read from page, not from row.
        return page.visitors ? sstring(std::to_string(page.visitors).c_str()) : sstring("-");
      }
      return "-";
    case COLUMN_SESSIONS:
      // The rows count different sessions (the time per page: different
      // views), so their counts add up, unlike visitors.
      if (averages || row.visitors == 0) return "-";
      return std::to_string(row.visitors).c_str();
    case COLUMN_VISITORS_PERCENT:
    case COLUMN_SESSIONS_PERCENT:
      return totals ? sstring("100%") : sstring("-");
    default:
      return "-";
  }
}

}  // namespace

// The two texts and folded matter for a remainder only: they are the first and last folded items
// and how many were folded. row holds the counts to print, page_totals the base of the
// percentages, and row_count decides whether a visitor total can be given.
void write_cutoff_row(thread_struct* ctx, int field, CutoffKind kind, size_t folded,
                      const sstring& first_text, const sstring& last_text, const RowTotals& row,
                      const RowTotals& page_totals, size_t row_count) {
  // The shown leading cells and columns all depend on the current element, so it has to be set in
  // the page state before this call.
  const ReportElement* element = report_page_state(ctx).current_element;
  int text_type = kind == CutoffKind::remainder  ? TEXT_TABLE_TEXT
                  : kind == CutoffKind::averages ? TEXT_TABLE_AVERAGE
                                                 : TEXT_TABLE_TOTAL;
  sstring first_label, last_label;
  if (kind == CutoffKind::remainder) {
    format_item_label(first_label, ctx, field, first_text);
    PROPAGATE(ctx);
    format_item_label(last_label, ctx, field, last_text);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<tr>"));
  if (is_element_shown(element, "RowNumbers")) write_html(ctx, html::raw("<td></td>\n"));
  if (pie_column_shown(element)) {
    if (kind == CutoffKind::remainder)
      write_html(ctx, html::raw("<td align=\"center\""),
                 html::attribute("bgcolor", pie_square_color(ctx, 0)),
                 html::raw(">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n"));
    else
      write_html(ctx, html::raw("<td></td>"));
  }
  if (is_element_shown(element, "FilterCheckboxes"))
    write_html(ctx, html::raw("<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n"));
  write_html(ctx, kind == CutoffKind::remainder
                      ? html::raw("<td valign=\"center\" bgcolor=\"#f0f0f0\">")
                      : html::raw("<td valign=\"center\" bgcolor=\"#e0e0e0\">"));
  open_font_tags(ctx, text_type);
  PROPAGATE(ctx);
  int page_field = role(ctx, page_database_field);
  if (field == page_field && field >= 0) {
    sstring icon = "blank.gif";
    // One folded item can show its own icon. Several have no common one and keep the blank
    // picture, which still takes the icon's place before the label.
    if (kind == CutoffKind::remainder && folded <= 1) item_icon_name(icon, ctx, field, first_label);
    write_item_icon(ctx, icon.c_str());
    PROPAGATE(ctx);
  } else {
    write_html(ctx, html::raw("&nbsp;"));
  }
  sstring label;
  if (kind == CutoffKind::totals) {
    label = get_language_text(ctx, "TOTAL_LABEL");
  } else if (kind == CutoffKind::averages) {
    label = get_language_text(ctx, "AVERAGE_LABEL");
  } else {
    // The variable has to be set before the expansion below, which is where the label's text can
    // pick up the number.
    set_language_variable(ctx, "NUM_REMAINDER_ITEMS", std::to_string(folded).c_str());
    label = expand_text(ctx, "{CUTOFF_REMAINDER_ROW_LABEL}");
  }
  PROPAGATE(ctx);
  bool wrapped = false;
  wrap_item_label(ctx, label, html::raw("<br>\n"), wrapped);
  if (kind != CutoffKind::remainder) write_html(ctx, html::raw("<b>"));
  append_to_response(ctx, label);
  if (kind != CutoffKind::remainder) write_html(ctx, html::raw("</b>"));
  // Equal first and last labels mean the remainder stands for one item, and only then do a weekday
  // or domain note make sense. The test of the kind is needed because totals and averages leave
  // both labels empty, which would compare equal.
  bool one_text = kind == CutoffKind::remainder && first_label == last_label;
  if (one_text && field == role(ctx, date_time_database_field) && field >= 0 &&
      is_element_shown(element, "Weekdays") && is_day_date_item(first_label)) {
    write_weekday_note(ctx, first_text.c_str());
    PROPAGATE(ctx);
  }
  if (one_text && field == role(ctx, host_database_field) && field >= 0 &&
      is_element_shown(element, "DomainDescriptions")) {
    write_domain_note(ctx, first_label.c_str());
  }
  close_font_tags(ctx, text_type);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td>"));
  // The factor is applied to each column's own colour, so the three kinds of row differ in
  // background within one column.
  double shade = kind == CutoffKind::totals ? 0.8 : kind == CutoffKind::averages ? 0.9 : 0.95;
  // The loop number is both the index into TABLE_COLUMNS and the value cutoff_cell_text switches
  // on, so the order of that table and the COLUMN_ constants have to agree.
  for (int column = 0; column < TABLE_COLUMN_COUNT; column++) {
    if (!column_shown(element, column)) continue;
    const TableColumnInfo& info = TABLE_COLUMNS[column];
    sstring color;
    format_shaded_color(color, column_color(ctx, info.color), shade);
    write_html(ctx, html::raw("<td"), html::attribute("bgcolor", color),
               info.left_aligned ? html::raw(" align=\"left\">") : html::raw(" align=\"right\">"));
    open_font_tags(ctx, text_type);
    PROPAGATE(ctx);
    // Why the visitors of the rows do not add up to the page's.
    if (kind == CutoffKind::totals && column == COLUMN_VISITORS) {
      write_report_help_icon(ctx, "faq-visitorsums");
      PROPAGATE(ctx);
    }
    // The text is built after the cell and its font tags are open, so an error here leaves the
    // cell unclosed in the response.
    sstring text = cutoff_cell_text(ctx, kind, column, row, page_totals, row_count);
    PROPAGATE(ctx);
    append_to_response(ctx, text);
    close_font_tags(ctx, text_type);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td>"));
  }
  write_html(ctx, html::raw("</tr>\n"));
}
