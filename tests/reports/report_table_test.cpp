// Report tables on rows of their own: folding past the row limit (never one
// row alone), the remainder, averages and totals rows, the export's cells and
// lines, cell texts and bars; the row orders' keys.
#include "core/globals_struct.h"
#include "reports/report_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "report_model.h"
#include "reports/item_label.h"
#include "reports/report_page_state.h"
#include "reports/row_order.h"
#include "reports/table_cells.h"
#include "reports/table_sink.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

// A profile with one table element whose rows the test supplies itself, so no database has to be
// filled. table() writes them through the real table code and returns the HTML. The page state
// points at the element, so it is reset both before use and on destruction.
class TableProfile : public ReportProfile {
 public:
  TableProfile() {
    // The table options at their defaults.
    config.max_table_item_length = 40;
    config.max_table_item_rows = 4;
    config.max_table_bar_length = 100;
    config.table_bar_height = 12;
    config.first_day_of_week = 1;
    config.entry_name = "hit";
    config.count_hits = config.count_page_views = config.count_bandwidth = config.count_visitors = 1;
    element = std::make_unique<ReportElement>(ctx(), "search_terms_computed");
    init_available_elements(element.get(), true, false);
    // Replaces the default parts by two number columns and the three extra rows, which fixes the
    // cells each test can expect.
    element->shown = {"HitsColumn", "BytesColumn", "RemainderRow", "AveragesRow", "TotalsRow"};
    // The live and the offline limit are kept equal, so the tests do not depend on which of them
    // applies.
    element->max_rows = element->max_rows_offline = 10;
    report_page_state(ctx()) = ReportPageState();
    report_page_state(ctx()).current_element = element.get();
  }
  // This runs before the members are destroyed, so the state no longer refers to the element when
  // it is freed.
  ~TableProfile() {
    report_page_state(ctx()) = ReportPageState();
  }

  // n rows "term1" ... with hits 10, 20 ... and bytes 1000 per hit.
  std::string table(int n) {
    rows.clear();
    labels.clear();
    // All labels are built before any row takes a pointer to one. Adding to the vector later could
    // move the strings and leave the rows with dangling texts.
    for (int i = 1; i <= n; i++) labels.push_back("term" + std::to_string(i));
    RowTotals totals;
    for (int i = 0; i < n; i++) {
      ReportRow row;
      row.counts.hits = uint32_t(10 * (i + 1));
      row.counts.bytes = 1000.0 * row.counts.hits;
      row.counts.text = labels[size_t(i)].c_str();
      totals.hits += row.counts.hits;
      totals.bytes += row.counts.bytes;
      rows.push_back(row);
    }
    RowTotals scale;
    PageBuffer buffer(ctx(), 1000);
    // The record borrows a local buffer, so it is reset to null below before the function returns.
    response_record(&globals).capture_buffer = &buffer;
    PageDescriptor page(ctx());
    (void)write_report_table(ctx(), table_sink(ctx()), rows, &page, 0, scale, totals, 0);
    response_record(&globals).capture_buffer = nullptr;
    return std::string(buffer.text(), size_t(buffer.size()));
  }

  std::unique_ptr<ReportElement> element;
  std::vector<ReportRow> rows;
  // Owns the texts that the rows point to, so it must not change while the rows are in use.
  std::vector<std::string> labels;
};

// Counts matches, resuming one character after each hit, so overlapping ones count as well.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// At a limit of 10, 12 rows show 10 and fold 2, but 11 rows show all 11, because the remainder
// would hold a single row. The same rule shows the one row of a table whose limit is 0, while two
// rows at that limit are both folded.
TEST(ReportTable, RowsPastTheLimitFoldIntoOneRemainderOfTwoOrMore) {
  const struct {
    int rows, limit;
    size_t shown;
    const char* remainder;
  } cases[] = {
      {11, 10, 11, nullptr}, {12, 10, 10, "2 other items"}, {1, 0, 1, nullptr},
      {2, 0, 0, "2 other items"}, {10, 10, 10, nullptr}, {30, 10, 10, "20 other items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, limit " + std::to_string(c.limit));
    TableProfile p;
    p.element->max_rows = p.element->max_rows_offline = c.limit;
    std::string html = p.table(c.rows);
    ASSERT_EQ(p.error(), "");
    // This cell occurs once for each row shown in full. The remainder has none, as the case of two
    // rows at limit 0 expects a count of 0.
    EXPECT_EQ(count_of(html, "<td bgcolor=\"#f0f0f0\">"), c.shown);
    EXPECT_EQ(count_of(html, "other items"), c.remainder ? 1u : 0u);
    if (c.remainder) {
      EXPECT_NE(html.find(c.remainder), std::string::npos);
    }
    // The state records the rows really shown and not the configured limit: 11 rows at a limit of
    // 10 leave 11 here and 0 folded. The links under the table work from these two numbers.
    EXPECT_EQ(report_page_state(p.ctx()).table_row_limit, int(c.shown));
    EXPECT_EQ(report_page_state(p.ctx()).table_has_more_rows, c.rows - int(c.shown));
  }
}

