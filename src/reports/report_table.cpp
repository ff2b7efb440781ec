// report_table: report tables and their cut-off rows. Totals and averages are
// summed in 64 bits or double, as the database counts them; a folded table
// always folds two rows or more.
#include "reports/report_table.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/byte_counts.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/limit_items.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "reports/element_rows.h"
#include "reports/item_label.h"
#include "reports/mail_images.h"
#include "reports/report_element.h"
#include "reports/report_help.h"
#include "reports/report_page_state.h"
#include "reports/statistics_fonts.h"
#include "reports/table_cells.h"
#include "reports/table_sink.h"
#include "reports/view.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/progress_bar.h"
#include "web/response_writer.h"

namespace {

// Each pair holds the name an element switches the bar column on with and the template of its
// heading. Position k here and in kBarColors belongs to the same bar, so both arrays must keep one
// order.
const char* const kBarHeadings[][2] = {{"HitsBarColumn", "{HITS_BAR_COLUMN_LABEL}"},
                                       {"PageViewsBarColumn", "{PAGE_VIEWS_BAR_COLUMN_LABEL}"},
                                       {"BytesBarColumn", "{BYTES_BAR_COLUMN_LABEL}"},
                                       {"VisitorsBarColumn", "{VISITORS_BAR_COLUMN_LABEL}"},
                                       {"SessionsBarColumn", "{SESSIONS_BAR_COLUMN_LABEL}"}};
const ColumnColor kBarColors[] = {COLOR_HITS, COLOR_PAGE_VIEWS, COLOR_BYTES, COLOR_VISITORS,
                                  COLOR_SESSIONS};

// The functions here take the element from the page state, not as a parameter, so the state must
// name the element being written before write_report_table or fold_rows is called.
ReportElement* current_element(thread_struct* ctx) {
  return report_page_state(ctx).current_element;
}

// The heading of the item column: a template of this program's texts, or
// (plain) a field's name from the profile, which is shown as text.
sstring item_heading(thread_struct* ctx, const ReportElement* element, int field, bool& plain) {
  static const struct {
    int type;
    const char* heading;
  } headings[] = {
      {TYPE_AVERAGE_DAYS_OF_WEEK, "{DAY_OF_WEEK_AVERAGE_HEADING}"},
      {TYPE_DAYS_OF_WEEK_COMPUTED, "{DAY_OF_WEEK_HEADING}"},
      {TYPE_AVERAGE_HOURS_OF_DAY, "{HOUR_OF_DAY_AVERAGE_HEADING}"},
      {TYPE_HOURS_OF_DAY_COMPUTED, "{HOUR_OF_DAY_HEADING}"},
      {TYPE_ENTRY_PAGES, "{ENTRY_PAGES_HEADING}"},
      {TYPE_EXIT_PAGES, "{EXIT_PAGES_HEADING}"},
      {TYPE_SEARCH_TERMS_COMPUTED, "{SEARCH_TERMS_COMPUTED_HEADING}"},
      {TYPE_TIME_PER_PAGE, "{CAPITALIZE:{FIELD_NAME_page}}"},
      {TYPE_SESSIONS, "{SESSIONS_HEADING}"},
  };
  plain = false;
  // A match by type returns before field is looked up, so field need not mean anything for these
  // elements.
  for (const auto& row : headings)
    if (element->is(row.type)) return row.heading;
  sstring name = database_field_name(ctx, field);
  PROPAGATE(ctx, sstring());
  sstring key = sstring("FIELD_DESCRIPTION_") + name;
  // A field named page is looked up as FIELD_DESCRIPTION_page. Without such a text the bare name
  // goes back with plain true, and the caller writes it as text, so braces in a profile's field
  // name are not expanded.
  if (language_variable_exists(ctx, key)) return get_language_text(ctx, key);
  plain = true;
  return name;
}

// Writes the headings as one or more table rows. The cells of the first row span bar_rows rows,
// and the bar headings are stacked in a single last column beside them: with the hits and bytes
// bars shown, bar_rows is 2, the hits heading ends the first row and the bytes heading makes up
// the second. columns and has_pie_column go back to write_report_table, which hands them to
// write_filter_row for its colspans.
void write_heading_row(thread_struct* ctx, TableSink& sink, int field, int& columns,
                       bool& has_pie_column) {
  const ReportElement* element = current_element(ctx);
  int bar_rows = 0;
  for (int k = 0; k < 4; k++) bar_rows += is_element_shown(element, kBarHeadings[k][0]);
  if (bar_rows == 0) bar_rows = 1;
  html::Number span = html::number(bar_rows);
  write_html(ctx, html::raw("<tr>"));
  if (is_element_shown(element, "RowNumbers")) {
    write_html(ctx, html::raw("<td rowspan=\""), span, html::raw("\"></td>\n"));
    columns++;
  }
  has_pie_column = pie_column_shown(element);
  if (has_pie_column) {
    write_html(ctx, html::raw("<td rowspan="), span, html::raw("></td>\n"));
    columns++;
  }
  if (is_element_shown(element, "FilterCheckboxes")) {
    write_html(ctx, html::raw("<td rowspan="), span, html::raw("></td>\n"));
    columns++;
  }
  columns++;
  bool plain = false;
  sstring heading = item_heading(ctx, element, field, plain);
  PROPAGATE(ctx);
  long limit = ctx->config->max_table_item_length;
  // A limit of 20 cuts a 25-character heading to 17 characters plus three dots, 20 in all. Limits
  // below 3 cut nothing, as limit - 3 would go negative.
  if (limit >= 3 && size_t(heading.size()) > size_t(limit))
    heading = sstring(std::string(heading.c_str(), size_t(limit - 3)).c_str()) + "...";
  static const unsigned char heading_gray[3] = {1, 1, 1};
  sink.begin_cell(ctx, heading_gray, 0.875, true, true, bar_rows);
  PROPAGATE(ctx);
  if (plain) {
    sink.write_text(ctx, heading.c_str());
  } else {
    const char* expanded = expand_text(ctx, heading);
    PROPAGATE(ctx);
    sink.write_markup(ctx, expanded);
  }
  sink.end_cell(ctx, true);
  PROPAGATE(ctx);
  for (int column = 0; column < TABLE_COLUMN_COUNT; column++) {
    if (!column_shown(element, column)) continue;
    const TableColumnInfo& info = TABLE_COLUMNS[column];
    columns++;
    sink.begin_cell(ctx, column_color(ctx, info.color), 0.8, true, info.left_aligned, bar_rows);
    PROPAGATE(ctx);
    sstring text;
    if (info.expanded_heading) {
      text = expand_text(ctx, (std::string("{") + info.heading + "}").c_str());
    } else {
      text = get_language_text(ctx, info.heading);
    }
    PROPAGATE(ctx);
    if (column == COLUMN_START_TIME || column == COLUMN_END_TIME)
      sink.write_centered(ctx, text.c_str(), true);
    else
      sink.write_markup(ctx, text.c_str());
    // The icon is written straight to the page through ctx, past the sink, so it has to be held
    // back when the sink shows no page. The same goes for the bar headings below.
    if (info.help_icons && sink.shows_page()) {
      write_report_help_icon(ctx, "faq-datatypes");
      PROPAGATE(ctx);
    }
    sink.end_cell(ctx, true);
    PROPAGATE(ctx);
  }
  if (sink.shows_page()) {
    bool first = true;
    for (int k = 0; k < 5; k++) {
      if (!is_element_shown(element, kBarHeadings[k][0])) continue;
      // The first bar heading continues the row already open; each later one closes that row and
      // opens its own.
      if (!first)
        write_html(ctx, html::raw("</tr>\n"
                                  "<tr>\n"));
      first = false;
      sstring color;
      format_shaded_color(color, column_color(ctx, kBarColors[k]), 0.8);
      write_html(ctx, html::raw("<td"), html::attribute("bgcolor", color), html::raw(">\n"));
      open_font_tags(ctx, TEXT_TABLE_HEADING);
      PROPAGATE(ctx);
      write_expanded_text(ctx, (std::string(kBarHeadings[k][1]) + "\n").c_str());
      PROPAGATE(ctx);
      close_font_tags(ctx, TEXT_TABLE_HEADING);
      PROPAGATE(ctx);
      write_html(ctx, html::raw("</td>"));
    }
  }
  sink.end_row(ctx);
  columns++;
}

// Ends the table with two rows for the check boxes: a strip with one grey cell, then the menu that
// acts on the checked rows. Choosing an option stores its value in the hidden field and submits
// the page form at once.
void write_filter_row(thread_struct* ctx, PageDescriptor* page, int columns, bool has_pie_column) {
  const ReportElement* element = current_element(ctx);
  bool numbers = is_element_shown(element, "RowNumbers");
  // Columns left once the number and pie cells are written. With columns 8 and both shown, k is 6:
  // the first row has the grey cell plus a span of 5, the second has one cell of 6.
  int k = columns - (numbers ? 1 : 0) - (has_pie_column ? 1 : 0);
  html::Raw number_cell = html::raw_if(numbers, "<td></td>\n");
  html::Raw pie_cell = html::raw_if(has_pie_column, "<td></td>\n");
  write_html(ctx, html::raw("<tr>\n"), number_cell, pie_cell,
             html::raw("<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n<td colspan="), html::number(k - 1),
             html::raw("></td>\n</tr>\n"));
  write_html(ctx, html::raw("<tr>\n"), number_cell, pie_cell, html::raw("<td colspan="),
             html::number(k),
             html::raw(" bgcolor=\"#a0a0a0\">\n<font color=\"#ffffff\">Filter:\n"
                       "<input type=\"hidden\" name=cgionly_doChecksOptionNum value=\"\">\n"
                       "<select class=\"FormLt1\" "
                       "onChange=\"document.pageForm.cgionly_doChecksOptionNum.value = "
                       "this.options[this.selectedIndex].value; document.pageForm.submit();\">"
                       "<option selected>\n<option value=limit_to_checked>"));
  write_expanded_text(ctx, "{SHOW_CHECKED_DATA_IN_CURRENT_VIEW}\n");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<option>-\n"));
  int element_field = element->database_field;
  std::vector<TreeObject*>& views = view_list(ctx->config);
  for (size_t i = 0; i < views.size(); i++) {
    const View* view = static_cast<const View*>(views[i]);
    // Tests on a copy, so page keeps its limits. The limit on the table's own field puts the copy
    // in the state of a page narrowed to an item of that field; the view gets an option when at
    // least one of its elements has a cross-reference group under that limit.
    PageDescriptor copy(*page);
    if (element_field >= 0) copy.set_field_limit(element_field, FieldLimit::FieldLimit_item(ctx, element_field, 2));
    PROPAGATE(ctx);
    bool crossable = false;
    for (const ReportElement* other : view->elements) {
      int other_field = report_element_field(other);
      if (other_field < 0) continue;
      crossable = choose_xref_group(ctx, &copy, other_field) != nullptr;
      PROPAGATE(ctx);
      if (crossable) break;
    }
    if (!crossable) continue;
    // The value carries the view's index in view_list, not its place in the menu: if view 1 of
    // three is left out, the options end in 0 and 2.
    write_html(ctx, html::raw("<option value=limit_to_checked_and_switch_to_view_"),
               html::number(static_cast<long long>(i)), html::raw(">"));
    // The view's name is data of the profile: the text is expanded around a
    // marker that the escaped name then replaces, so the name never acts as
    // a template.
    set_language_variable(ctx, "PARAM1", "\x01");
    std::string label = expand_text(ctx, "{SHOW_CHECKED_DATA_IN_VIEW}\n");
    PROPAGATE(ctx);
    size_t at = label.find('\x01');
    // A language text that does not use PARAM1 yields no marker, and the label is then shown
    // without the view's name.
    if (at == std::string::npos)
      write_html(ctx, html::text(label));
    else
      write_html(ctx, html::text(label.substr(0, at)), html::text(view->name),
                 html::text(label.substr(at + 1)));
  }
  write_html(ctx, html::raw("</select></font>\n"
                            "</td>\n"
                            "</tr>\n"));
}

}  // namespace

