// The trend of a date graph: the fit against an independent least-squares
// fit, the points it leaves out, and the text when there is not enough to fit
// (never a number that is not one).
#include "reports/date_trend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph_files.h"

namespace {

struct Reference {
  double a, b, r_squared;
  unsigned points;
};

// Ordinary least squares of ln Y on ln X in long double, over the pairs
// whose X and Y are above 0.
Reference least_squares(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<long double> lx, ly;
  for (size_t i = 0; i < x.size(); i++)
    if (x[i] > 0 && y[i] > 0) {
      lx.push_back(std::log((long double)x[i]));
      ly.push_back(std::log((long double)y[i]));
    }
  long double n = lx.size(), mx = 0, my = 0;
  for (size_t i = 0; i < lx.size(); i++) mx += lx[i] / n, my += ly[i] / n;
  long double sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < lx.size(); i++) {
    sxx += (lx[i] - mx) * (lx[i] - mx);
    syy += (ly[i] - my) * (ly[i] - my);
    sxy += (lx[i] - mx) * (ly[i] - my);
  }
  long double b = sxy / sxx;
  return {double(std::exp(my - b * mx)), double(b), double(sxy * sxy / (sxx * syy)),
          unsigned(lx.size())};
}

// Middles of daily items from 1 March 2030 on.
std::vector<double> daily_middles(size_t count) {
  std::vector<double> middles;
  for (size_t i = 0; i < count; i++) middles.push_back(1898553600.0 + 43200 + 86400.0 * i);
  return middles;
}

TEST(DateTrend, TheFitEqualsAnIndependentLeastSquaresFit) {
  const struct {
    const char* label;
    std::vector<double> values;
    int ignore_last;
  } cases[] = {
      {"doubling", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, 1},
      {"constant", {50, 50, 50, 50, 50, 50, 50, 50}, 1},
      {"irregular", {7, 300, 12, 95, 0, 44, 1020, 3, 61, 77, 5, 210}, 0},
      {"three ignored", {9, 8, 7, 6, 5, 4, 3, 2, 1}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> middles = daily_middles(c.values.size());
    DateTrendFit fit = fit_date_trend(middles, c.values, c.ignore_last);
    ASSERT_TRUE(fit.usable);
    // The pairs: times since the first point, hits summed from the second.
    std::vector<double> x, y;
    double sum = 0;
    for (size_t i = 1; i + c.ignore_last < c.values.size(); i++) {
      sum += c.values[i];
      x.push_back(middles[i] - middles[0]);
      y.push_back(sum);
    }
    Reference ref = least_squares(x, y);
    EXPECT_EQ(fit.points, ref.points);
    EXPECT_NEAR(fit.b, ref.b, 1e-6);
    EXPECT_NEAR(fit.a / ref.a, 1, 1e-6);
    EXPECT_NEAR(fit.r_squared, ref.r_squared, 1e-6);
  }
  // P points, one ignored: the first and the last are left out.
  EXPECT_EQ(fit_date_trend(daily_middles(7), std::vector<double>(7, 3.0), 1).points, 5u);
}

TEST(DateTrend, TooLittleToFitIsUnusableNeverNotANumber) {
  const struct {
    const char* label;
    std::vector<double> middles, values;
    int ignore_last;
  } cases[] = {
      {"no points", {}, {}, 1},
      {"one pair", daily_middles(3), {1, 2, 3}, 1},
      {"more ignored than there are points", daily_middles(3), {1, 2, 3}, 40},
      {"all at one time", std::vector<double>(6, 5e9), {1, 2, 3, 4, 5, 6}, 0},
      {"only zero hits", daily_middles(6), {0, 0, 0, 0, 0, 0}, 0},
      {"counts below zero are left out", daily_middles(4), {5, -3, -4, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DateTrendFit fit = fit_date_trend(c.middles, c.values, c.ignore_last);
    EXPECT_FALSE(fit.usable);
    EXPECT_FALSE(std::isnan(fit.a) || std::isnan(fit.b) || std::isnan(fit.r_squared));
  }
}

TEST(DateTrend, EnoughRowsFollowsTheIgnoredPoints) {
  const struct {
    size_t rows;
    int ignore_last;
    bool enough;
  } cases[] = {{4, 1, true}, {3, 1, false}, {5, 0, true},   {4, 0, false},
               {1, 4, true}, {0, 4, false}, {100, 5, false}, {5, -2, true}};
  for (const auto& c : cases)
    EXPECT_EQ(enough_rows_for_trend(c.rows, c.ignore_last), c.enough)
        << c.rows << " rows, " << c.ignore_last << " ignored";
}

TEST(DateTrend, TheTextNamesTheGrowthOrSaysThereIsNotEnough) {
  GraphProfile profile;
  std::vector<double> middles = daily_middles(10);
  const struct {
    const char* label;
    std::vector<double> values;
    const char* shown;
  } cases[] = {
      {"doubling", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, "more than linear growth"},
      {"constant", std::vector<double>(10, 40), "approximately linear growth"},
      {"nothing to fit", std::vector<double>(10, 0), "( Not enough data points to compute equation )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DateTrendFit fit = fit_date_trend(middles, c.values, 1);
    PageCapture capture(profile.ctx());
    write_date_trend_text(profile.ctx(), fit, middles.front(), middles.back(), 400, "");
    ASSERT_EQ(profile.error(), "");
    std::string html = capture.text();
    EXPECT_NE(html.find(c.shown), std::string::npos) << html;
    EXPECT_EQ(html.find("nan"), std::string::npos) << html;
    EXPECT_EQ(html.find("inf"), std::string::npos) << html;
  }
  // Nine days between the first and last middle: the average is per day.
  DateTrendFit fit = fit_date_trend(middles, std::vector<double>(10, 40), 1);
  PageCapture capture(profile.ctx());
  write_date_trend_text(profile.ctx(), fit, middles.front(), middles.back(), 450, "");
  EXPECT_NE(capture.text().find("an average of 50.00 hits per day)"), std::string::npos)
      << capture.text();
}

}  // namespace