// The averages row divides by every row of the table, the folded ones too;
// the totals row shows the page's totals; the labels are bold with their own
// opening tag.
TEST(ReportTable, AveragesDivideByAllRows) {
  TableProfile p;
  std::string html = p.table(12);  // hits 10 ... 120: sum 780, average 65
  ASSERT_EQ(p.error(), "");
  size_t averages = html.find("<b>Average per row</b>");
  size_t totals = html.find("<b>Total</b>");
  ASSERT_NE(averages, std::string::npos) << html;
  ASSERT_NE(totals, std::string::npos);
  // The search is cut to the text between the two labels, so a 65 elsewhere cannot match, and the
  // brackets around the number make it fill its whole cell.
  EXPECT_NE(html.substr(averages, totals - averages).find(">65<"), std::string::npos);
  EXPECT_NE(html.substr(totals).find(">780<"), std::string::npos);
  // The remainder holds rows 11 and 12: 230 hits, 230,000 bytes.
  size_t remainder = html.find("2 other items");
  EXPECT_NE(html.substr(remainder, averages - remainder).find(">230<"), std::string::npos);
  // 230000 / 1024 = 224.609, shown with two decimals.
  EXPECT_NE(html.substr(remainder, averages - remainder).find(">224.61k<"), std::string::npos);
}

