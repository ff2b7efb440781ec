// The graphs of one image share their time axis and their points: every
// measure walks the same rows (those with some count) in chronological order,
// so the points are computed once and each measure keeps only its values.
// Sizes come from options a request may set and are bounded; the palette
// stays well under gd's 256 entries (per measure four faces, background,
// outline, fifty shades and the flat end).
#include "reports/date_graph.h"

#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "config/config_struct.h"
#include "config/count_text.h"
#include "config/date_labels.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "reports/data_links.h"
#include "reports/date_trend.h"
#include "reports/gif_files.h"
#include "reports/mail_images.h"
#include "reports/report_element.h"
#include "reports/shaded_color.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Draws the traffic of a date table as one GIF, stacking up to a cumulative and a bar graph per
// measure, and writes the legend, image map, trend and percentile texts around it.
// generate_date_graph fixes the time axis and the areas first; compute_points then places the
// rows, compute_series turns counts into heights, and the drawing functions only read the results.
// All of them share one Graph. In reverse order the axis starts at the latest time and ends at the
// earliest, which mirrors the positions while the points stay chronological. Errors stay pending
// and end the work at the next check.
constexpr int MAX_GRAPH_WIDTH = 4000;
constexpr int MAX_GRAPH_HEIGHT = 2000;
// A sample walk never takes more steps than this (items of a second over
// many days would otherwise keep a page busy for minutes).
constexpr long MAX_SAMPLE_STEPS = 2000000;

// The values index graph_measures and the areas and series of a Graph, so the table below has to
// keep this order. It is also the order of the graphs from top to bottom. MEASURES comes last and
// is the count.
enum { HITS, PAGE_VIEWS, BANDWIDTH, VISITORS, MEASURES };

// One entry per measure lets the loops treat all four alike: the element names decide which graphs
// are shown, and value picks the count out of a row.
struct GraphMeasure {
  const char* cumulative_element;
  const char* bar_element;
  const char* legend;
  // A pointer to the member rather than a colour, so the bytes are read from the calling thread's
  // configuration at the moment of drawing.
  unsigned char (config_struct::*color)[3];
  double (*value)(const RowTotals& counts);
};

const GraphMeasure graph_measures[MEASURES] = {
    {"HitsCumulativeGraph", "HitsBarGraph", "{HITS_COLUMN_LABEL}",
     &config_struct::html_table_bar_color, [](const RowTotals& c) { return double(c.hits); }},
    {"PageViewsCumulativeGraph", "PageViewsBarGraph", "{PAGE_VIEWS_COLUMN_LABEL}",
     &config_struct::page_views_table_bar_color,
     [](const RowTotals& c) { return double(c.page_views); }},
    {"BytesCumulativeGraph", "BytesBarGraph", "{BYTES_COLUMN_LABEL}",
     &config_struct::bandwidth_table_bar_color, [](const RowTotals& c) { return double(c.bytes); }},
    {"VisitorsCumulativeGraph", "VisitorsBarGraph", "{VISITORS_COLUMN_LABEL}",
     &config_struct::visitors_table_bar_color,
     [](const RowTotals& c) { return double(c.visitors); }},
};

// One count is enough: a row with bytes but no hits still becomes a point, and only a row with
// four zeros is dropped.
bool has_counts(const RowTotals& c) {
  return c.hits != 0 || c.page_views != 0 || c.bytes != 0 || c.visitors != 0;
}

// One point of the graphs: a row with some count, in chronological order.
struct GraphPoint {
  // Points into the caller's rows, which therefore have to outlive the Graph and must not be
  // resized while it is in use.
  const ReportRow* row;
  std::string text;  // its date item
  sstring label;
  double start, end, middle;
  // left belongs to the item's start and right to its end, so in reverse order left is normally
  // the larger of the two.
  int left, mid, right;  // x offsets inside an area
};

// The vectors run parallel to the points. values is filled for every measure, running and heights
// only when the cumulative graph is shown, and the bar vectors only when the bars are, so index
// them under the same height tests.
struct Series {
  double total = 0, maximum = 0;
  std::vector<double> values, running;
  std::vector<int> heights;
  std::vector<int> bar_height, bar_left, bar_right, bar_top, bar_bottom;
};

// average is the amount per item, not the sum over the sample; start and end are the times it
// covers.
struct Sample {
  double average, start, end;
};


// Everything one image is made of.
struct Graph {
  thread_struct* ctx = nullptr;
  PageDescriptor* page = nullptr;
  const ReportElement* element = nullptr;
  int field = -1;
  bool reverse = false;
  DateGraphLayout layout;
  DateGraphAxis axis;
  std::vector<GraphPoint> points;
  // A height of 0 marks a graph that is not shown, and the functions below test exactly that.
  DateGraphArea areas[MEASURES];
  Series series[MEASURES];
  int width = 0, height = 0;
  gdImagePtr image = nullptr;
  int text_color = 0;
  std::string map;

  bool shows(const char* name) const { return is_element_shown(element, sstring(name)); }
  // Scales to the measure's total, leaving twice the depth free for the slanted face. With height
  // 100, depth 3 and total 200, a value of 50 gives 94 * 50 / 200 = 23.5, cut to 23. A total of 0
  // gives 0 instead of a division by zero.
  int height_of(double value, const DateGraphArea& area, const Series& s) const {
    if (!(s.total > 0)) return 0;
    return std::max(0, int((area.cumulative_height - 2 * layout.cumulative_depth) * value / s.total));
  }
  // Scales to the largest single value, not to the total. With height 100 and depth 5 there are 84
  // pixels of room, so half the maximum is 42 high. At height 10 the room would be -6, and the
  // lower bound turns that into flat bars.
  int bar_height_of(double value, const DateGraphArea& area, const Series& s) const {
    if (!(s.maximum > 0)) return 0;
    return std::max(0, int((area.bar_height - 2 * layout.bar_depth - 6) * value / s.maximum));
  }
};

