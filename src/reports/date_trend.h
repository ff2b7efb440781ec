// date_trend: the trend of a date graph's hits: a power law Y = a * X^b fitted
// by least squares on the logarithms of the cumulative hits against the time
// since the first point, drawn as a dashed curve over the hits graph and
// stated under it as an equation. Pure arithmetic plus the caller's gd image
// and page; no shared state.
#pragma once

#include <cstddef>
#include <vector>

struct thread_struct;

struct DateTrendFit {
  double a = 0, b = 0, r_squared = 0;
  unsigned points = 0;  // pairs that went into the fit
  bool usable = false;  // at least two pairs and a spread of times
};

// Fits the points after the first and before the last ignore_last (a negative
// count counts as 0): X = middle[i] - middle[0], Y = the sum of values[1..i].
// Pairs whose X or Y is not above 0 have no logarithm and are left out. Fewer
// than two pairs, or all at one time, give an unusable fit (never a value that
// is not a number).
DateTrendFit fit_date_trend(const std::vector<double>& middles, const std::vector<double>& values,
                            int ignore_last);

// Whether a graph of row_count rows has enough rows to try the fit at all:
// more than 4 - ignore_last rows, and never with more than 4 ignored points.
bool enough_rows_for_trend(std::size_t row_count, int ignore_last);

// Writes the equation, its growth class and the closeness of the fit of a
// graph whose first and last point lie at first_middle and last_middle, for
// total hits. Without a usable fit, the not-enough-data text. page_unit_item
// is the date item the page is limited to, empty when it is not limited to
// one: its next finer unit is then the equation's unit. Errors stay pending.
void write_date_trend_text(thread_struct* ctx, const DateTrendFit& fit, double first_middle,
                           double last_middle, double total, const char* page_unit_item);