// With a limit of 10, 11 rows are all shown and 12 rows give 10 shown and 2 folded; the spare row
// in the test is what keeps a single row from being folded. A negative limit counts as 0, and
// exports of the whole table ignore the limit.
void fold_rows(thread_struct* ctx, size_t n, size_t& shown, size_t& folded) {
  bool everything = request_plan(ctx).table_export == TableExport::AllRows ||
                    ctx->config->action == ConfigAction::ExportViewTable;
  size_t limit = size_t(std::max(0, max_table_rows(current_element(ctx))));
  if (everything || n <= limit + 1) {
    shown = n;
    folded = 0;
  } else {
    shown = limit;
    folded = n - limit;
  }
}

// Writes the headings, then passes once over rows: shown rows go to the sink, the rest are added
// up, and both kinds enter the sums for the averages. The remainder, averages, totals and filter
// rows follow. rows must already be in their final order, since position alone decides which ones
// are folded.
bool write_report_table(thread_struct* ctx, TableSink& sink, std::vector<ReportRow>& rows,
                        PageDescriptor* page, int field, const RowTotals& bar_scale,
                        const RowTotals& totals, int pie_slices) {
  const ReportElement* element = current_element(ctx);
  ReportPageState& state = report_page_state(ctx);
  // The hits heading names the profile's entries.
  set_entry_name_variable(ctx);
  // The page form's field of the checked rows; a mail carries no form.
  if (!mailing_view(ctx))
    write_html(ctx, html::raw("<input type=\"hidden\" name=cgionly_table_dbfieldnum value="),
               html::number(field), html::raw(">\n"));
  write_html(ctx, html::raw("<center>\n"),
             ctx->config->compact_tables
                 ? html::raw("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n")
                 : html::raw("<table border=\"1\" cellspacing=\"0\" bordercolor=\"#ffffff\">\n"));
  int columns = 0;
  bool has_pie_column = false;
  write_heading_row(ctx, sink, field, columns, has_pie_column);
  PROPAGATE(ctx, false);
  bool progress = element_shows_progress(ctx);
  if (progress) {
    start_progress(ctx, expand_text(ctx, "{BUILDING_TABLE_ROWS}"), double(rows.size()));
    PROPAGATE(ctx, false);
  }
  size_t shown = 0, folded = 0;
  fold_rows(ctx, rows.size(), shown, folded);
  // Sums of every row, the folded ones too, for the averages row.
  uint64_t sum_hits = 0, sum_page_views = 0, sum_visitors = 0, sum_bytes = 0;
  RowTotals remainder;
  uint64_t remainder_hits = 0, remainder_page_views = 0;
  sstring first_text, last_text;
  for (size_t i = 0; i < rows.size(); i++) {
    ReportRow& row = rows[i];
    update_progress(ctx, progress ? double(i) : -1);
    sum_hits += row.counts.hits;
    sum_page_views += row.counts.page_views;
    sum_bytes = add_bytes(sum_bytes, row.counts.bytes);
    sum_visitors += unsigned(row.counts.visitors);
    if (i >= shown) {
      sstring text = row.counts.text ? sstring(row.counts.text) : sstring();
      if (!row.counts.text && row.item) {
        text = get_item_text(ctx, field, row.item);
        PROPAGATE(ctx, false);
      }
      if (i == shown) first_text = text;
      last_text = text;
      remainder_hits += row.counts.hits;
      remainder_page_views += row.counts.page_views;
      remainder.bytes = add_bytes(remainder.bytes, row.counts.bytes);
      remainder.duration += row.counts.duration;
      remainder.visitors += row.counts.visitors;
      continue;
    }
    // A fresh copy for each shown row: page's limits narrowed to the row's item. Computed rows
    // have item 0 and keep the page's limits unchanged.
    PageDescriptor row_page(*page);
    if (row.item != 0) {
      row_page.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(row.item)));
      PROPAGATE(ctx, false);
    }
    if (!write_table_row(ctx, sink, page, &row_page, field, int(i), row, totals, bar_scale,
                         pie_slices))
      PROPAGATE(ctx, false);
  }
  if (progress) finish_progress(ctx);
  PROPAGATE(ctx, false);
  // A remainder beyond 32 bits shows its top value rather than wrapping.
  remainder.hits = uint32_t(std::min<uint64_t>(remainder_hits, UINT32_MAX));
  remainder.page_views = uint32_t(std::min<uint64_t>(remainder_page_views, UINT32_MAX));
  // write_cutoff_row takes no sink, so these rows are written only when the sink shows the page
  // itself.
  if (sink.shows_page()) {
    if (folded > 0 && is_element_shown(element, "RemainderRow")) {
      write_cutoff_row(ctx, field, CutoffKind::remainder, folded, first_text, last_text, remainder,
                       totals, rows.size());
      PROPAGATE(ctx, false);
    }
  }
  // Recorded whether or not a remainder row was written, so the page state tells of folded rows
  // even when RemainderRow is switched off.
  state.table_row_limit = int(shown);
  state.table_has_more_rows = int(folded);
  if (sink.shows_page()) {
    if (is_element_shown(element, "AveragesRow")) {
      RowTotals averages;
      uint64_t n = rows.size();
      // An empty table keeps averages of 0 instead of dividing by 0. The divisions drop fractions:
      // 7 hits over 2 rows give 3.
      if (n) {
        averages.hits = uint32_t(sum_hits / n);
        averages.page_views = uint32_t(sum_page_views / n);
        averages.bytes = sum_bytes / n;
        averages.visitors = int(sum_visitors / n);
      }
      write_cutoff_row(ctx, field, CutoffKind::averages, 0, "", "", averages, averages, rows.size());
      PROPAGATE(ctx, false);
    }
    if (is_element_shown(element, "TotalsRow")) {
      write_cutoff_row(ctx, field, CutoffKind::totals, 0, "", "", totals, totals, rows.size());
      PROPAGATE(ctx, false);
    }
    if (is_element_shown(element, "FilterCheckboxes")) {
      write_filter_row(ctx, page, columns, has_pie_column);
      PROPAGATE(ctx, false);
    }
  }
  write_html(ctx, html::raw("</table>\n"
                            "</center>\n"));
  return true;
}