int bounded(int value, int low, int high) { return std::clamp(value, low, high); }

// gd's parameter is not const, while the elements of an initializer list are, hence the cast. The
// list lives until the call returns.
void polygon(gdImagePtr image, std::initializer_list<gdPoint> corners, int color) {
  gdImageFilledPolygon(image, const_cast<gdPoint*>(corners.begin()), int(corners.size()), color);
}


// The points: rows with a count, chronological, with their times, labels and
// x offsets; the label band grows to the longest label.
bool compute_points(Graph& g, const std::vector<ReportRow>& rows) {
  thread_struct* ctx = g.ctx;
  for (size_t k = 0; k < rows.size(); k++) {
    // In reverse order the rows come latest first and are read from the back: of three rows, k = 0
    // takes rows[2]. The points are thus chronological in both orders, which the running sums and
    // the sample walk rely on.
    const ReportRow& row = rows[g.reverse ? rows.size() - 1 - k : k];
    if (!has_counts(row.counts)) continue;
    GraphPoint point;
    point.row = &row;
    point.text = get_item_text(ctx, g.field, row.item);
    PROPAGATE(ctx, false);
    format_item_label(point.label, ctx, g.field, sstring(point.text.c_str()));
    PROPAGATE(ctx, false);
    // The labels are drawn upwards, so their length takes up height: 6 pixels a character plus 4,
    // which makes 64 for ten characters. The image height is worked out from this band afterwards.
    g.layout.label_band = std::max(g.layout.label_band, 6 * int(strlen(point.label.c_str())) + 4);
    point.start = double(date_text_to_time(ctx, point.text.c_str()));
    double period = date_item_period(point.text.c_str());
    // Each point overwrites this, so the period of the latest one remains, and the percentile code
    // takes it as the length of all items.
    g.axis.item_period = period;
    point.end = point.start + period;
    point.middle = (point.start + point.end) / 2;
    // The width is the only field of an area that the position formula reads, and it is the same
    // for every measure, so one set of offsets serves them all.
    DateGraphArea any;
    any.width = g.areas[0].width;
    int left = date_graph_x_position(point.start, g.layout, any, g.axis);
    int right = date_graph_x_position(point.end, g.layout, any, g.axis);
    point.mid = date_graph_x_position(point.middle, g.layout, any, g.axis);
    // A gap of a pixel between bars wide enough to keep one.
    if (!g.reverse && left + 1 < right - 1) {
      // Edges 10 and 14 become 11 and 13. Edges 10 and 12 fail the test and stay, since moving
      // both would leave no width.
      left++;
      right--;
    } else if (g.reverse && right + 1 < left - 1) {
      left--;
      right++;
    }
    // An item shorter than a pixel can have both edges on the same offset; moving one keeps the
    // bar from collapsing to no width.
    if (right == left) right++;
    point.left = left;
    point.right = right;
    g.points.push_back(std::move(point));
  }
  return true;
}

// Two passes are needed because the heights depend on the total and the maximum, which are known
// only after every value has been read.
void compute_series(Graph& g, int m) {
  Series& s = g.series[m];
  const DateGraphArea& area = g.areas[m];
  for (const GraphPoint& point : g.points) {
    double value = graph_measures[m].value(point.row->counts);
    s.values.push_back(value);
    s.total += value;
    s.maximum = std::max(s.maximum, value);
  }
  // Forwards the sum grows from 0: values 5, 3, 2 give 5, 8, 10. In reverse it starts at the total
  // and shrinks to 5, 2, 0, so a point shows what came after it. In both cases the curve climbs
  // towards the right of the picture.
  double running = g.reverse ? s.total : 0;
  for (size_t i = 0; i < g.points.size(); i++) {
    const GraphPoint& point = g.points[i];
    double value = s.values[i];
    if (area.cumulative_height > 0) {
      running += g.reverse ? -value : value;
      s.running.push_back(running);
      s.heights.push_back(g.height_of(running, area, s));
    }
    if (area.bar_height > 0) {
      int h = g.bar_height_of(value, area, s);
      s.bar_height.push_back(h);
      // In reverse order an item's end lies left of its start, so the two offsets change places to
      // give the left and right edges as seen on the picture.
      s.bar_left.push_back(area.bar_x + (g.reverse ? point.right : point.left));
      s.bar_right.push_back(area.bar_x + (g.reverse ? point.left : point.right));
      // The bar stands on the last pixel row of its area. With bar_y 0, area height 100 and h = 42
      // it runs from 57 to 99; with h = 0 top and bottom are the same row.
      s.bar_top.push_back(area.bar_y + area.bar_height - h - 1);
      s.bar_bottom.push_back(area.bar_y + area.bar_height - 1);
    }
  }
}

// gd's rectangles include both corners, hence the -1. Each call allocates two palette entries, one
// for the fill and one for the outline.
void frame_area(Graph& g, int x, int y, int width, int height) {
  const config_struct* config = g.ctx->config;
  const unsigned char* fill = config->date_line_graph_background_color;
  const unsigned char* outline = config->date_line_graph_outline_color;
  gdImageFilledRectangle(g.image, x, y, x + width - 1, y + height - 1,
                         gdImageColorAllocate(g.image, fill[0], fill[1], fill[2]));
  gdImageRectangle(g.image, x, y, x + width - 1, y + height - 1,
                   gdImageColorAllocate(g.image, outline[0], outline[1], outline[2]));
}

