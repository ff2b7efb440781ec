// Report tables on a database the real program built from a generated log:
// every row and total against an independent count of the same lines, the
// row orders, the table export as comma-separated text that Python reads, the
// folding of the rows past the row limit, the weekday averages; the item
// tables a report run reads on first use; byte totals past 2^53 in cells and
// exports; and the statistics fonts' lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "built_report_database.h"
#include "database/field_limit.h"
#include "database/field_tables.h"
#include "database/hit_queries.h"
#include "database/limit_items.h"
#include "reports/element_body.h"
#include "reports/element_rows.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/subitems.h"
#include "web/response_record.h"

namespace {

struct Row {
  std::string label;
  std::vector<std::string> cells;
};

// The lines of an export: quoted cells (a quote doubled inside), each ended
// by ",", lines by CR LF.
std::vector<Row> parse_export(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  std::string cell;
  bool quoted = false, first = true;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        i++;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      if (first) row.label = cell;
      else row.cells.push_back(cell);
      first = false;
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.push_back(row);
      row = Row();
      first = true;
      i++;
    }
  }
  if (!first || !cell.empty()) rows.push_back(row);
  return rows;
}

// The label a table row has for a line of the log, "" when the line has no
// row in the table: pages count only their page views (the profile takes
// images, scripts and the like as hits of their folder), a query is
// "?(parameters)"; referrers are kept to three levels, the site's own and
// the missing ones by name.
std::string page_label(const LogLine& line) {
  static const char* const kHitsOnly[] = {".jpeg", ".jpg", ".gif", ".png", ".css",
                                          ".swf",  ".pdf", ".js",  ".class"};
  std::string path = line.page.substr(0, line.page.find('?'));
  for (const char* ending : kHitsOnly)
    if (path.ends_with(ending)) return "";
  return line.page.find('?') == std::string::npos ? path : path + "?(parameters)";
}
std::string referrer_label(const LogLine& line) {
  if (line.referrer == "-") return "(no referrer)";
  if (line.referrer.find("://www.example.com/") != std::string::npos) return "(internal referrer)";
  size_t host_end = line.referrer.find('/', line.referrer.find("://") + 3);
  size_t cut = line.referrer.find_first_of("/?", host_end + 1);
  return cut == std::string::npos ? line.referrer : line.referrer.substr(0, cut + 1);
}

struct Counted {
  long long hits = 0;
  double bytes = 0;
};

struct TableCase {
  const char* field;
  std::string (*label)(const LogLine&);
};
const TableCase kTables[] = {
    {"page", page_label},
    {"hostname", [](const LogLine& line) { return line.host; }},
    {"referrer", referrer_label},
    {"server response", [](const LogLine& line) { return line.status; }},
};

std::map<std::string, Counted> count_log(const std::vector<LogLine>& log,
                                         std::string (*label)(const LogLine&)) {
  std::map<std::string, Counted> counted;
  for (const LogLine& line : log) {
    std::string text = label(line);
    if (text.empty()) continue;
    counted[text].hits++;
    counted[text].bytes += line.bytes;
  }
  return counted;
}