TEST(ReportTable, ExportWritesCellTextsAsCommaSeparatedLines) {
  // The first export writes the rows within the limit, the second one writes all of them: with 12
  // rows that is 10 or 12 lines, plus one for the column names.
  for (const char* scratch : {"exportvisible", "exportall"}) {
    SCOPED_TRACE(scratch);
    TableProfile p;
    p.config.internal_scratch_option = scratch;
    request_plan(p.ctx()).table_export = table_export_named(scratch);
    CsvTableSink table_export(p.ctx());
    report_page_state(p.ctx()).table_export = &table_export;
    p.labels.clear();
    std::string html = p.table(12);
    ASSERT_EQ(p.error(), "");
    std::string text(table_export.rows()->text(), size_t(table_export.rows()->size()));
    bool all = std::string(scratch) == "exportall";
    EXPECT_EQ(count_of(text, "\r\n"), all ? 13u : 11u) << text;
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "\"Search term\",\"Hits\",\"Bytes\",");
    // Bytes are exported as a plain number, 20 hits at 1000 each, and not in the shortened form of
    // the page. The line break in front proves that the label begins its line.
    EXPECT_NE(text.find("\r\n\"term2\",\"20\",\"20000\",\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("other items"), std::string::npos);
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
  }
}

TEST(ReportTable, CellTexts) {
  TableProfile p;
  // A unit is kept up to and including 4096 of it: 4096 stays in bytes, 4097 becomes 4.00k, and
  // 4294967296 is still 4096.00M. 5000000000 / 1073741824 gives 4.66G.
  const struct {
    double value;
    const char* size;
  } sizes[] = {{4096, "4096b"}, {4097, "4.00k"}, {4194304, "4096.00k"}, {4294967296.0, "4096.00M"},
               {5000000000.0, "4.66G"}};
  for (const auto& s : sizes) EXPECT_EQ(size_text(p.ctx(), s.value), s.size) << s.value;
  // A total of zero gives a dash instead of a division by zero.
  EXPECT_EQ(percent_text(5, 0), "-");
  EXPECT_EQ(percent_text(1234, 10000), "12.34%");
  // The values are larger than a 32-bit signed integer holds, and the largest one still gets
  // exactly the full length. A scale of zero gives no bar.
  EXPECT_EQ(bar_length(100, 4000000000.0, 4000000000.0), 100);
  EXPECT_EQ(bar_length(100, 5, 0), 0);
  // Every exported cell is quoted: a comma stays inside its cell, a quote is
  // doubled, a text a spreadsheet would run gets a leading ', an empty cell
  // is "".
  CsvTableSink table_export(p.ctx());
  table_export.write_text(p.ctx(), "a,b");
  table_export.end_cell(p.ctx(), false);
  table_export.write_markup(p.ctx(), "12.34%");
  table_export.end_cell(p.ctx(), false);
  // The equals sign is not at the start of the cell, so only the quotes are doubled and no leading
  // ' is added.
  table_export.write_text(p.ctx(), "say \"=1+1\"");
  table_export.end_cell(p.ctx(), false);
  table_export.write_text(p.ctx(), "=1+1");
  table_export.end_cell(p.ctx(), false);
  // A minus sign at the start gets no leading ' here, since the text is a number.
  table_export.write_text(p.ctx(), "-12.5");
  table_export.end_cell(p.ctx(), false);
  table_export.end_cell(p.ctx(), false);
  table_export.end_row(p.ctx());
  // Each cell ends with a comma, the last one included, so the line break follows a comma.
  EXPECT_EQ(std::string(table_export.rows()->text()),
            "\"a,b\",\"12.34%\",\"say \"\"=1+1\"\"\",\"'=1+1\",\"-12.5\",\"\",\r\n");
}

TEST(ReportTable, WrappedLabels) {
  TableProfile p;
  p.config.max_table_item_length = 40;
  p.config.max_table_item_rows = 4;
  // With 40 characters a line and 4 lines, 95 characters make lines of 40, 40 and 15. For 200 the
  // fifth line is replaced by "..." after a last break.
  const struct {
    size_t length;
    std::string expected;
  } cases[] = {
      {40, std::string(40, 'x')},
      {95, std::string(40, 'x') + "<br>\n" + std::string(40, 'x') + "<br>\n" + std::string(15, 'x')},
      {200, std::string(40, 'x') + "<br>\n" + std::string(40, 'x') + "<br>\n" + std::string(40, 'x') +
                "<br>\n" + std::string(40, 'x') + "<br>\n..."},
  };
  for (const auto& c : cases) {
    sstring text = std::string(c.length, 'x').c_str();
    bool wrapped = false;
    // The label is changed in place, and the flag tells whether it was broken; exactly 40
    // characters are left alone.
    wrap_item_label(p.ctx(), text, html::raw("<br>\n"), wrapped);
    EXPECT_EQ(text.c_str(), c.expected) << c.length;
    EXPECT_EQ(wrapped, c.length > 40);
  }
}

// The start of a range gives its key: midnight is 0, noon 12 and 1:00 PM 13. Sizes become bytes
// with 1k as 1024, so "10k - 100k" gives 10240 and "100M - 1G" gives 100 * 1048576 = 104857600.
TEST(RowOrder, KeysOfHoursWeekdaysAndSizeRanges) {
  const struct {
    const char* text;
    int hour;
  } hours[] = {{"midnight - 1:00 AM", 0}, {"9:00 AM - 10:00 AM", 9}, {"11:00 AM - noon", 11},
               {"noon - 1:00 PM", 12},    {"1:00 PM - 2:00 PM", 13}, {"10:00 PM - 11:00 PM", 22}};
  for (const auto& h : hours) EXPECT_EQ(hour_key(h.text), h.hour) << h.text;
  const struct {
    const char* text;
    uint32_t bytes;
  } sizes[] = {{"0 - 10 bytes", 0},      {"10 bytes - 100 bytes", 10}, {"100 bytes - 1k", 100},
               {"1k - 10k", 1024},       {"10k - 100k", 10240},        {"1M - 10M", 1048576},
               {"100M - 1G", 104857600}};
  for (const auto& s : sizes) EXPECT_EQ(size_range_key(s.text), s.bytes) << s.text;
  TableProfile p;
  // With the week starting on day 2, Monday comes first with 1 and Sunday last with 7. Text after
  // the day's name is ignored, and a text that names no day gets 7 as well.
  p.config.first_day_of_week = 2;
  EXPECT_EQ(weekday_key(p.ctx(), "Monday"), 1);
  EXPECT_EQ(weekday_key(p.ctx(), "Saturday (2)"), 6);
  EXPECT_EQ(weekday_key(p.ctx(), "Sunday"), 7);
  EXPECT_EQ(weekday_key(p.ctx(), "none"), 7);
}

TEST(RowOrder, EntryPagesKeepVisitorOrderAndComputedRowsSortByLabel) {
  TableProfile p;
  std::vector<ReportRow> rows(4);
  const char* labels[] = {"b", "C", "a", "D"};
  for (int i = 0; i < 4; i++) {
    rows[size_t(i)].counts.text = labels[i];
    // The visitors rise from 0 for "b" to 3 for "D", an order that differs from the alphabetical
    // one, so the result shows which key was used.
    rows[size_t(i)].counts.visitors = i;
  }
  ReportElement entry(p.ctx(), "entry_pages");
  entry.sort_by = "alphabetically";
  sort_rows(p.ctx(), rows, choose_row_order(p.ctx(), &entry, 0), rows.size());
  // Entry pages ignore the request to sort by label: "D" with 3 visitors comes first and "b" with
  // 0 last.
  EXPECT_EQ(std::string(rows[0].counts.text) + rows[3].counts.text, "Db");
  p.element->sort_by = "alphabetically";
  sort_rows(p.ctx(), rows, choose_row_order(p.ctx(), p.element.get(), 0), rows.size());
  std::string order;
  for (const ReportRow& row : rows) order += row.counts.text;
  // Letter case does not count for labels; by character codes the result would be "CDab".
  EXPECT_EQ(order, "abCD");
}

}  // namespace

