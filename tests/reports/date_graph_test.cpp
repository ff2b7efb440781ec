// Date graphs: the GIF's size, bars whose heights order like the daily hits,
// the 95th percentile against an independent computation, the trend texts,
// dates far beyond 2038, and the cases that draw nothing.
#include "reports/date_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/count_text.h"
#include "core/date_convert.h"
#include "database/item_labels.h"
#include "database/page_descriptor.h"
#include "graph_files.h"
#include "reports/report_element.h"

namespace {

// Builds a date graph element that shows just the named parts. The list it starts with is cleared
// first, so a part that is not named cannot add to the image's height or to the page text that the
// tests compare. available mirrors shown.
ReportElement graph_element(thread_struct* ctx, std::initializer_list<const char*> shown,
                            const char* sort_by = "chronologically") {
  ReportElement element(ctx, "date_graph");
  element.shown.clear();
  for (const char* name : shown) element.shown.push_back(name);
  element.available = element.shown;
  element.sort_by = sort_by;
  return element;
}

// Rows of consecutive days from the given day, with these hits and bytes.
std::vector<ReportRow> day_rows(GraphProfile& profile, int year, const std::vector<unsigned>& hits,
                                const std::vector<double>& bytes = {}) {
  std::vector<ReportRow> rows;
  // Midnight of 1 January; row i lies i times 86400 seconds later, so row 2 of 2030 is
  // 03/Jan/2030.
  int64_t start = date_text_to_time(profile.ctx(), ("01/Jan/" + std::to_string(year) + " 00:00:00").c_str());
  for (size_t i = 0; i < hits.size(); i++) {
    std::string day = time_to_date_text(profile.ctx(), start + int64_t(i) * 86400);
    ReportRow row;
    // The first 11 characters are the date without its time, as in "03/Jan/2030", the form
    // profile.day is given throughout these tests.
    row.item = profile.day(day.substr(0, 11).c_str());
    row.counts.hits = hits[i];
    // The other counts follow from the hits by whole-number division: 5 hits give 2 page views and
    // 1 visitor. Bytes are 1000 per hit wherever the caller's list is too short, so an empty list
    // covers all rows.
    row.counts.page_views = hits[i] / 2;
    row.counts.bytes = i < bytes.size() ? bytes[i] : 1000.0 * hits[i];
    row.counts.visitors = int(hits[i] / 3);
    rows.push_back(row);
  }
  return rows;
}

// Width and height as ImageMagick's identify reads the file.
std::string identify_size(const std::string& path) {
  // The shell's complaint about a missing program is discarded, so without ImageMagick the result
  // is the empty text, which tells the caller to measure the file another way.
  std::string command = "identify -format '%w %h' '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char text[64] = {};
  size_t n = fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  return std::string(text, n);
}

TEST(DateGraph, TheImageHasTheSizeOfItsGraphsAndLabels) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  std::vector<ReportRow> rows = day_rows(profile, 2030, {5, 9, 2, 14, 7, 3, 11});
  ReportElement all = graph_element(
      profile.ctx(), {"HitsCumulativeGraph", "HitsBarGraph", "PageViewsCumulativeGraph",
                      "PageViewsBarGraph", "BytesCumulativeGraph", "BytesBarGraph",
                      "VisitorsCumulativeGraph", "VisitorsBarGraph"});
  PageCapture capture(profile.ctx());
  generate_date_graph(profile.ctx(), &page, &all, 0, rows, "lg1.gif");
  ASSERT_EQ(profile.error(), "");
  sstring label;
  format_item_label(label, profile.ctx(), 0, get_item_text(profile.ctx(), 0, rows[0].item));
  // The band of labels grows with the length of a label, 6 pixels a character and 4 more: 11
  // characters would take 70. The first row's label stands for all of them.
  int band = 6 * int(label.size()) + 4;
  // Four cumulative graphs of 130 and four bar graphs of 50 make 720 pixels, and the band comes on
  // top.
  int height = 4 * 130 + 4 * 50 + band;
  std::string expected = "564 " + std::to_string(height);
  std::string measured = identify_size(profile.image("lg1.gif"));
  if (measured.empty()) {  // without ImageMagick, gd reads it back
    GifHolder image = read_gif(profile.image("lg1.gif"));
    ASSERT_TRUE(image);
    measured = std::to_string(gdImageSX(image.get())) + " " + std::to_string(gdImageSY(image.get()));
  }
  EXPECT_EQ(measured, expected);
  std::string html = capture.text();
  // The page has to state the size of the file itself, or a browser would scale the image and the
  // link areas would no longer lie on the bars.
  EXPECT_NE(html.find("width=\"564\" height=\"" + std::to_string(height) + "\""),
            std::string::npos);
  // The number in the map's name is the one in the file name: lg1.gif goes with linegraph-1.map.
  EXPECT_NE(html.find("<map name=\"linegraph-1.map\">"), std::string::npos);
  // Every bar of every measure links to its day: 4 bar graphs of 7 days.
  size_t areas = 0;
  for (size_t at = html.find("<area "); at != std::string::npos; at = html.find("<area ", at + 1))
    areas++;
  EXPECT_EQ(areas, 28u);
  // The legend names the four measures in their top colours.
  EXPECT_NE(html.find("bgcolor=\"#5555d6\""), std::string::npos) << html;
}