int count_table_rows(thread_struct* ctx, PageDescriptor* page, int field) {
  return count_table_rows_to_depth(ctx, page, field, INT_MAX, 0);
}

// Counts by recursion: each level expands page's limit on field into its items and adds up the
// counts below them. If a limit expands to two items, one without data and one with three bottom
// items, the result is 0 + 3 = 3. Errors return 0 with the error pending.
int count_table_rows_to_depth(thread_struct* ctx, PageDescriptor* page, int field, int max_depth,
                              int depth) {
  XrefTotals found = count_hits(ctx, page);
  PROPAGATE(ctx, 0);
  if (!found.hits && !found.bytes && !found.page_views && !found.visitors) return 0;
  const config_struct* config = ctx->config;
  if (config->count_hits && found.hits == 1) return 1;
  if (!config->count_hits) {
    if (found.page_views == 1) return 1;
    if (!config->count_page_views && found.visitors == 1) return 1;
  }
  std::vector<unsigned> items = expanded_limit_items(ctx, *page->field_limit(field));
  PROPAGATE(ctx, 0);
  // Reached only with data present, so a bottom item or the last permitted level counts as one
  // row. A max_depth of 0 therefore gives 1 for a page with data.
  if (items.empty() || depth == max_depth) return 1;
  PageDescriptor below(*page);
  int total = 0;
  for (unsigned item : items) {
    // Each pass replaces the limit set by the one before, so a single copy serves all items.
    below.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, item));
    PROPAGATE(ctx, 0);
    total += count_table_rows_to_depth(ctx, &below, field, max_depth, depth + 1);
    PROPAGATE(ctx, 0);
  }
  return total;
}
