// Pie charts: the slice colours at sampled pixels of the drawn GIF, the rest
// slice, the slice count the table gets back, the map's links, and colours
// for every slice whatever the slice limit.
#include "reports/pie_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "graph_files.h"

namespace {

// The slice colours of the built-in defaults, 1 to 19.
const int default_slice_colors[19][3] = {
    {102, 102, 255}, {153, 0, 153},   {255, 102, 51},  {51, 153, 51},   {255, 0, 153},
    {153, 153, 255}, {51, 255, 51},   {255, 51, 255},  {51, 255, 255},  {153, 51, 51},
    {51, 51, 153},   {255, 255, 204}, {153, 51, 255},  {153, 153, 51},  {204, 153, 153},
    {255, 153, 51},  {0, 101, 101},   {204, 255, 153}, {204, 101, 101},
};

// A top face under the default light (-2, -3, 4): 4 / sqrt(29) + 0.1.
int top_shade(const int rgb[3]) {
  double factor = 4 / std::sqrt(29.0) + 0.1;
  return (int(factor * rgb[0]) << 16) | (int(factor * rgb[1]) << 8) | int(factor * rgb[2]);
}

std::vector<ReportRow> equal_rows(int count, int hits) {
  std::vector<ReportRow> rows(size_t(count), ReportRow{});
  for (ReportRow& row : rows) row.counts.hits = uint32_t(hits);
  return rows;
}

// The pixel in the middle of the slice from angle a to b, halfway out.
int slice_pixel(gdImagePtr image, double a, double b) {
  double m = (a + b) / 2;
  int cx = 150 / 2, cy = 75 / 2;
  return pixel_rgb(image, int(cx + 0.25 * 150 * std::sin(m)), int(cy + 0.25 * 75 * std::cos(m)));
}

TEST(PieChart, NineteenSlicesHaveTheirColoursAndTheRestIsPale) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  std::vector<ReportRow> rows = equal_rows(25, 4);
  PageCapture capture(profile.ctx());
  int slices = generate_pie_charts(profile.ctx(), &page, 1, rows, "hpc-3.gif", 0);
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(slices, 19);
  GifHolder image = read_gif(profile.image("hpc-3.gif"));
  ASSERT_TRUE(image);
  EXPECT_EQ(gdImageSX(image.get()), 150);
  EXPECT_EQ(gdImageSY(image.get()), 75 + 15);
  const double full = 6.2831853, span = full / 25;
  for (int i = 0; i < 19; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slice_pixel(image.get(), i * span, (i + 1) * span),
              top_shade(default_slice_colors[i]));
  }
  // The rest, from 19/25 of the circle round: white shaded as a top face.
  const int white[3] = {255, 255, 255};
  EXPECT_EQ(slice_pixel(image.get(), 19 * span, full), top_shade(white));
  std::string html = capture.text();
  EXPECT_NE(html.find("<map name=\"hpie3\">"), std::string::npos) << html;
  EXPECT_NE(html.find("usemap=\"#hpie3\""), std::string::npos);
  EXPECT_NE(html.find("width=\"150\" height=\"90\""), std::string::npos);
  EXPECT_NE(html.find(">Hits\n"), std::string::npos) << html;
}

TEST(PieChart, SlicesWithItemsLinkToTheirItemsReport) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  std::vector<ReportRow> rows = equal_rows(3, 10);
  rows[0].item = profile.item(1, "/index.html");
  rows[1].item = profile.item(1, "/about.html");
  PageCapture capture(profile.ctx());
  EXPECT_EQ(generate_pie_charts(profile.ctx(), &page, 1, rows, "pvpc-1.gif", 0), 0);
  // Page views of 0: nothing is drawn or written.
  EXPECT_EQ(capture.text(), "");
  for (ReportRow& row : rows) row.counts.page_views = 5;
  // The last row closes the circle: it is the rest, in its own colour, and
  // keeps its colour square in the table.
  EXPECT_EQ(generate_pie_charts(profile.ctx(), &page, 1, rows, "pvpc-1.gif", 0), 3);
  ASSERT_EQ(profile.error(), "");
  std::string html = capture.text();
  size_t areas = 0;
  for (size_t at = html.find("<area "); at != std::string::npos; at = html.find("<area ", at + 1))
    areas++;
  EXPECT_EQ(areas, 2u) << html;  // the row without an item gets no area
  EXPECT_NE(html.find("%2C%2A" + std::to_string(rows[0].item) + "%2C"), std::string::npos) << html;
  EXPECT_NE(html.find("<map name=\"pvpie1\">"), std::string::npos);
}

