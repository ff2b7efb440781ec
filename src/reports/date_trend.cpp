// The fit runs in double precision on signed indices: a graph of fewer points
// than it ignores has nothing to fit instead of a loop past its end.
#include "reports/date_trend.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "config/date_labels.h"
#include "config/language_module.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

// Sums the logarithms in one pass, then solves ln Y = ln a + b ln X in closed form. Middles 0, 1,
// 2 with values 9, 3, 3 give the pairs (1, 3) and (2, 6), so b = 1, a = 3 and r_squared = 1; the
// first value never enters a sum.
DateTrendFit fit_date_trend(const std::vector<double>& middles, const std::vector<double>& values,
                            int ignore_last) {
  DateTrendFit fit;
  long count = long(std::min(middles.size(), values.size()));
  long last = count - (ignore_last > 0 ? ignore_last : 0);
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, y = 0;
  unsigned n = 0;
  for (long i = 1; i < last; i++) {
    // Added before the test below, so the hits of a point that is left out still count in every
    // later Y.
    y += values[size_t(i)];
    double x = middles[size_t(i)] - middles[0];
    // Written as negated comparisons so that a NaN is left out too.
    if (!(x > 0) || !(y > 0)) continue;
    double lx = std::log(x), ly = std::log(y);
    sx += lx;
    sy += ly;
    sxx += lx * lx;
    syy += ly * ly;
    sxy += lx * ly;
    n++;
  }
  fit.points = n;
  if (n < 2) return fit;
  double spread_x = sxx - sx * sx / n;
  if (!(std::fabs(spread_x) > 1e-12)) return fit;
  double covariance = sxy - sx * sy / n;
  fit.b = covariance / spread_x;
  fit.a = std::exp(sy / n - fit.b * sx / n);
  double spread_y = syy - sy * sy / n;
  double denominator = spread_x * spread_y;
  // A flat curve has no spread in Y; r_squared is then 0 instead of 0 divided by 0, and the fit
  // stays usable.
  fit.r_squared = std::fabs(denominator) > 1e-12 ? covariance * covariance / denominator : 0;
  fit.usable = std::isfinite(fit.a) && std::isfinite(fit.b) && std::isfinite(fit.r_squared);
  return fit;
}

// Only a first sieve: with 4 ignored points a single row passes, and fit_date_trend then returns
// an unusable fit.
bool enough_rows_for_trend(size_t row_count, int ignore_last) {
  if (ignore_last > 4) return false;
  return long(row_count) > 4 - (ignore_last > 0 ? ignore_last : 0);
}

namespace {

struct TrendUnit {
  double below;  // spans below this many seconds use this unit
  unsigned seconds;
};
// A unit is taken once the span reaches three of it: 10 days (864000 s) is past 259200 but below
// 7776000, so the unit is the day. Months count 30 days and years 365. The final 0 ends the
// search, so it must stay last.
const TrendUnit trend_units[] = {
    {180, 1},       {10800, 60},          {259200, 3600},
    {7776000, 86400}, {94608000, 2592000}, {0, 31536000},  // 0: any longer span
};

void set_param(thread_struct* ctx, const char* name, const std::string& value) {
  set_language_variable(ctx, name, sstring(value.c_str()));
}

}  // namespace

// PARAM1 is reused by three texts in turn, so each value must be set directly before the text that
// uses it is written.
void write_date_trend_text(thread_struct* ctx, const DateTrendFit& fit, double first_middle,
                           double last_middle, double total, const char* page_unit_item) {
  if (!fit.usable) {
    write_expanded_between(ctx, html::raw("<p><center>"), "{NOT_ENOUGH_EQUATION_DATA}",
                           html::raw("</center>\n"));
    return;
  }
  double unit_seconds = 1, divisor = 1;
  sstring unit_name;
  if (page_unit_item && *page_unit_item && date_item_step(page_unit_item) > 0) {
    unit_seconds = date_item_step(page_unit_item);
    divisor = date_item_sub_unit_count(page_unit_item);
    unit_name = date_item_sub_unit_key(page_unit_item);
  } else {
    double span = last_middle - first_middle;
    const TrendUnit* unit = trend_units;
    while (unit->below > 0 && span >= unit->below) unit++;
    unit_seconds = unit->seconds;
    // The number of units in the span, not rounded; it turns the total into an average per unit.
    divisor = span / unit_seconds;
    date_unit_name(unit_name, ctx, unit->seconds);
    PROPAGATE(ctx);
  }
  // A span of 0 gives a divisor of 0; with 1 the average is the total itself.
  if (!(divisor > 0)) divisor = 1;
  write_html(ctx, html::raw("<p><center>"));
  // The fit counts X in seconds. For X in units of s seconds the factor becomes a * s^b: a = 2 and
  // b = 1 give 120 per minute.
  set_param(ctx, "PARAM1", temp_string_from_double(ctx, fit.a * std::pow(unit_seconds, fit.b)));
  set_param(ctx, "PARAM2", unit_name.c_str());
  set_param(ctx, "PARAM3", temp_string_from_double(ctx, fit.b));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{EQUATION_OF_GRAPH}", html::raw("<br>"));
  PROPAGATE(ctx);
  set_param(ctx, "PARAM1", temp_string_from_double(ctx, total / divisor));
  PROPAGATE(ctx);
  // Exponents from 0.9 to 1.1, both included, count as linear.
  write_expanded_text(ctx, fit.b < 0.9   ? "{LESS_THAN_LINEAR_GROWTH}"
                           : fit.b > 1.1 ? "{MORE_THAN_LINEAR_GROWTH}"
                                         : "{LINEAR_GROWTH}");
  PROPAGATE(ctx);
  set_param(ctx, "PARAM1", temp_string_from_double(ctx, fit.r_squared * 100));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw("<br>"), "{EQUATION_FIT_CLOSENESS}", html::raw("\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center><p>\n"));
}