// One measure's graphs and its bars' image-map areas.
bool draw_measure(Graph& g, int m) {
  thread_struct* ctx = g.ctx;
  const DateGraphArea& area = g.areas[m];
  const Series& s = g.series[m];
  const unsigned char* color = ctx->config->*graph_measures[m].color;
  int front = allocate_shaded_color(ctx, FRONT_FACE, g.image, color);
  int side = allocate_shaded_color(ctx, LEFT_FACE, g.image, color);
  int top = allocate_shaded_color(ctx, TOP_FACE, g.image, color);
  int bar_front = front;
  if (area.cumulative_height > 0) frame_area(g, area.x, area.y, area.width, area.cumulative_height);
  if (area.bar_height > 0) frame_area(g, area.bar_x, area.bar_y, area.width, area.bar_height);
  // Shades for the nearest-colour lookups of the sloping strips.
  for (int k = 0; k < 50; k++) {
    // The steps run from black to 98% of the colour; a component of 200 becomes 100 at k = 25.
    // They have to be in the palette before strips runs, because a nearest-colour lookup can only
    // return an entry that already exists.
    double f = k * 0.02;
    gdImageColorAllocate(g.image, int(f * color[0]), int(f * color[1]), int(f * color[2]));
  }
  const int X = area.x, Y = area.y, H = area.cumulative_height, dc = g.layout.cumulative_depth,
            db = g.layout.bar_depth;
  size_t n = g.points.size();
  // Fills the surface under the curve, one quadrilateral between each two neighbouring points. It
  // begins at the first point itself with height 0, so the first shape has no width. It reads
  // points[0] and therefore needs at least one point, as do the other lambdas here.
  auto fronts = [&] {
    int xp = g.points[0].mid, hp = 0;
    for (size_t i = 0; i < n; i++) {
      int xm = g.points[i].mid, k = s.heights[i];
      polygon(g.image, {{X + xp, Y + H - hp - 1}, {X + xm, Y + H - k - 1}, {X + xm, Y + H - 2},
                        {X + xp, Y + H - 2}},
              front);
      xp = xm;
      hp = k;
    }
  };
  // Draws the curve's upper face as a ribbon running dc pixels left and up from the line, each
  // piece shaded by its slope.
  auto strips = [&] {
    int xp = g.points[0].mid, hp = 0;
    for (size_t i = 0; i < n; i++) {
      int xm = g.points[i].mid, k = s.heights[i];
      // The walk goes from right to left in reverse order, so the difference is turned round and a
      // positive rise means climbing to the right in both.
      double run = std::abs(xm - xp), rise = g.reverse ? hp - k : k - hp;
      double length = std::sqrt(run * run + rise * rise);
      // The normal is the slope's perpendicular, scaled to length 1: run 3 and rise 4 give 0.8 and
      // 0.6. The first piece has no run, so with a height of 0 its length is 0 too, and the fixed
      // face avoids the division.
      FaceNormal normal = length > 0 ? FaceNormal{rise / length, 0, run / length} : LEFT_FACE;
      unsigned char shaded[3];
      shade_rgb(shaded, ctx, normal, color);
      // A lookup instead of an allocation, since a new colour for each piece could use up the
      // palette on a long graph.
      int strip = gdImageColorClosest(g.image, shaded[0], shaded[1], shaded[2]);
      polygon(g.image, {{X + xp - dc, Y + H - hp - dc - 1}, {X + xm - dc, Y + H - k - dc - 1},
                        {X + xm, Y + H - k - 1}, {X + xp, Y + H - hp - 1}},
              strip);
      xp = xm;
      hp = k;
    }
  };
  auto bars = [&] {
    int previous_left = -1;
    for (size_t k = 0; k < n; k++) {
      // The depth faces reach to the left over the neighbouring bar, so that neighbour has to be
      // painted later to cover them.
      size_t i = g.reverse ? k : n - 1 - k;  // rightmost first
      int l = s.bar_left[i], r = s.bar_right[i], t = s.bar_top[i], b = s.bar_bottom[i];
      // When items are narrower than a pixel several bars can share a left edge. Only the first
      // one met is painted.
      if (l == previous_left) continue;
      previous_left = l;
      polygon(g.image, {{l - db, t - db}, {l, t}, {l, b}, {l - db, b - db}}, side);
      polygon(g.image, {{l, t}, {r, t}, {r, b}, {l, b}}, bar_front);
      polygon(g.image, {{l - db, t - db}, {r - db, t - db}, {r, t}, {l, t}}, top);
    }
  };
  // The points are chronological in both orders, so the rightmost is the first in reverse and the
  // last otherwise.
  size_t e = g.reverse ? 0 : n - 1;  // the rightmost point
  // The curve ends at the middle of the rightmost item. This carries its level on to the right
  // border, and flat_front fills the surface below it.
  auto flat_top = [&] {
    int xm = g.points[e].mid, k = s.heights[e];
    polygon(g.image, {{X + xm - dc, Y + H - k - dc - 1}, {X + area.width - 2 * dc - 2, Y + H - k - dc - 1},
                      {X + area.width - dc - 2, Y + H - k - 1}, {X + xm, Y + H - k - 1}},
            allocate_shaded_color(ctx, TOP_FACE, g.image, color));
  };
  auto flat_front = [&] {
    int xm = g.points[e].mid, k = s.heights[e];
    polygon(g.image, {{X + xm, Y + H - k - 1}, {X + area.width - dc - 2, Y + H - k - 1},
                      {X + area.width - dc - 2, Y + H - 2}, {X + xm, Y + H - 2}},
            front);
  };
  bool curve = H > 0, bar = area.bar_height > 0;
  if (!g.reverse) {
    if (curve) fronts();
    if (bar) bars();
    if (curve) {
      flat_top();
      strips();
      flat_front();
    }
  } else {
    if (curve) strips();
    if (bar) bars();
    if (curve) {
      flat_top();
      fronts();
      flat_front();
    }
  }
  // The image map consists of bars only, so a measure that shows just its curve has no areas to
  // add.
  if (!bar) return true;
  // A copy, because the loop replaces the limit on the date field for each bar and the page being
  // reported must keep its own.
  PageDescriptor target(*g.page);
  for (size_t i = 0; i < n; i++) {
    target.set_field_limit(g.field, FieldLimit::FieldLimit_item(ctx, g.field, unsigned(g.points[i].row->item)));
    PROPAGATE(ctx, false);
    std::string url = report_page_url(ctx, target, -1, "");
    PROPAGATE(ctx, false);
    // No address means that the bar gets no link. It stays in the picture, only without an area in
    // the map.
    if (url.empty()) continue;
    int l = s.bar_left[i], r = s.bar_right[i], t = s.bar_top[i], b = s.bar_bottom[i];
    // The outline of the front together with both depth faces. With l = 20, r = 30, t = 50, b = 99
    // and db = 5 the corners are 15,45 25,45 30,50 30,99 20,99 15,94.
    int corners[12] = {l - db, t - db, r - db, t - db, r, t, r, b, l, b, l - db, b - db};
    std::string coords;
    // Piece by piece: on "text" + std::string GCC 12 at -O3 falsely warns of
    // a huge copy (-Wstringop-overflow).
    for (int c : corners) {
      if (!coords.empty()) coords += ',';
      coords += std::to_string(c);
    }
    append_html(g.map, html::raw("<area shape=\"poly\" coords=\""), html::attribute_value(coords),
                html::raw("\" href=\""), html::attribute_value(url), html::raw("\">\n"));
  }
  return true;
}