size_t column_of(const Row& heading, const std::string& name) {
  for (size_t i = 0; i < heading.cells.size(); i++)
    if (heading.cells[i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

class ReportTablesTest : public SharedReportDatabase<3000, 14> {
 protected:
  // The exported rows of a bottom-level table of field sorted by sort_by.
  std::vector<Row> table(const char* field, const char* sort_by, const char* scratch) {
    db->use_element((std::string("field:") + field).c_str(), sort_by,
                    {"OnlyBottomLevelItems", "ParenthesizedItems", "HitsColumn", "BytesColumn"});
    std::string text = db->export_of(write_element_body, db->field(field), scratch);
    EXPECT_EQ(db->error(), "");
    return parse_export(text);
  }
};

// Every row of the pages, hosts, referrers and status tables against a count
// of the log's own lines, in the order of each sort key; the rows shown are
// the top ones of that count.
TEST_F(ReportTablesTest, RowsEqualAnIndependentCountInEveryOrder) {
  for (const TableCase& t : kTables) {
    std::map<std::string, Counted> counted = count_log(db->log, t.label);
    for (const char* sort_by : {"entries", "bandwidth", "alphabetically"}) {
      SCOPED_TRACE(std::string(t.field) + " " + sort_by);
      std::vector<Row> rows = table(t.field, sort_by, "exportall");
      ASSERT_GE(rows.size(), 2u);
      size_t hits = column_of(rows[0], "Hits"), bytes = column_of(rows[0], "Bytes");
      ASSERT_EQ(rows.size() - 1, counted.size());
      for (size_t i = 1; i < rows.size(); i++) {
        const Row& row = rows[i];
        ASSERT_TRUE(counted.count(row.label)) << row.label;
        EXPECT_EQ(std::stoll(row.cells[hits]), counted[row.label].hits) << row.label;
        EXPECT_EQ(std::stod(row.cells[bytes]), counted[row.label].bytes) << row.label;
        if (i == 1) continue;
        const Row& before = rows[i - 1];
        if (std::string(sort_by) == "entries")
          EXPECT_GE(std::stoll(before.cells[hits]), std::stoll(row.cells[hits]));
        else if (std::string(sort_by) == "bandwidth")
          EXPECT_GE(std::stod(before.cells[bytes]), std::stod(row.cells[bytes]));
        else
          EXPECT_LE(upper(before.label), upper(row.label));
      }
      // The rows shown: the first ten of the same order.
      std::vector<Row> shown = table(t.field, sort_by, "exportvisible");
      size_t expected = counted.size() <= 11 ? counted.size() : 10;
      ASSERT_EQ(shown.size() - 1, expected);
      std::vector<long long> top, seen;
      for (const auto& [label, c] : counted) top.push_back(c.hits);
      std::sort(top.rbegin(), top.rend());
      for (size_t i = 1; i < shown.size(); i++) seen.push_back(std::stoll(shown[i].cells[hits]));
      if (std::string(sort_by) == "entries") {
        top.resize(expected);
        EXPECT_EQ(seen, top);
      }
    }
  }
}

// The totals of a table are the log's: every line has its host and status,
// and every page view its page.
TEST_F(ReportTablesTest, TotalsEqualTheGeneratorsCounts) {
  for (const char* field : {"hostname", "server response", "page"}) {
    SCOPED_TRACE(field);
    db->use_element((std::string("field:") + field).c_str(), "entries",
                    {"OnlyBottomLevelItems", "ParenthesizedItems", "HitsColumn", "TotalsRow"});
    PageDescriptor page(db->ctx());
    ElementRows collected;
    collect_element_rows(db->ctx(), &page, db->field(field), collected);
    ASSERT_EQ(db->error(), "");
    bool pages = std::string(field) == "page";
    EXPECT_EQ(collected.totals.page_views, uint32_t(db->truth["page_views"]));
    if (!pages) {
      EXPECT_EQ(collected.totals.hits, uint32_t(db->truth["hits"]));
      EXPECT_EQ(collected.totals.bytes, db->truth["bytes"]);
    }
    std::string html = db->page_of(write_element_body, db->field(field));
    size_t total = html.find("<b>Total</b>");
    ASSERT_NE(total, std::string::npos);
    std::string expected = ">" + std::to_string(collected.totals.hits) + "<";
    EXPECT_NE(html.find(expected, total), std::string::npos) << expected;
  }
}

// The export of the pages and hosts tables reads as CSV in Python (every
// line as many cells as the heading), and its sums are the generator's counts.
TEST_F(ReportTablesTest, ExportedTablesParseAsCsvWithTheLogsSums) {
  const struct {
    const char* field;
    const char* column;
    const char* truth;
  } cases[] = {{"page", "Page views", "page_views"}, {"hostname", "Hits", "hits"},
               {"hostname", "Bytes", "bytes"}};
  std::string arguments;
  for (const auto& c : cases) {
    db->use_element((std::string("field:") + c.field).c_str(), "entries",
                    {"OnlyBottomLevelItems", "ParenthesizedItems", "HitsColumn", "PageViewsColumn",
                     "BytesColumn"});
    std::string csv = db->folder + "/" + c.field + ".csv";
    write_whole_file(csv, db->export_of(write_element_body, db->field(c.field), "exportall"));
    arguments += " '" + csv + "' '" + c.column + "'";
  }
  std::string script = db->folder + "/sum.py";
  write_whole_file(script,
                   "import csv, sys\n"
                   "for path, column in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                   "    rows = list(csv.reader(open(path, newline='')))\n"
                   "    assert all(len(r) == len(rows[0]) for r in rows)\n"
                   "    i = rows[0].index(column)\n"
                   "    print(sum(int(r[i]) for r in rows[1:]))\n");
  std::string out = db->folder + "/sums.txt";
  ASSERT_EQ(system(("python3 '" + script + "'" + arguments + " > '" + out + "'").c_str()), 0);
  std::istringstream sums(read_whole_file(out));
  for (const auto& c : cases) {
    double sum = -1;
    sums >> sum;
    EXPECT_EQ(sum, db->truth[c.truth]) << c.field << " " << c.column;
  }
}

// Each row of a table is the count of the page narrowed to its item, whichever
// way the rows were asked for: one key per row while every other field is
// one item, count_hits with the row's own page otherwise.
TEST_F(ReportTablesTest, RowCountsEqualCountHitsItemByItem) {
  int host = db->field("hostname"), date = db->field("date/time");
  PageDescriptor whole(db->ctx());
  std::vector<unsigned> days = expanded_limit_items(db->ctx(), *whole.field_limit(date));
  while (!days.empty() && !is_day_date_item(get_item_text(db->ctx(), date, int(days[0])))) {
    PageDescriptor below(db->ctx());
    below.set_field_limit(date, FieldLimit::FieldLimit_item(db->ctx(), date, days[0]));
    days = expanded_limit_items(db->ctx(), *below.field_limit(date));
  }
  ASSERT_GE(days.size(), 2u);
  std::string two = "*" + std::to_string(days[0]) + ";*" + std::to_string(days[1]);
  for (const std::string& limit : {std::string(), "*" + std::to_string(days[0]), two}) {
    SCOPED_TRACE("date limit " + limit);
    PageDescriptor page(db->ctx());
    if (!limit.empty()) page.set_field_limit_pattern(date, limit.c_str());
    std::vector<char> mask = limit_leaf_mask(db->ctx(), *page.field_limit(host));
    std::vector<unsigned> items;
    for (size_t j = 0; j < mask.size(); j++)
      if (mask[j]) items.push_back(unsigned(j));
    std::vector<RowTotals> counts;
    count_field_items(db->ctx(), &page, host, items, counts);
    ASSERT_EQ(db->error(), "");
    long long sum = 0;
    for (size_t i = 0; i < items.size(); i++) {
      PageDescriptor row_page(page);
      row_page.set_field_limit(host, FieldLimit::FieldLimit_item(db->ctx(), host, items[i]));
      XrefTotals found = count_hits(db->ctx(), &row_page);
      EXPECT_EQ(counts[i].hits, found.hits);
      EXPECT_EQ(counts[i].page_views, found.page_views);
      EXPECT_EQ(counts[i].bytes, found.bytes);
      EXPECT_EQ(uint32_t(counts[i].visitors), found.visitors);
      sum += counts[i].hits;
    }
    EXPECT_EQ(sum, count_hits(db->ctx(), &page).hits);
  }
}

// A report run reads a field's item table and sub-items on their first use:
// threads meeting a deferred field at once all get the whole table (every
// text, the root's sub-items), and a lookup by text finds what the import
// numbered.
TEST_F(ReportTablesTest, TablesReadOnFirstUseAreWholeForEveryThread) {
  thread_struct* ctx = db->ctx();
  int host = db->field("hostname"), page = db->field("page");
  std::map<int, std::vector<std::string>> texts;
  std::map<int, std::vector<int>> below_root;
  for (int field : {host, page}) {
    for (int item = 1; item <= item_count(ctx, field); item++)
      texts[field].push_back(get_item_text(ctx, field, item));
    below_root[field] = subitems_of(ctx, field, get_root_item(ctx, field, 1));
    ASSERT_GT(texts[field].size(), 10u);
  }
  ASSERT_EQ(db->error(), "");
  defer_field_tables(ctx);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      thread_struct worker(&db->globals, &db->config);
      for (int field : {host, page}) {
        const std::vector<std::string>& want = texts[field];
        if (item_count(&worker, field) != int(want.size())) wrong[t]++;
        for (size_t i = 0; i < want.size(); i += 1 + size_t(t))
          if (want[i] != get_item_text(&worker, field, int(i + 1))) wrong[t]++;
        if (subitems_of(&worker, field, get_root_item(&worker, field, 1)) != below_root[field]) wrong[t]++;
        if (find_item_number(&worker, field, want.back().c_str()) != int(want.size())) wrong[t]++;
      }
      if (worker.error_pending) wrong[t]++;
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(find_item_number(ctx, host, "no.such.host.example"), 0);
}

// The weekday table sums every day of its weekday; the averaged one divides
// each by the days that contributed, leaving out the log's latest day with a
// note.
TEST_F(ReportTablesTest, WeekdayAveragesDivideByContributingDays) {
  std::map<std::string, long long> per_day;
  std::string latest;
  int latest_key = 0;
  for (const LogLine& line : db->log) {
    std::string day = line.date.substr(0, 11);
    per_day[day]++;
    int year = std::stoi(day.substr(7, 4)), month = month_number(day.substr(3, 3)),
        d = std::stoi(day.substr(0, 2));
    int key = year * 10000 + month * 100 + d;
    if (key > latest_key) latest_key = key, latest = day;
  }
  const char* names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  long long sums[7] = {}, all_sums[7] = {};
  int days[7] = {};
  for (const auto& [day, hits] : per_day) {
    int weekday = day_of_week(std::stoi(day.substr(0, 2)), month_number(day.substr(3, 3)),
                              std::stoi(day.substr(7, 4)));
    all_sums[weekday] += hits;
    if (day == latest) continue;
    sums[weekday] += hits;
    days[weekday]++;
  }
  for (bool average : {false, true}) {
    SCOPED_TRACE(average ? "average" : "sums");
    db->use_element(average ? "average_days_of_week" : "days_of_week_computed", "chronologically",
                    {"HitsColumn"});
    std::vector<Row> rows = parse_export(db->export_of(write_element_body, 0, "exportall"));
    ASSERT_EQ(rows.size(), 8u);
    size_t hits = column_of(rows[0], "Hits");
    for (int w = 0; w < 7; w++) {
      std::string label = names[w];
      long long expected = all_sums[w];
      if (average) {
        expected = days[w] ? sums[w] / days[w] : 0;
        if (days[w]) label += " (" + std::to_string(days[w]) + ")";
      }
      EXPECT_EQ(rows[size_t(w) + 1].label, label);
      EXPECT_EQ(std::stoll(rows[size_t(w) + 1].cells[hits]), expected) << label;
    }
    std::string html = db->page_of(write_element_body, 0);
    EXPECT_EQ(html.find("Ignoring data from " + latest) != std::string::npos, average) << html.substr(0, 400);
  }
}

// Search terms: every word of the search phrases (the q= words of the search
// engines' referrers) with the traffic of each phrase that holds it; a phrase
// of three words counts three times in the totals.
TEST_F(ReportTablesTest, SearchTermsCountEveryWordOfThePhrases) {
  std::map<std::string, long long> words;
  long long occurrences = 0;
  for (const LogLine& line : db->log) {
    size_t q = line.referrer.find("search?q=");
    if (q == std::string::npos) continue;
    std::string phrase = line.referrer.substr(q + 9);
    for (size_t at = 0; at <= phrase.size();) {
      size_t end = std::min(phrase.find('+', at), phrase.size());
      if (end > at) {
        words[phrase.substr(at, end - at)]++;
        occurrences++;
      }
      at = end + 1;
    }
  }
  ASSERT_GE(words.size(), 5u);
  db->use_element("search_terms_computed", "alphabetically", {"HitsColumn"});
  std::vector<Row> rows = parse_export(db->export_of(write_element_body, 0, "exportall"));
  ASSERT_EQ(rows.size() - 1, words.size());
  size_t hits = column_of(rows[0], "Hits");
  for (size_t i = 1; i < rows.size(); i++) {
    EXPECT_EQ(std::stoll(rows[i].cells[hits]), words[rows[i].label]) << rows[i].label;
    if (i > 1) {
      EXPECT_LE(upper(rows[i - 1].label), upper(rows[i].label));
    }
  }
  PageDescriptor page(db->ctx());
  ElementRows collected;
  collect_element_rows(db->ctx(), &page, 0, collected);
  EXPECT_EQ(collected.totals.hits, uint32_t(occurrences));
}

// Byte totals past 2^53, where a double stops holding every integer, keep
// every digit in an exported table, up to 2^64 - 1 where a sum stops; the
// page shows them in their units.
TEST(ReportTablesOfLargeSizes, ExportedBytesKeepEveryDigit) {
  const uint64_t past_doubles = (uint64_t(1) << 53) + 1;
  std::string log;
  int second = 0;
  for (const auto& [page, size] : std::vector<std::pair<std::string, uint64_t>>{
           {"/max.html", UINT64_MAX}, {"/max.html", 5}, {"/big.html", past_doubles},
           {"/big.html", past_doubles}, {"/big.html", 7}, {"/a.html", 100}})
    log += "10.0.0.1 - - [14/Dec/2026:10:00:0" + std::to_string(second++) + " +0000] \"GET " + page +
           " HTTP/1.1\" 200 " + std::to_string(size) + " \"-\" \"Mozilla/5.0\"\n";
  BuiltReportDatabase db(log);
  ASSERT_TRUE(db.built) << db.build_output;
  db.use_element("field:page", "bandwidth", {"OnlyBottomLevelItems", "HitsColumn", "BytesColumn"});
  std::vector<Row> rows = parse_export(db.export_of(write_element_body, db.field("page"), "exportall"));
  ASSERT_EQ(db.error(), "");
  ASSERT_EQ(rows.size(), 4u);
  size_t bytes = column_of(rows[0], "Bytes");
  const std::pair<const char*, std::string> expected[] = {{"/max.html", "18446744073709551615"},
                                                          {"/big.html", std::to_string(2 * past_doubles + 7)},
                                                          {"/a.html", "100"}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(rows[i + 1].label, expected[i].first);
    EXPECT_EQ(rows[i + 1].cells[bytes], expected[i].second) << expected[i].first;
  }
  std::string html = db.page_of(write_element_body, db.field("page"));
  EXPECT_NE(html.find("17179869184.00G"), std::string::npos) << "2^64 - 1 bytes in gigabytes";
  EXPECT_NE(html.find("16777216.00G"), std::string::npos) << "2^54 + 9 bytes in gigabytes";
}

// A log's request lines cannot forge a spreadsheet's formula or a row of
// their own in an export: every cell is quoted, a leading = + - @ gets a ',
// a decoded CR LF stays inside its cell as visible escapes, numbers stay
// numbers.
TEST(ReportTablesOfHostileLogs, ExportedCellsAreQuotedAndNeverFormulas) {
  const std::vector<std::string> paths = {
      "/=HYPERLINK(%22http://evil.test%22)", "/a%0D%0A=1+2,forged,row", "/%1B[31mred",
      "/plain.html"};
  // Each line's referrer is a formula a spreadsheet would run.
  const std::vector<std::string> referrers = {"=HYPERLINK(\\\"http://evil.test\\\")",
                                              "+cmd|' /C calc'!A0", "-2+3+cmd|x", "@SUM(1+1)"};
  std::string log;
  for (size_t i = 0; i < paths.size(); i++)
    log += "10.0.0.1 - - [14/Dec/2026:10:00:0" + std::to_string(i) + " +0000] \"GET " + paths[i] +
           " HTTP/1.1\" 200 100 \"" + referrers[i] + "\" \"Mozilla/5.0\"\n";
  BuiltReportDatabase db(log);
  ASSERT_TRUE(db.built) << db.build_output;
  db.use_element("field:page", "hits", {"OnlyBottomLevelItems", "HitsColumn"});
  std::string csv = db.export_of(write_element_body, db.field("page"), "exportall");
  ASSERT_EQ(db.error(), "");
  std::vector<Row> rows = parse_export(csv);
  ASSERT_EQ(rows.size(), paths.size() + 1) << csv;
  size_t hits = column_of(rows[0], "Hits");
  std::set<std::string> labels;
  for (size_t i = 1; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(rows[i].cells.size(), rows[0].cells.size()) << csv;
    EXPECT_EQ(rows[i].cells[hits], "1");
    EXPECT_EQ(rows[i].label.find_first_of("\r\n\x1b"), std::string::npos);
    EXPECT_TRUE(rows[i].label.empty() || !strchr("=+-@", rows[i].label[0])) << csv;
    labels.insert(rows[i].label);
  }
  EXPECT_EQ(labels.count("/plain.html"), 1u) << csv;
  EXPECT_EQ(labels.count("/a\\x0D\\x0A=1+2,forged,row"), 1u) << csv;
  EXPECT_EQ(labels.count("/\\x1B[31mred"), 1u) << csv;
  db.use_element("field:referrer", "hits", {"OnlyBottomLevelItems", "HitsColumn"});
  std::string referrer_csv = db.export_of(write_element_body, db.field("referrer"), "exportall");
  ASSERT_EQ(db.error(), "");
  std::vector<Row> referrer_rows = parse_export(referrer_csv);
  ASSERT_EQ(referrer_rows.size(), referrers.size() + 1) << referrer_csv;
  for (size_t i = 1; i < referrer_rows.size(); i++) {
    const std::string& label = referrer_rows[i].label;
    ASSERT_FALSE(label.empty()) << referrer_csv;
    EXPECT_EQ(label[0], '\'') << referrer_csv;
    EXPECT_NE(std::find(referrers.begin(), referrers.end(), label.substr(1)), referrers.end())
        << label;
    EXPECT_EQ(referrer_rows[i].cells[column_of(referrer_rows[0], "Hits")], "1");
  }
  csv += referrer_csv;
  // Every line is a row: no line of the file begins outside a quoted cell.
  for (size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2)
    EXPECT_TRUE(at + 2 == csv.size() || csv[at + 2] == '"') << csv.substr(at, 40);
}

// A table of a field that no cross-reference group holds together with the
// page's filters says so, naming the fields, instead of showing zeros.
TEST_F(ReportTablesTest, ATableNoGroupCanAnswerSaysSoInsteadOfZeros) {
  int host = db->field("hostname"), response = db->field("server response");
  int item = find_item_number(db->ctx(), host, db->log[0].host.c_str());
  ASSERT_GT(item, 0);
  db->use_element("field:server response", "entries", {"HitsColumn"});
  PageDescriptor page(db->ctx());
  page.set_field_limit(host, FieldLimit::FieldLimit_item(db->ctx(), host, unsigned(item)));
  PageBuffer buffer(db->ctx(), 1000);
  response_record(&db->globals).capture_buffer = &buffer;
  write_element_body(db->ctx(), &page, response);
  response_record(&db->globals).capture_buffer = nullptr;
  ASSERT_EQ(db->error(), "");
  std::string html(buffer.text(), size_t(buffer.size()));
  EXPECT_NE(html.find("Data not available"), std::string::npos) << html;
  EXPECT_NE(html.find("<li>hostname\n<li>server response\n"), std::string::npos) << html;
  EXPECT_EQ(html.find("<td bgcolor=\"#f0f0f0\">"), std::string::npos);
}

}  // namespace