TEST(DateGraph, BarHeightsOrderLikeTheDailyHits) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  std::vector<unsigned> hits = {10, 50, 20, 80, 40, 5, 100, 60};
  std::vector<ReportRow> rows = day_rows(profile, 2030, hits);
  ReportElement bars = graph_element(profile.ctx(), {"HitsBarGraph"});
  PageCapture capture(profile.ctx());
  generate_date_graph(profile.ctx(), &page, &bars, 0, rows, "lg2.gif");
  ASSERT_EQ(profile.error(), "");
  GifHolder image = read_gif(profile.image("lg2.gif"));
  ASSERT_TRUE(image);
  // The bars' fronts: the hits colour lit as a face towards the viewer.
  double front = 3 / std::sqrt(29.0) + 0.1;
  // front is about 0.657, so the hits colour (102, 102, 255) becomes (67, 67, 167). Pixels are
  // compared for equality, so the fractions must be cut off here just as they are in the drawing.
  int color = (int(front * 102) << 16) | (int(front * 102) << 8) | int(front * 255);
  // The columns to look at come from the program's own date_graph_x_position. Layout, width and
  // axis must therefore agree with what generate_date_graph uses for this image, or the samples
  // would miss the bars.
  DateGraphLayout layout{3, 5, 0};
  DateGraphArea area;
  area.width = 400;
  DateGraphAxis axis;
  axis.start = date_text_to_time(profile.ctx(), "01/Jan/2030 00:00:00");
  // The axis ends at the midnight after the last day, which gives the eighth bar a full day's
  // width too.
  axis.end = axis.start + 86400.0 * hits.size();
  std::vector<int> heights;
  for (size_t i = 0; i < hits.size(); i++) {
    // Beside the middle, where the time label's tick stands.
    int x = DATE_GRAPH_MARGIN + 3 +
            date_graph_x_position(axis.start + 86400.0 * i + 43200, layout, area, axis);
    int height = 0;
    // Counting the pixels of the front colour in one column gives the bar's height without knowing
    // where its foot stands. The 50 rows are the whole height of a single bar graph.
    for (int y = 0; y < 50; y++) height += pixel_rgb(image.get(), x, y) == color;
    heights.push_back(height);
  }
  for (size_t i = 0; i < hits.size(); i++)
    for (size_t j = 0; j < hits.size(); j++)
      if (hits[i] < hits[j]) {
        // The hits are all different, so each of the 28 pairs is compared once. The closest
        // values, 5 and 10 against a largest of 100, must still differ by at least one pixel.
        EXPECT_LT(heights[i], heights[j]) << i << " " << j;
      }
  EXPECT_GT(heights[6], 30);  // the largest fills the area less its margins
}