// Labels less than 11 pixels from the last one drawn are left out so that they do not overlap.
// With middles at 5, 12 and 16, the first and third are drawn. The start value of -100 lets the
// first point through, and the distance is absolute because reverse order walks to the left.
void draw_time_labels(Graph& g, int m) {
  const DateGraphArea& area = g.areas[m];
  double last = -100;
  for (const GraphPoint& point : g.points) {
    if (std::fabs(point.mid - last) <= 10) continue;
    if (area.cumulative_height > 0) {
      int x = area.x + point.mid, y = area.y + area.cumulative_height;
      gdImageLine(g.image, x, y + 2, x, y - 4, g.text_color);
    }
    if (area.bar_height > 0) {
      int x = area.bar_x + point.mid, y = area.bar_y + area.bar_height;
      gdImageLine(g.image, x, y + 2, x, y - 4, g.text_color);
    }
    int x = (area.bar_height > 0 ? area.bar_x : area.x) + point.mid - 5;
    // The text starts at the foot of the whole image, whichever measure is being drawn, and runs
    // upwards through the label band.
    gdImageStringUp(g.image, gdFontGetSmall(), x, g.height - 1,
                    reinterpret_cast<unsigned char*>(const_cast<char*>(point.label.c_str())),
                    g.text_color);
    last = point.mid;
  }
}

// The text of a value label: counts and sizes short and scaled, visitors as
// a plain number.
bool value_label(Graph& g, int m, double value, sstring& out) {
  thread_struct* ctx = g.ctx;
  if (m == VISITORS) {
    std::string text = temp_string_from_double(ctx, value);
    PROPAGATE(ctx, false);
    // Whole numbers lose their decimals, so 3.00 becomes 3. Others keep them, which matters for
    // small graphs: a maximum of 1 is labelled in steps of 0.1.
    if (text.ends_with(".00")) text.resize(text.size() - 3);
    out = text.c_str();
    return true;
  }
  format_count_or_size(out, ctx, m != BANDWIDTH, value, false, true, true, false);
  PROPAGATE(ctx, false);
  return true;
}

// Takes the largest power of 10, or of 2 for bandwidth, that is not above half the top, so at
// least two steps fit. A top of 3000 gives 1000, or 1024 for bandwidth. A top of 0 gives 0, which
// keeps the label loops from running.
double label_step(int m, double top) {
  double half = top / 2;
  if (!(half > 0)) return 0;
  return m == BANDWIDTH ? std::pow(2.0, std::floor(std::log2(half)))
                        : std::pow(10.0, std::floor(std::log10(half)));
}