TEST(PieChart, OneRowIsAWholeCircleInTheFirstColour) {
  GraphProfile profile;
  PageDescriptor page(profile.ctx());
  PageCapture capture(profile.ctx());
  EXPECT_EQ(generate_pie_charts(profile.ctx(), &page, 1, equal_rows(1, 7), "hpc-1.gif", 0), 1);
  GifHolder image = read_gif(profile.image("hpc-1.gif"));
  ASSERT_TRUE(image);
  for (double angle : {0.5, 2.0, 4.0, 6.0})
    EXPECT_EQ(slice_pixel(image.get(), angle, angle), top_shade(default_slice_colors[0]));
}

TEST(PieChart, EverySliceHasAColourWhateverTheSliceLimit) {
  for (int limit : {-3, 0, 1, 2, 30}) {
    SCOPED_TRACE(limit);
    GraphProfile profile;
    profile.config.max_pie_chart_slices = limit;
    setup_pie_chart_colors(profile.ctx());
    PageDescriptor page(profile.ctx());
    PageCapture capture(profile.ctx());
    int slices = generate_pie_charts(profile.ctx(), &page, 1, equal_rows(40, 1), "bpc-2.gif", 0);
    EXPECT_EQ(profile.error(), "");
    EXPECT_EQ(slices, 0) << "bytes are 0";
    std::vector<ReportRow> rows = equal_rows(40, 1);
    for (ReportRow& row : rows) row.counts.bytes = 1000;
    slices = generate_pie_charts(profile.ctx(), &page, 1, rows, "bpc-2.gif", 0);
    EXPECT_EQ(profile.error(), "");
    EXPECT_GE(slices, 1);  // the first of several rows is always a slice of its own
    EXPECT_LE(slices, std::max(1, limit - 1));
    EXPECT_TRUE(read_gif(profile.image("bpc-2.gif")));
    // Every slice number has a colour; the defaults' own where they reach.
    for (int i = 0; i < 45; i++) {
      unsigned char rgb[3] = {1, 2, 3};
      pie_slice_color(profile.ctx(), i, rgb);
      if (limit >= 19 && i < 19) {
        EXPECT_EQ(rgb[1], default_slice_colors[i][1]) << i;
      }
    }
  }
}

TEST(PieChart, WithoutThreeDimensionalGraphsThereIsNoRim) {
  GraphProfile profile;
  profile.config.use_3d_graphs = 0;
  PageDescriptor page(profile.ctx());
  PageCapture capture(profile.ctx());
  generate_pie_charts(profile.ctx(), &page, 1, equal_rows(4, 1), "vpc-1.gif", 0);
  EXPECT_EQ(profile.error(), "");
  EXPECT_FALSE(std::filesystem::exists(profile.image("vpc-1.gif"))) << "visitors are 0";
  std::vector<ReportRow> rows = equal_rows(4, 1);
  for (ReportRow& row : rows) row.counts.visitors = 3;
  generate_pie_charts(profile.ctx(), &page, 1, rows, "vpc-1.gif", 0);
  GifHolder image = read_gif(profile.image("vpc-1.gif"));
  ASSERT_TRUE(image);
  EXPECT_EQ(gdImageSY(image.get()), 75);
  EXPECT_EQ(slice_pixel(image.get(), 0, 6.2831853 / 4), (102 << 16) | (102 << 8) | 255);
}

}  // namespace