TEST(DateGraph, PercentileIndexOfTheSamples) {
  const struct {
    size_t samples;
    long index;
  } cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {20, 18}, {21, 18}, {40, 37}, {100, 94}};
  // From three samples on the index is floor(0.95 n) - 1: 21 samples give 19 - 1 = 18. One or two
  // samples take the last one, where that formula would give -1 and 0. Without samples the result
  // is -1, which must not be used as an index.
  for (const auto& c : cases) EXPECT_EQ(percentile_sample_index(c.samples), c.index) << c.samples;
}

TEST(DateGraph, The95thPercentileEqualsOneComputedFromTheDailyBytes) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  // 23 days, the 4th and the 12th without data.
  std::vector<double> bytes;
  std::vector<unsigned> hits;
  for (int i = 0; i < 23; i++) {
    bool empty = i == 3 || i == 11;
    // 37 and 23 have no common factor, so the remainders are all different and no two days with
    // data have equal bytes.
    bytes.push_back(empty ? 0 : 1e6 * ((i * 37) % 23 + 1));
    hits.push_back(empty ? 0 : 10 + i);
  }
  std::vector<ReportRow> rows = day_rows(profile, 2030, hits, bytes);
  // The later row goes first; erasing the 4th day first would move the 12th one place forward. The
  // rows now have gaps, which bandwidth_samples has to recognise from the dates.
  rows.erase(rows.begin() + 11);
  rows.erase(rows.begin() + 3);
  // Independently: samples of five days (a day without data counts 0), the
  // last one shorter, each the average per day; the sorted samples' entry
  // floor(0.95 n) - 1.
  std::vector<double> samples;
  for (size_t first = 0; first < bytes.size(); first += 5) {
    size_t last = std::min(bytes.size(), first + 5);
    double sum = 0;
    for (size_t i = first; i < last; i++) sum += bytes[i];
    // 23 days make four samples of five days and one of three, whose sum is divided by 3 and not
    // by 5.
    samples.push_back(sum / double(last - first));
  }
  std::sort(samples.begin(), samples.end());
  // With five samples this is floor(4.75) - 1 = 3, the second largest.
  double expected = samples[size_t(std::floor(0.95 * double(samples.size()))) - 1];

  std::vector<double> starts;
  std::vector<std::string> texts;
  std::vector<double> row_bytes;
  for (const ReportRow& row : rows) {
    texts.push_back(get_item_text(profile.ctx(), 0, row.item));
    starts.push_back(double(date_text_to_time(profile.ctx(), texts.back().c_str())));
    row_bytes.push_back(row.counts.bytes);
  }
  std::vector<double> computed = bandwidth_samples(profile.ctx(), starts, texts, row_bytes, 86400, 5);
  // The percentile's index counts in ascending order, so the samples are sorted before it is
  // applied.
  std::sort(computed.begin(), computed.end());
  ASSERT_EQ(computed.size(), samples.size());
  EXPECT_DOUBLE_EQ(computed[size_t(percentile_sample_index(computed.size()))], expected);

  ReportElement element = graph_element(profile.ctx(), {"BytesBarGraph", "95thPercentileInfo"});
  PageCapture capture(profile.ctx());
  generate_date_graph(profile.ctx(), &page, &element, 0, rows, "lg3.gif");
  ASSERT_EQ(profile.error(), "");
  sstring shown;
  // The samples are bytes per day; times 8 and divided by 86400 they are the bits per second that
  // the page shows.
  format_count_or_size(shown, profile.ctx(), false, expected * 8 / 86400, false, true, true, true);
  std::string html = capture.text();
  EXPECT_NE(html.find(std::string(shown.c_str()) + "bit/sec"), std::string::npos) << html;
  EXPECT_NE(html.find("<option selected value="), std::string::npos);
  EXPECT_NE(html.find("stu+5\"> 5"), std::string::npos);
}

