// The calendar: the years newest first, exactly the days with data linked
// (each to its own day), weeks linked to their days, and the refusal of a
// profile without a date/time field.
#include "core/globals_struct.h"
#include "reports/calendar_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "graph_files.h"
#include "site_database.h"

namespace {

// The items the date/time field (field 0) is limited to in the links of the
// cells that match cell (a regular expression around the link).
std::set<int> linked_items(const std::string& html, const std::string& cell) {
  std::set<int> items;
  std::regex link(cell);
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it)
    items.insert(std::stoi((*it)[1]));
  return items;
}

// A day's cell: the number in the profile's calendar-day font, linked when
// the day has data.
const char* const day_cell =
    "<td align=\"center\" bgcolor=\"#f0f0f0\"><font[^>]*>(?:<b>)?&nbsp;"
    "<a href=\"[^\"]*\\+filters\\+%2A([0-9]+)%2C[^\"]*\">[0-9]+</a>&nbsp;(?:</b>)?</font></td>";

TEST(Calendar, LinksExactlyTheDaysWithData) {
  GraphProfile profile;
  std::set<int> days = {profile.day("15/Mar/2002"), profile.day("16/Mar/2002"),
                        profile.day("01/Jun/2002"), profile.day("31/Dec/2002"),
                        profile.day("02/Feb/2003")};
  PageDescriptor page(profile.ctx());
  PageCapture capture(profile.ctx());
  generate_calendar(profile.ctx(), &page);
  ASSERT_EQ(profile.error(), "");
  std::string html = capture.text();
  EXPECT_EQ(linked_items(html, day_cell), days) << html;
  // Every day cell of the covered months is there, linked or not: March to
  // December 2002 and January and February 2003.
  std::regex any_day("<td align=\"center\" bgcolor=\"#f0f0f0\"><font[^>]*>(?:<b>)?&nbsp;");
  size_t cells = std::distance(std::sregex_iterator(html.begin(), html.end(), any_day),
                               std::sregex_iterator());
  EXPECT_EQ(cells, size_t(306 + 31 + 28));
  // The newest year first, each linked to its year item.
  size_t y2003 = html.find(">2003</a>"), y2002 = html.find(">2002</a>");
  ASSERT_NE(y2003, std::string::npos);
  ASSERT_NE(y2002, std::string::npos);
  EXPECT_LT(y2003, y2002);
  EXPECT_NE(html.find(">March 2002</a>"), std::string::npos);
  EXPECT_EQ(html.find("January 2002"), std::string::npos);
  EXPECT_EQ(html.find("March 2003"), std::string::npos);
  EXPECT_NE(html.find("Statistics for the whole period"), std::string::npos);
}

TEST(Calendar, OfAGeneratedLogLinksItsDays) {
  std::string html = in_site_database(600, 3, "2031-12-30", [](SiteDatabase& site) {
    PageCapture capture(site.ctx());
    generate_calendar(site.ctx(), site.config.filters_page_descriptor.get());
    return capture.text() + take_raised(site.ctx());
  });
  // The linked day numbers, in page order: the newest year comes first.
  std::vector<std::string> days;
  std::regex linked("&nbsp;<a href=\"[^\"]*\">([0-9]+)</a>&nbsp;(?:</b>)?</font></td>");
  for (std::sregex_iterator it(html.begin(), html.end(), linked), end; it != end; ++it)
    days.push_back((*it)[1]);
  EXPECT_EQ(days, (std::vector<std::string>{"1", "30", "31"})) << html;
  // Each link is a report request like every other: the action, the limits
  // and the view by their own words (a "dp" word would be read as
  // default_permissions and refused).
  std::regex href("href=\"([^\"]*)\"");
  for (std::sregex_iterator it(html.begin(), html.end(), href), end; it != end; ++it) {
    std::string url = (*it)[1];
    EXPECT_NE(url.find("+cm+vs+filters+"), std::string::npos) << url;
    EXPECT_NE(url.find("+asv+"), std::string::npos) << url;
    EXPECT_EQ(url.find("+dp+"), std::string::npos) << url;
  }
  EXPECT_LT(html.find(">2032</a>"), html.find(">2031</a>"));
  EXPECT_NE(html.find(">January 2032</a>"), std::string::npos);
}

TEST(Calendar, WeeksLinkTheirDaysWithDataAndNoOthers) {
  GraphProfile profile;
  // Friday 15 and Saturday 16 March 2002 share a week (Sunday to Saturday).
  int friday = profile.day("15/Mar/2002"), saturday = profile.day("16/Mar/2002");
  int monday = profile.day("25/Mar/2002");
  PageDescriptor page(profile.ctx());
  PageCapture capture(profile.ctx());
  generate_calendar(profile.ctx(), &page);
  ASSERT_EQ(profile.error(), "");
  std::string html = capture.text();
  std::string both = "%2A" + std::to_string(friday) + "%3B%2A" + std::to_string(saturday) + "%2C";
  std::set<std::string> weeks;
  std::regex week("<td bgcolor=\"#f0f0f0\"><a href=\"[^\"]*\\+filters\\+([^\"]*)%2C%2A1%2C[^\"]*\">&nbsp;week</a>");
  for (std::sregex_iterator it(html.begin(), html.end(), week), end; it != end; ++it)
    weeks.insert((*it)[1]);
  EXPECT_EQ(weeks, (std::set<std::string>{both.substr(0, both.size() - 3),
                                          "%2A" + std::to_string(monday)}))
      << html;
  // Four weeks of the month have no day of data (the first and the last share
  // days with February and April): their labels stand alone.
  size_t plain = 0;
  for (size_t at = html.find("<td bgcolor=\"#f0f0f0\">&nbsp;week</td>"); at != std::string::npos;
       at = html.find("<td bgcolor=\"#f0f0f0\">&nbsp;week</td>", at + 1))
    plain++;
  EXPECT_EQ(plain, 4u);
}

TEST(Calendar, WithoutADateTimeFieldItIsRefused) {
  GraphProfile profile;
  profile.globals.field_roles->entry_field_indices[date_time_database_field] = -1;
  PageDescriptor page(profile.ctx());
  PageCapture capture(profile.ctx());
  generate_calendar(profile.ctx(), &page);
  EXPECT_NE(profile.error().find("needs a date/time database field"), std::string::npos);
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
