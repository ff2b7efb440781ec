// The overview of a database built from a generated log: its first and last
// day and its totals equal the generator's own counts; and the date range of
// a profile whose days lie long after 2038, or that has no day at all.
#include "reports/overview_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/count_text.h"
#include "config/language_module.h"
#include "graph_files.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "web/progress_state.h"
#include "site_database.h"

namespace {

// The value cell of the row whose label is label.
std::string row_value(const std::string& html, const std::string& label) {
  // Label and value each in the profile's font of its kind.
  std::regex row("<font[^>]*><b>" + label + ":</b></font></td>\n<td>\n<font[^>]*>([^<]*)</font>");
  std::smatch found;
  if (!std::regex_search(html, found, row)) return "(no row " + label + ")";
  return found[1];
}

TEST(Overview, ShowsTheGeneratedLogsDaysAndTotals) {
  // Each expected value is computed in the child beside the page, from the
  // generator's truth file, and follows it after a line "--".
  std::string report = in_site_database(3000, 5, "2030-03-01", [](SiteDatabase& site) {
    set_entry_name_variable(site.ctx());  // as the page generator does
    PageCapture capture(site.ctx());
    generate_overview(site.ctx(), site.config.filters_page_descriptor.get());
    std::string raised = take_raised(site.ctx());
    auto count = [&](double value) {
      sstring text;
      format_count_or_size(text, site.ctx(), true, value, false, true, false, false);
      return std::string(text.c_str());
    };
    auto size = [&](double value) {
      sstring text;
      format_count_or_size(text, site.ctx(), false, value, false, true, false, true);
      return std::string(text.c_str());
    };
    double hits = site.truth("hits"), page_views = site.truth("page_views"),
           bytes = site.truth("bytes");
    return capture.text() + "\n--\n" + raised + "\n" + count(hits) + "\n" + count(page_views) +
           "\n" + size(bytes) + "\n" + std::to_string(long(hits) / 5) + "\n" +
           std::to_string(long(page_views) / 5) + "\n" + size(bytes / 5) + "\n";
  });
  size_t split = report.find("\n--\n");
  ASSERT_NE(split, std::string::npos) << report;
  std::string html = report.substr(0, split);
  std::vector<std::string> expected;
  for (size_t at = split + 4, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
    expected.push_back(report.substr(at, end - at));
  ASSERT_EQ(expected.size(), 7u) << report;
  EXPECT_EQ(expected[0], "") << "the overview raised an error";
  EXPECT_EQ(row_value(html, "Total hits"), expected[1]) << html;
  EXPECT_EQ(row_value(html, "Total page views"), expected[2]);
  EXPECT_EQ(row_value(html, "Total bytes transferred"), expected[3]);
  EXPECT_EQ(row_value(html, "Starting day"), "01/Mar/2030");
  EXPECT_EQ(row_value(html, "Ending day"), "05/Mar/2030");
  EXPECT_EQ(row_value(html, "Total days covered"), "5");
  EXPECT_EQ(row_value(html, "Average hits per day covered"), expected[4]);
  EXPECT_EQ(row_value(html, "Average page views per day covered"), expected[5]);
  EXPECT_EQ(row_value(html, "Average bytes transferred per day covered"), expected[6]);
  EXPECT_NE(html.find("These totals count the data"), std::string::npos);
}

// The sidebar and the report links open the Overview by number ("asv 0"):
// its "all overview data" rows and its sidebar paragraph were left out then,
// and shown only when the view was named.
TEST(Overview, ShowsTheChoicesOfTheElementBeingWrittenHoweverTheViewWasNamed) {
  for (const char* asked : {"0", "Overview"}) {
    std::string html = in_site_database(300, 2, "2030-03-01", [&](SiteDatabase& site) {
      ReportElement element(site.ctx(), "overview");
      element.shown = {"AllOverviewData", "ViewSidebar"};
      site.config.active_statistics_view = asked;
      report_page_state(site.ctx()).current_element = &element;
      PageCapture capture(site.ctx());
      generate_overview(site.ctx(), site.config.filters_page_descriptor.get());
      report_page_state(site.ctx()).current_element = nullptr;
      return capture.text() + take_raised(site.ctx());
    });
    EXPECT_NE(html.find("Unique pages accessed"), std::string::npos) << asked << html;
    EXPECT_NE(row_value(html, "Unique pages accessed"), "0") << asked;
  }
}

// The rows of all overview data each walk a field: a page of the overview
// alone shows their progress in eight steps (values 0 to 6 before each of the
// seven rows, 7 after the last); a view of two elements and the static export
// show none.
TEST(Overview, AllOverviewDataShowsItsProgressOnAPageOfItsOwn) {
  const struct {
    const char* label;
    int elements;
    ConfigAction action;
    const char* progress;
  } cases[] = {
      {"one element", 1, ConfigAction::ViewStatistics, "Computing overview values 7/8"},
      {"two elements", 2, ConfigAction::ViewStatistics, " 0/0"},
      {"static export", 1, ConfigAction::GenerateHtmlFiles, " 0/0"},
  };
  for (const auto& c : cases) {
    std::string shown = in_site_database(300, 2, "2030-03-01", [&](SiteDatabase& site) {
      site.config.action = c.action;
      View view(site.ctx());
      for (int i = 0; i < c.elements; i++) view.elements.push_back(new ReportElement(site.ctx(), "overview"));
      view.elements[0]->shown = {"AllOverviewData"};
      report_page_state(site.ctx()).current_view = &view;
      report_page_state(site.ctx()).current_element = view.elements[0];
      ProgressState& progress = progress_state(&site.globals);
      progress.progress_label = "";  // not the build's
      progress.progress_value = progress.progress_maximum = 0;
      PageCapture capture(site.ctx());
      generate_overview(site.ctx(), site.config.filters_page_descriptor.get());
      report_page_state(site.ctx()).current_element = nullptr;
      report_page_state(site.ctx()).current_view = nullptr;
      return std::string(progress.progress_label.c_str()) + " " + std::to_string(int(progress.progress_value)) +
             "/" + std::to_string(int(progress.progress_maximum)) + take_raised(site.ctx());
    });
    EXPECT_EQ(shown, c.progress) << c.label;
  }
}

TEST(Overview, DaysLongAfter2038AndADatabaseWithoutDays) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  {
    PageCapture capture(profile.ctx());
    generate_overview(profile.ctx(), &page);
    ASSERT_EQ(profile.error(), "");
    std::string html = capture.text();
    EXPECT_EQ(row_value(html, "Starting day"), "-") << html;
    EXPECT_EQ(row_value(html, "Ending day"), "-");
    EXPECT_EQ(row_value(html, "Total days covered"), "1");
  }
  profile.day("30/Dec/2061");
  profile.day("02/Jan/2062");
  PageCapture capture(profile.ctx());
  generate_overview(profile.ctx(), &page);
  ASSERT_EQ(profile.error(), "");
  std::string html = capture.text();
  EXPECT_EQ(row_value(html, "Starting day"), "30/Dec/2061") << html;
  EXPECT_EQ(row_value(html, "Ending day"), "02/Jan/2062");
  EXPECT_EQ(row_value(html, "Total days covered"), "4");
}

}  // namespace