TEST(DateGraph, OneSampleTakesItselfAndTooFewRowsSayNotEnoughData) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  std::vector<ReportRow> rows = day_rows(profile, 2030, {4, 8, 6});
  ReportElement element = graph_element(
      profile.ctx(), {"HitsCumulativeGraph", "HitsEquation", "95thPercentileInfo"});
  PageCapture capture(profile.ctx());
  // A sample size far above the three rows puts all of them into one incomplete sample.
  profile.config.sample_time_units = 600;
  generate_date_graph(profile.ctx(), &page, &element, 0, rows, "lg4.gif");
  ASSERT_EQ(profile.error(), "");
  std::string html = capture.text();
  EXPECT_NE(html.find("( Not enough data points to compute equation )"), std::string::npos) << html;
  EXPECT_EQ(html.find("nan"), std::string::npos) << html;
  // One sample of three days (4000, 8000 and 6000 bytes): its average.
  sstring shown;
  // (4000 + 8000 + 6000) / 3 = 6000 bytes a day, about 0.56 bits per second. Dividing by the 600
  // days asked for would give far less.
  format_count_or_size(shown, profile.ctx(), false, 6000.0 * 8 / 86400, false, true, true, true);
  EXPECT_NE(html.find(std::string(shown.c_str()) + "bit/sec"), std::string::npos) << html;
}

TEST(DateGraph, DatesLongAfter2038AreDrawn) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  // Times in 2061 are near 2.87 billion seconds, above the 2147483647 that a signed 32-bit number
  // can hold.
  std::vector<ReportRow> rows = day_rows(profile, 2061, {3, 6, 9, 12, 15, 18});
  ReportElement element =
      graph_element(profile.ctx(), {"HitsCumulativeGraph", "HitsBarGraph", "HitsEquation"});
  PageCapture capture(profile.ctx());
  generate_date_graph(profile.ctx(), &page, &element, 0, rows, "lg5.gif");
  ASSERT_EQ(profile.error(), "");
  EXPECT_TRUE(read_gif(profile.image("lg5.gif")));
  std::string html = capture.text();
  EXPECT_NE(html.find("Equation of graph"), std::string::npos) << html;
  EXPECT_EQ(html.find("nan"), std::string::npos);
}

TEST(DateGraph, NothingToDrawWritesNoImage) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  ReportElement element = graph_element(profile.ctx(), {"HitsBarGraph"});
  {
    // The inner block ends this capture before the next one starts, so each holds the output of
    // its own call. No rows at all leave the page untouched.
    PageCapture capture(profile.ctx());
    generate_date_graph(profile.ctx(), &page, &element, 0, {}, "lg6.gif");
    EXPECT_EQ(capture.text(), "");
  }
  PageCapture capture(profile.ctx());
  // Days that are present but have no hits differ from no rows: the page gets an empty map, though
  // still no image.
  generate_date_graph(profile.ctx(), &page, &element, 0, day_rows(profile, 2030, {0, 0, 0}),
                      "lg6.gif");
  EXPECT_EQ(profile.error(), "");
  std::string html = capture.text();
  EXPECT_NE(html.find("<map name=\"linegraph-6.map\">\n</map>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<img"), std::string::npos);
  // Both calls were given this file name, so the one check covers them both.
  EXPECT_FALSE(std::filesystem::exists(profile.image("lg6.gif")));
}

TEST(DateGraph, ReverseOrderDrawsWithoutTheTrend) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  std::vector<ReportRow> rows = day_rows(profile, 2030, {1, 2, 3, 4, 5, 6, 7});
  // The rows are handed over in the order they are to be shown, matching the element's sort_by.
  std::reverse(rows.begin(), rows.end());
  ReportElement element =
      graph_element(profile.ctx(), {"HitsCumulativeGraph", "HitsBarGraph", "HitsEquation"},
                    "reverse_chronologically");
  PageCapture capture(profile.ctx());
  generate_date_graph(profile.ctx(), &page, &element, 0, rows, "rclg7.gif");
  ASSERT_EQ(profile.error(), "");
  EXPECT_TRUE(read_gif(profile.image("rclg7.gif")));
  std::string html = capture.text();
  EXPECT_EQ(html.find("Equation"), std::string::npos);
  // Neither the equation nor the notice about too few points may appear: in this order the trend
  // is left out altogether, not tried and given up.
  EXPECT_EQ(html.find("Not enough"), std::string::npos);
}

}  // namespace
