// table_sink: the page's table and the table export. Every value from a log
// or a profile reaches the page through the HTML writer; the export gets the
// raw texts, quoted so that no cell can act in a spreadsheet.
#include "reports/table_sink.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/visible_text.h"
#include "core/thread_struct.h"
#include "reports/item_label.h"
#include "reports/report_page_state.h"
#include "core/string_ops.h"
#include "reports/statistics_fonts.h"
#include "reports/table_cells.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

void PageTableSink::begin_cell(thread_struct* ctx, const unsigned char color[3], double shade,
                               bool heading, bool left_aligned, int row_span) {
  sstring background;
  format_shaded_color(background, color, shade);
  write_html(ctx, html::raw("<td"), html::attribute("bgcolor", background),
             left_aligned ? html::raw(" align=\"left\"") : html::raw(" align=\"right\""));
  if (row_span > 1)
    write_html(ctx, html::raw(" rowSpan=\""), html::number(row_span), html::raw("\""));
  write_html(ctx, html::raw(">"));
  open_font_tags(ctx, heading ? TEXT_TABLE_HEADING : TEXT_TABLE_TEXT);
}

void PageTableSink::write_markup(thread_struct* ctx, const char* text) {
  append_to_response(ctx, text);
}

void PageTableSink::write_text(thread_struct* ctx, const char* text) {
  write_html(ctx, html::text(text));
}

void PageTableSink::write_centered(thread_struct* ctx, const char* text, bool markup) {
  std::string centered;
  if (markup) {
    centered = html_string(html::raw("<center>&nbsp;"));
    centered += text;
    append_html(centered, html::raw("&nbsp;</center>"));
  } else {
    centered = html_string(html::raw("<center>&nbsp;"), html::text(text), html::raw("&nbsp;</center>"));
  }
  append_to_response(ctx, centered);
}

void PageTableSink::end_cell(thread_struct* ctx, bool heading) {
  close_font_tags(ctx, heading ? TEXT_TABLE_HEADING : TEXT_TABLE_TEXT);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td>"));
}

void PageTableSink::end_row(thread_struct* ctx) { write_html(ctx, html::raw("</tr>\n")); }

void PageTableSink::begin_item_row(thread_struct* ctx, PageDescriptor* row_page, int field,
                                   int row_index, int pie_slices) {
  write_html(ctx, html::raw("<tr>"));
  if (!write_leading_cells(ctx, row_page, field, row_index, pie_slices)) PROPAGATE(ctx);
  write_html(ctx, html::raw("<td bgcolor=\"#f0f0f0\">\n"));
}

void PageTableSink::write_item_label(thread_struct* ctx, PageDescriptor* page,
                                     PageDescriptor* row_page, int field) {
  ::write_item_label(ctx, page, row_page, field);
}

void PageTableSink::write_bars(thread_struct* ctx, const RowTotals& row,
                               const RowTotals& bar_scale) {
  write_row_bars(ctx, row, bar_scale);
}

PageTableSink& page_table_sink() {
  static PageTableSink sink;
  return sink;
}

CsvTableSink::CsvTableSink(thread_struct* ctx) {
  auto rows = std::make_unique<PageBuffer>(ctx, 100);
  if (!ctx->error_pending) rows_ = std::move(rows);
}

namespace {

// Whether text is a number as the table writes one (a sign, digits,
// separators, a unit): it stays a number, never taken for a formula.
bool is_number_text(std::string_view text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return false;
  for (; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isdigit(c) && !strchr(".,% ", c) && !isalpha(c)) return false;
  }
  return true;
}

}  // namespace

// Every cell is quoted (RFC 4180: a quote doubled inside), a text a
// spreadsheet would run as a formula gets a leading ', and control bytes and
// bytes of no valid UTF-8 sequence are shown as \xHH, so a log's line breaks
// never start a row of their own.
void CsvTableSink::write_cell_text(const char* text) {
  std::string cell;
  if (!cell_open_) {
    cell += '"';
    // A lone "-" (no value) is no formula.
    if (text[0] && strchr("=+-@\t\r", text[0]) && !is_number_text(text) && strcmp(text, "-") != 0)
      cell += '\'';
    cell_open_ = true;
  }
  std::string shown;
  append_visible_text(shown, text, false);
  for (char c : shown) {
    if (c == '"') cell += '"';
    cell += c;
  }
  rows_->append(cell.c_str(), int(cell.size()));
}

void CsvTableSink::write_markup(thread_struct*, const char* text) { write_cell_text(text); }

void CsvTableSink::write_text(thread_struct*, const char* text) { write_cell_text(text); }

void CsvTableSink::write_centered(thread_struct*, const char* text, bool) {
  write_cell_text(text);
}

void CsvTableSink::end_cell(thread_struct*, bool) {
  rows_->append(cell_open_ ? "\"," : "\"\",");
  cell_open_ = false;
}

void CsvTableSink::end_row(thread_struct*) { rows_->append("\r\n"); }

void CsvTableSink::write_item_label(thread_struct* ctx, PageDescriptor*, PageDescriptor* row_page,
                                    int field) {
  sstring label;
  if (!item_export_label(ctx, row_page, field, label)) PROPAGATE(ctx);
  write_cell_text(label.c_str());
  end_cell(ctx, false);
}

TableSink& table_sink(thread_struct* ctx) {
  CsvTableSink* table_export = report_page_state(ctx).table_export;
  if (table_export) return *table_export;
  return page_table_sink();
}