bool draw_value_labels(Graph& g, int m) {
  thread_struct* ctx = g.ctx;
  const DateGraphArea& area = g.areas[m];
  const Series& s = g.series[m];
  gdFontPtr font = gdFontGetSmall();
  if (area.cumulative_height > 0) {
    const int X = area.x, Y = area.y, H = area.cumulative_height;
    const char* caption = expand_text(ctx, "{CUMULATIVE_LABEL}");
    PROPAGATE(ctx, false);
    gdImageStringUp(g.image, font, X + area.width + 2, Y + H / 2 + 45,
                    reinterpret_cast<unsigned char*>(const_cast<char*>(caption)), g.text_color);
    double step = label_step(m, s.total);
    // Starting 11 pixels below the base line lets the label of 0 pass the distance test, which
    // asks for more than 10.
    int last = Y + H + 11;
    for (double v = 0; step > 0 && v < s.total; v += step) {
      int y = Y + H - g.height_of(v, area, s);
      // The text begins 6 pixels above y, so a label nearer to the image's upper edge would be cut
      // off.
      if (last - y > 10 && y > 6) {
        sstring text;
        if (!value_label(g, m, v, text)) return false;
        char padded[64];
        // Padding on the left aligns the numbers at their right end, next to the graph. snprintf
        // cuts a longer text to the buffer.
        snprintf(padded, sizeof padded, "%12s", text.c_str());
        gdImageString(g.image, font, 0, y - 6, reinterpret_cast<unsigned char*>(padded),
                      g.text_color);
        gdImageLine(g.image, X - 2, y - 1, X + 3, y - 1, g.text_color);
        last = y;
      }
    }
  }
  // The bars' labels stand to the right of the graph, while the cumulative ones stand to the left,
  // so the two scales are not mixed up.
  if (area.bar_height > 0) {
    const int X = area.bar_x, Y = area.bar_y, H = area.bar_height;
    double step = label_step(m, s.maximum);
    int last = Y + H + 11;
    for (double v = 0; step > 0 && v < s.maximum; v += step) {
      int y = Y + H - g.bar_height_of(v, area, s);
      if (last - (y - 1) > 10) {
        sstring text;
        if (!value_label(g, m, v, text)) return false;
        gdImageString(g.image, font, X + area.width + 5, y - 7,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str())),
                      g.text_color);
        gdImageLine(g.image, X + area.width - 3, y - 1, X + area.width + 2, y - 1, g.text_color);
        last = y - 1;
      }
    }
  }
  return true;
}

// The nominal length of the items of a period: months and years by their
// unit, whatever the real length of the latest one (a February or a leap
// year would otherwise name another level).
unsigned period_unit(double period) {
  // The limits are the shortest year and the shortest month: 28 to 364 days count as a month,
  // while a week of 604800 seconds is returned unchanged.
  if (period >= 365 * 86400.0) return SECONDS_PER_YEAR;
  if (period >= 28 * 86400.0) return SECONDS_PER_MONTH;
  return unsigned(period);
}

// The start of the item after the one starting at t: calendar months and
// years step by the calendar, shorter items by their length.
double next_item_start(double t, unsigned unit) {
  if (unit < SECONDS_PER_MONTH) return t + unit;
  time_t seconds = time_t(t);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  // The day is set to the first before the month moves on; otherwise 31 January would step to a 31
  // February, which does not exist.
  parts.tm_mday = 1;
  parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  if (unit == SECONDS_PER_MONTH)
    parts.tm_mon++;
  else
    parts.tm_year++, parts.tm_mon = 0;
  // December is month 11, so one more gives 12, which becomes January of the following year.
  if (parts.tm_mon > 11) parts.tm_mon = 0, parts.tm_year++;
  double next = double(make_time_utc(parts));
  // The result has to lie after t, or the walk over the samples would stay at the same item until
  // its step limit.
  return next > t ? next : t + unit;
}

// The samples of the 95th percentile, with the times each one covers.
std::vector<Sample> collect_samples(thread_struct* ctx, const std::vector<double>& starts,
                                    const std::vector<std::string>& texts,
                                    const std::vector<double>& bytes, double period,
                                    int sample_units) {
  std::vector<Sample> samples;
  // The three vectors are read in parallel, so the shortest one sets the count.
  size_t n = std::min({starts.size(), texts.size(), bytes.size()});
  // A period under one second, or one that is not a number, gives no samples. This also keeps the
  // unit at 1 or more, so that each step moves forward.
  if (n == 0 || !(period >= 1)) return samples;
  if (sample_units < 1) sample_units = 1;
  unsigned unit = period_unit(period);
  double end = starts[n - 1], t = starts[0], sample_start = t, sum = 0;
  size_t current = 0;
  int count = 0;
  for (long step = 0; step < MAX_SAMPLE_STEPS; step++) {
    const char* item = date_item_of_time(ctx, int64_t(t), unit);
    PROPAGATE(ctx, samples);
    double amount = 0;
    // The walk visits every item of the span, but the lists hold only those with traffic. An item
    // whose text is not the next expected one therefore counts as 0 instead of being skipped.
    if (current < n && texts[current] == item) amount = bytes[current++];
    sum += amount;
    count++;
    double next = next_item_start(t, unit);
    // The walk ends once all items have been matched. The second condition ends it at the last
    // item's start even when some text did not match.
    bool done = current >= n || end < next;
    // The amounts 10, none, 30, 40 with two units give samples of 5 and 35. A last sample that is
    // cut short is divided by the number of items it really holds.
    if (count >= sample_units || done) {
      samples.push_back({sum / count, sample_start, next});
      sample_start = next;
      sum = 0;
      count = 0;
    }
    if (done) break;
    t = next;
  }
  return samples;
}