namespace {

// Item labels: texts from a log are escaped, and the go link of a referrer is
// written only for an http(s) URL, escaped in its attribute.
TEST(ItemLabel, LogTextsAreEscapedAndOnlyWebUrlsAreLinked) {
  const struct {
    const char* field;
    const char* text;
    const char* present;
    const char* absent;
  } cases[] = {
      {"referrer", "https://a.example/x?\"><script>", "href=\"https://a.example/x?&quot;&gt;&lt;script&gt;\"",
       "<script>"},
      {"referrer", "javascript:alert(1)", "blank.gif", "href="},
      {"referrer", "http://a.example/with blank", "blank.gif", "href="},
      {"referrer", "(no referrer)", "blank.gif", "href="},
      {"page", "/<b>bold</b>.html", "&lt;b&gt;bold&lt;/b&gt;.html", "<b>bold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TableProfile p;
    int field = find_database_field_index(p.ctx(), c.field);
    int item = p.item(field, c.text);
    PageDescriptor page(p.ctx());
    // The row starts as a copy of the page and is then limited to the single item, whose text the
    // label has to show.
    PageDescriptor row(page);
    row.set_field_limit(field, FieldLimit::FieldLimit_item(p.ctx(), field, unsigned(item)));
    PageBuffer buffer(p.ctx(), 100);
    response_record(&p.globals).capture_buffer = &buffer;
    write_item_label(p.ctx(), &page, &row, field);
    // Reset before the ASSERT, which may leave the test body and with it end the life of the local
    // buffer.
    response_record(&p.globals).capture_buffer = nullptr;
    ASSERT_EQ(p.error(), "");
    std::string html(buffer.text(), size_t(buffer.size()));
    EXPECT_NE(html.find(c.present), std::string::npos) << html;
    EXPECT_EQ(html.find(c.absent), std::string::npos) << html;
  }
}

// 405 and 408 were shown as "unknown response code".
TEST(ItemLabel, ServerResponsesAreNamedByTheirCode) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {
      {"200", "OK"},
      {"404", "Not found"},
      {"405", "Method not allowed"},
      {"408", "Request timeout"},
      {"599", "unknown response code"},
  };
  TableProfile p;
  for (const auto& c : cases)
    EXPECT_EQ(std::string(server_response_label(p.ctx(), c.code).c_str()), c.name) << c.code;
  // A code without a name, like 599, gets the general text and does not count as an error.
  EXPECT_EQ(p.error(), "");
}

}  // namespace