// The 95th percentile of the graph's bandwidth per item; dithers each sample
// and marks the percentile in the bandwidth bars when they are shown. False
// when there is no sample.
bool draw_percentile(Graph& g, double& value) {
  thread_struct* ctx = g.ctx;
  std::vector<double> starts, bytes;
  std::vector<std::string> texts;
  for (const GraphPoint& point : g.points) {
    starts.push_back(point.start);
    texts.push_back(point.text);
    bytes.push_back(double(point.row->counts.bytes));
  }
  double period = std::trunc(g.axis.item_period);
  std::vector<Sample> samples =
      collect_samples(ctx, starts, texts, bytes, period, ctx->config->sample_time_units);
  PROPAGATE(ctx, false);
  long index = percentile_sample_index(samples.size());
  // The caller shows the percentile as not available in this case.
  if (index < 0) return false;
  std::vector<double> sorted;
  // Sorting works on a copy of the averages, because the drawing loop below still needs the
  // samples with their times.
  for (const Sample& sample : samples) sorted.push_back(sample.average);
  std::sort(sorted.begin(), sorted.end());
  value = sorted[size_t(index)];
  const DateGraphArea& area = g.areas[BANDWIDTH];
  const Series& s = g.series[BANDWIDTH];
  // value is already set here, so the text under the image has its number even when the bandwidth
  // bars are hidden.
  if (area.bar_height <= 0) return true;
  int red = gdImageColorAllocate(g.image, 255, 0, 0);
  // Allocation returns a negative value when the palette is full; the nearest existing colour then
  // stands in.
  if (red < 0) red = gdImageColorClosest(g.image, 255, 0, 0);
  int bottom = area.bar_y + area.bar_height - 1;
  for (const Sample& sample : samples) {
    int top = bottom - g.bar_height_of(sample.average, area, s) - 1;
    int from = area.bar_x + date_graph_x_position(sample.start, g.layout, area, g.axis);
    int to = area.bar_x + date_graph_x_position(sample.end, g.layout, area, g.axis);
    // In reverse order a sample's start lies to the right of its end, and the pixel loop needs
    // ascending limits.
    if (from > to) std::swap(from, to);
    // Only every other pixel is set, in a checkerboard, so the bars underneath stay visible. The
    // upper limit keeps the pattern inside the bar area.
    for (int x = from; x < to; x++)
      for (int y = std::max(top, area.bar_y); y <= bottom; y++)
        if ((x + y) % 2) gdImageSetPixel(g.image, x, y, red);
  }
  // Uses the same scale as the bars, so the line can be compared with them directly.
  int y = bottom - g.bar_height_of(value, area, s);
  gdImageLine(g.image, area.bar_x, y, area.bar_x + area.width - 1, y, red);
  return true;
}

// The trend of the hits, as a dashed curve over their cumulative graph.
void draw_trend_line(Graph& g, const DateTrendFit& fit) {
  const config_struct* config = g.ctx->config;
  const DateGraphArea& area = g.areas[HITS];
  const Series& s = g.series[HITS];
  const unsigned char* rgb = config->date_line_graph_equation_line_color;
  int color = gdImageColorAllocate(g.image, rgb[0], rgb[1], rgb[2]);
  if (color < 0) color = gdImageColorClosest(g.image, rgb[0], rgb[1], rgb[2]);
  // Four pixels of colour and four transparent ones make the dashes. The style has to be set
  // before a line is drawn with gdStyled.
  int style[8] = {color, color, color, color, gdTransparent, gdTransparent, gdTransparent,
                  gdTransparent};
  gdImageSetStyle(g.image, style, 8);
  const int H = area.cumulative_height;
  double first = g.points.front().middle, last = g.points.back().middle;
  double base = s.values.front();
  int px = date_graph_x_position(first, g.layout, area, g.axis);
  int ph = g.height_of(base, area, s);
  double step = (last - g.axis.start) / 60;
  // A step of 0 would keep the loop below from ever ending.
  if (!(step > 0)) step = 1;
  for (double t = first; t < g.axis.end; t += step) {
    // The time counts from the first item's middle, plus 1 so that the power is not taken of 0,
    // which a negative exponent would make infinite. At the first point the model is a + base.
    double model = fit.a * std::pow(t - first + 1, fit.b) + base;
    int x = bounded(date_graph_x_position(t, g.layout, area, g.axis), 0, area.width);
    // A model value that is infinite or not a number is drawn at the top edge, because converting
    // it to an integer is undefined.
    int h = std::isfinite(model) ? bounded(g.height_of(model, area, s), 0, H) : H;
    gdImageLine(g.image, area.x + px, area.y + H - ph - 1, area.x + x, area.y + H - h - 1,
                gdStyled);
    px = x;
    ph = h;
  }
}

void write_legend(Graph& g) {
  thread_struct* ctx = g.ctx;
  append_to_response(ctx, "<table align=\"center\"><tr>\n");
  for (int m = 0; m < MEASURES; m++) {
    // A measure with neither graph shown gets no entry in the legend.
    if (g.areas[m].cumulative_height <= 0 && g.areas[m].bar_height <= 0) continue;
    unsigned char shaded[3];
    // The same face shading as the upper faces in the picture, so the square matches what the
    // reader sees there.
    shade_rgb(shaded, ctx, TOP_FACE, ctx->config->*graph_measures[m].color);
    sstring color;
    format_shaded_color(color, shaded, -1);
    append_to_response(ctx, "<td width=\"14\" height=\"14\" bgcolor=\"", color, "\">\n");
    write_expanded_text(ctx, (std::string("<spacer type=\"block\" width=\"14\" height=\"14\"></td><td>") +
                              graph_measures[m].legend + "</td>\n")
                                 .c_str());
    PROPAGATE(ctx);
    append_to_response(ctx, "<td>&nbsp;&nbsp;&nbsp;&nbsp;</td>\n");
  }
  append_to_response(ctx, "</tr></table>\n");
}

void write_percentile_text(Graph& g, bool available, double value) {
  thread_struct* ctx = g.ctx;
  const config_struct* config = ctx->config;
  double period = std::trunc(g.axis.item_period);
  append_to_response(ctx, "<p><center>\n<font color=\"#ff0000\">\n");
  write_expanded_text(ctx, "{95TH_PERCENTILE_LABEL}: \n");
  PROPAGATE(ctx);
  append_to_response(ctx, "</font>\n");
  if (available && period >= 1) {
    sstring size;
    // The value is bytes per item, so times 8 and divided by the item's seconds gives bits per
    // second: 450000 bytes in an hour are 1000 bit/sec.
    format_count_or_size(size, ctx, false, value * 8 / period, false, true, true, true);
    PROPAGATE(ctx);
    append_to_response(ctx, size, "bit/sec\n");
  } else {
    write_expanded_text(ctx, "{NOT_AVAILABLE}\n");
    PROPAGATE(ctx);
  }
  write_expanded_text(ctx, " ({SAMPLE_SIZE}: ");
  PROPAGATE(ctx);
  append_to_response(ctx, "<select name=\"cgionly_samplesize\" class=\"FormLt1\" "
                          "onChange=\"location=this.options[this.selectedIndex].value;\">\n");
  // Each option's value is the address of this same page with another sample size, and choosing
  // one loads it. A configured size that is not in this list leaves no option marked as selected.
  for (int size : {1, 2, 3, 5, 10, 15, 20, 30, 60, 120, 600}) {
    std::string url = report_page_url(ctx, *g.page, -1, ("stu+" + std::to_string(size)).c_str());
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<option"),
               size == config->sample_time_units ? html::raw(" selected") : html::raw(""),
               html::raw(" value=\""), html::attribute_value(url), html::raw("\"> "),
               html::number(size), html::raw("\n"));
  }
  append_to_response(ctx, "</select>\n");
  sstring unit;
  // Without a usable period there is no unit to name, and the text stays empty.
  if (period >= 1) {
    date_unit_name(unit, ctx, period_unit(period));
    PROPAGATE(ctx);
  }
  append_to_response(ctx, unit, ")\n</center><p>\n");
}

}  // namespace

// Maps the axis onto the width that is left beside the depth. Width 500 and depth 5 put the start
// at 6 and the halfway time at 6 + 487 / 2, cut to 249. On a reversed axis both differences are
// negative, so their quotient still runs from 0 to 1. An axis without length gives the left edge.
int date_graph_x_position(double t, const DateGraphLayout& layout, const DateGraphArea& area,
                          const DateGraphAxis& axis) {
  int db = layout.bar_depth;
  double length = axis.end - axis.start;
  if (length == 0) return db + 1;
  return int(db + 1 + (area.width - 2 * db - 3) * (t - axis.start) / length);
}

// Index into the samples sorted in ascending order, or -1 when there are none. For 100 samples it
// is 94, the 95th smallest. For 2 the formula gives 0, which is raised to 1, so the larger one is
// taken.
long percentile_sample_index(size_t n) {
  if (n == 0) return -1;
  if (n == 1) return 0;
  long index = long(std::floor(0.95 * double(n))) - 1;
  if (index == 0) index = 1;
  return std::min(index, long(n) - 1);
}

// The same walk that the picture uses, without the times. After an error the averages collected so
// far are returned and the error stays pending.
std::vector<double> bandwidth_samples(thread_struct* ctx, const std::vector<double>& starts,
                                      const std::vector<std::string>& texts,
                                      const std::vector<double>& bytes, double period,
                                      int sample_units) {
  std::vector<double> averages;
  for (const Sample& sample : collect_samples(ctx, starts, texts, bytes, period, sample_units))
    averages.push_back(sample.average);
  return averages;
}

// The rows have to be in the order that the element's sort_by names, since the first and last of
// them set the ends of the axis. Without rows, a date field or a place for images it writes
// nothing.
void generate_date_graph(thread_struct* ctx, PageDescriptor* page, const ReportElement* element,
                         int date_field, const std::vector<ReportRow>& rows,
                         const sstring& image_name) {
  if (rows.empty() || date_field < 0) return;
  sstring path, url;
  bool images = generated_image_place(ctx, image_name, path, url);
  PROPAGATE(ctx);
  if (!images) return;
  const config_struct* config = ctx->config;
  Graph g;
  g.ctx = ctx;
  g.page = page;
  g.element = element;
  g.field = date_field;
  g.reverse = element->sort_by == "reverse_chronologically" ||
              element->sort_by == "reverse_chronological";

  // The date item the page is limited to, when it is not the whole period.
  std::string page_item;
  unsigned limited = page->field_limit(date_field)->representative_item();
  PROPAGATE(ctx);
  int root = get_root_item(ctx, date_field, 0);
  PROPAGATE(ctx);
  // The root item stands for the whole period, so a limit to it leaves page_item empty. The text
  // is used only for the trend below.
  if (limited != 0 && int(limited) != root) {
    page_item = get_item_text(ctx, date_field, int(limited));
    PROPAGATE(ctx);
  }

  // The axis spans all rows, including those without counts that compute_points leaves out.
  const ReportRow& earliest = g.reverse ? rows.back() : rows.front();
  const ReportRow& latest = g.reverse ? rows.front() : rows.back();
  std::string earliest_text = get_item_text(ctx, date_field, earliest.item);
  PROPAGATE(ctx);
  std::string latest_text = get_item_text(ctx, date_field, latest.item);
  PROPAGATE(ctx);
  double first = double(date_text_to_time(ctx, earliest_text.c_str()));
  // The last item's own length is added, so a final day reaches to its midnight and its bar has
  // room inside the axis.
  double last_end =
      double(date_text_to_time(ctx, latest_text.c_str())) + date_item_period(latest_text.c_str());
  g.axis.start = g.reverse ? last_end : first;
  g.axis.end = g.reverse ? first : last_end;

  // The depths have to be set before compute_points, because every x position depends on
  // bar_depth.
  if (config->use_3d_graphs) {
    g.layout.cumulative_depth = 3;
    g.layout.bar_depth = 5;
  }
  int width = bounded(config->date_line_graph_width, 10, MAX_GRAPH_WIDTH);
  int y = 0;
  for (int m = 0; m < MEASURES; m++) {
    DateGraphArea& area = g.areas[m];
    area.width = width;
    // Graphs are stacked in the order of the measures, with y as the next free row. Hits with a
    // curve of 200 and bars of 100 put the following measure at 300.
    if (g.shows(graph_measures[m].cumulative_element)) {
      area.y = y;
      area.cumulative_height = bounded(config->date_line_graph_height, 10, MAX_GRAPH_HEIGHT);
      y += area.cumulative_height;
    }
    if (g.shows(graph_measures[m].bar_element)) {
      area.bar_y = y;
      area.bar_height = bounded(config->date_bar_graph_height, 10, MAX_GRAPH_HEIGHT);
      y += area.bar_height;
    }
  }
  bool any_graph = y > 0;
  if (any_graph) {
    compute_points(g, rows);
    PROPAGATE(ctx);
    for (int m = 0; m < MEASURES; m++) compute_series(g, m);
  }
  g.width = width + 2 * DATE_GRAPH_MARGIN;
  // Has to follow compute_points, which widens the label band to the longest label.
  g.height = y + g.layout.label_band;
  write_legend(g);
  PROPAGATE(ctx);
  std::string map_name = "linegraph-" + element_number_of_image(image_name) + ".map";
  std::string map_open = html_string(html::raw("<map name=\""), html::attribute_value(map_name),
                                     html::raw("\">\n"));
  // Either no graph is selected or every row was empty. The page still gets its map, but no image,
  // and the drawing functions are not reached without a point.
  if (!any_graph || g.points.empty()) {
    append_to_response(ctx, map_open, "</map>\n");
    return;
  }

  // The trend is left out in reverse order, as the curve then does not grow with time.
  bool trend = g.shows("HitsCumulativeGraph") && g.shows("HitsEquation") && !g.reverse;
  bool trend_rows = trend && enough_rows_for_trend(rows.size(), config->ignore_last_points_for_equation);
  DateTrendFit fit;
  bool percentile_shown = g.shows("95thPercentileInfo"), percentile = false;
  double percentile_value = 0;
  std::string gif;
  {
    // The block limits the life of the hold and the image: the GIF's bytes are copied out before
    // it ends, and the writing to disk happens after both have been released.
    GraphicsHold hold(ctx);
    GdImageHolder image(gdImageCreate(g.width, g.height));
    if (!image) {
      RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, "no memory for the image");
      return;
    }
    g.image = image.get();
    // The first colour allocated in a palette image is its background, so white has to come before
    // all others.
    int white = gdImageColorAllocate(g.image, 255, 255, 255);
    gdImageColorTransparent(g.image, white);
    gdImageFilledRectangle(g.image, 0, 0, g.width - 1, g.height - 1, white);
    const unsigned char* text = config->date_line_graph_text_color;
    g.text_color = gdImageColorAllocate(g.image, text[0], text[1], text[2]);
    for (int m = 0; m < MEASURES; m++) {
      if (g.areas[m].cumulative_height <= 0 && g.areas[m].bar_height <= 0) continue;
      draw_measure(g, m);
      PROPAGATE(ctx);
      draw_time_labels(g, m);
      // The result is not needed: a failure leaves its error pending, and the check below picks it
      // up.
      draw_value_labels(g, m);
      PROPAGATE(ctx);
    }
    // The curve is drawn after all measures, because their filled faces would otherwise cover it.
    if (trend_rows) {
      std::vector<double> middles;
      for (const GraphPoint& point : g.points) middles.push_back(point.middle);
      fit = fit_date_trend(middles, g.series[HITS].values, config->ignore_last_points_for_equation);
      if (fit.usable) draw_trend_line(g, fit);
    }
    if (percentile_shown) {
      // Runs after the bars are painted, so the red pattern lies on top of them.
      percentile = draw_percentile(g, percentile_value);
      PROPAGATE(ctx);
    }
    gif = encode_gif(g.image);
  }
  write_drawn_image(ctx, gif, path);
  // A picture that cannot be written (a full disk) leaves its place empty;
  // the page is still read. A mailed view needs its pictures.
  if (!mailing_view(ctx)) drop_write_failure(ctx);
  PROPAGATE(ctx);
  // The areas are written only now, so an error while drawing leaves no map without its picture.
  append_to_response(ctx, map_open, g.map, "</map>\n");
  write_html(ctx, html::raw("<center><p><img border=\"0\" width=\""), html::number(g.width),
             html::raw("\" height=\""), html::number(g.height), html::raw("\" usemap=\"#"),
             html::attribute_value(map_name), html::raw("\" src=\""), html::attribute_value(url),
             html::raw("\">\n<br>\n</center>"));
  // Depends on trend, not trend_rows: with too few rows the text is still written, from a fit that
  // was left at its defaults.
  if (trend) {
    write_date_trend_text(ctx, fit, g.points.front().middle, g.points.back().middle,
                          g.series[HITS].total, page_item.c_str());
    PROPAGATE(ctx);
    append_to_response(ctx, "<p>\n");
  }
  if (percentile_shown) write_percentile_text(g, percentile, percentile_value);
}
