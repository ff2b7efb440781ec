// A pie is an ellipse seen from above and in front: slices are fans of
// triangles of at most 0.05 radians, and where a slice lies in the front half
// its rim hangs below it. Each step ends exactly at the slice's end and at the
// ellipse's side points (a quarter and three quarters round), so no slice
// paints into the next one and the image map's outline turns at the rim.
#include "reports/pie_chart.h"

#include <gd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "reports/data_links.h"
#include "reports/gif_files.h"
#include "reports/mail_images.h"
#include "reports/shaded_color.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

constexpr double FULL_CIRCLE = 6.2831853;
constexpr double QUARTER = 1.570796325;         // right side of the ellipse
constexpr double THREE_QUARTERS = 4.712388975;  // left side
constexpr double STEP = 0.05;
// Sizes come from options a request may set: a pie never needs more.
constexpr int MAX_PIE_SIZE = 2000;

struct PieMeasure {
  const char* prefix;
  const char* map_stem;
  const char* caption;
  double (*value)(const RowTotals& counts);
  unsigned char (config_struct::*color)[3];
};

const PieMeasure pie_measures[] = {
    {"hpc", "hpie", "{HITS_PIE_CHART_LABEL}", [](const RowTotals& c) { return double(c.hits); },
     &config_struct::html_table_bar_color},
    {"pvpc", "pvpie", "{PAGE_VIEWS_PIE_CHART_LABEL}",
     [](const RowTotals& c) { return double(c.page_views); },
     &config_struct::page_views_table_bar_color},
    {"bpc", "bpie", "{BANDWIDTH_PIE_CHART_LABEL}", [](const RowTotals& c) { return double(c.bytes); },
     &config_struct::bandwidth_table_bar_color},
    {"vpc", "vpie", "{VISITORS_PIE_CHART_LABEL}",
     [](const RowTotals& c) { return double(c.visitors); },
     &config_struct::visitors_table_bar_color},
    // Rows of session tables hold their session count as visitors.
    {"spc", "spie", "{SESSIONS_PIE_CHART_LABEL}",
     [](const RowTotals& c) { return double(c.visitors); },
     &config_struct::sessions_information_color},
};

const PieMeasure& measure_of(const sstring& image_name) {
  for (const PieMeasure& measure : pie_measures)
    if (strncmp(image_name.c_str(), measure.prefix, strlen(measure.prefix)) == 0) return measure;
  return pie_measures[0];
}

struct Ellipse {
  int width, height, depth, cx, cy;
  gdPoint at(double angle) const {
    return {int(cx + 0.5 * width * std::sin(angle)), int(cy + 0.5 * height * std::cos(angle))};
  }
};

bool in_front_half(double angle) { return angle <= QUARTER || angle >= THREE_QUARTERS; }

// The end of the step after the one ending at angle, for a slice ending at
// limit; limit itself when it is reached, so the caller stops after it.
double next_step_end(double angle, double limit) {
  double next = std::min(angle + STEP, limit);
  for (double mark : {QUARTER, THREE_QUARTERS})
    if (angle < mark && mark < next) next = mark;
  return next;
}

}  // namespace

void pie_slice_color(thread_struct* ctx, int slice, unsigned char rgb[3]) {
  const config_struct* config = ctx->config;
  // The table holds max_pie_chart_slices colours (setup_pie_chart_colors).
  int colors = config->pie_chart_slice_colors ? config->max_pie_chart_slices : 0;
  if (colors <= 0 || slice < 0) {
    memcpy(rgb, config->html_table_bar_color, 3);
    return;
  }
  memcpy(rgb, config->pie_chart_slice_colors + 3 * (slice % colors), 3);
}

int generate_pie_charts(thread_struct* ctx, PageDescriptor* page, int field,
                        const std::vector<ReportRow>& rows, const sstring& image_name,
                        int row_limit) {
  const config_struct* config = ctx->config;
  const PieMeasure& measure = measure_of(image_name);
  double sum = 0;
  for (const ReportRow& row : rows) sum += measure.value(row.counts);
  if (!(sum > 0)) return 0;
  sstring path, url;
  bool images = generated_image_place(ctx, image_name, path, url);
  PROPAGATE(ctx, 0);
  if (!images) return 0;
  int slice_limit = config->max_pie_chart_slices - 1;
  if (row_limit > 0 && row_limit < slice_limit) slice_limit = row_limit;

  Ellipse pie;
  pie.width = std::clamp(config->pie_chart_width, 1, MAX_PIE_SIZE);
  pie.height = std::clamp(config->pie_chart_height, 1, MAX_PIE_SIZE);
  pie.depth = config->use_3d_graphs ? std::clamp(config->pie_chart_depth, 0, MAX_PIE_SIZE) : 0;
  pie.cx = pie.width / 2;
  pie.cy = pie.height / 2;
  std::string map_name = std::string(measure.map_stem) + element_number_of_image(image_name);
  std::string map = html_string(html::raw("<map name=\""), html::attribute_value(map_name),
                                html::raw("\">\n"));
  int slices_of_rows = int(rows.size());
  std::string gif;
  {
    GraphicsHold hold(ctx);
    GdImageHolder image(
        gdImageCreate(pie.width, pie.height + pie.depth));
    if (!image) {
      RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, "no memory for the image");
      return 0;
    }
    int white = gdImageColorAllocate(image.get(), 255, 255, 255);
    gdImageColorTransparent(image.get(), white);
    gdImageFilledRectangle(image.get(), 0, 0, pie.width - 1, pie.height + pie.depth - 1, white);
    PageDescriptor target(*page);
    // Angles from the running total, so that the last row ends exactly at
    // the full circle however the spans would add up.
    double start = 0, running = 0;
    for (size_t i = 0; i < rows.size(); i++) {
      const ReportRow& row = rows[i];
      running += measure.value(row.counts);
      double end = running / sum * FULL_CIRCLE;
      bool first_of_several = i == 0 && rows.size() >= 2;
      bool rest = !first_of_several && (int(i) >= slice_limit || end >= FULL_CIRCLE);
      bool last = i + 1 == rows.size();
      bool closes = std::fabs(end - FULL_CIRCLE) < 0.01;
      double limit = rest ? FULL_CIRCLE : end;
      std::string link;
      // Only a slice with an area of its own gets a link: in a static export
      // making one queues its page, which nothing would then link to.
      if (row.item > 0 && (!rest || last)) {
        target.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(row.item)));
        PROPAGATE(ctx, 0);
        link = report_page_url(ctx, target, -1, "");
        PROPAGATE(ctx, 0);
      }
      bool has_area = !link.empty() && (!rest || last);
      unsigned char color[3] = {255, 255, 255};
      if (!rest || closes) pie_slice_color(ctx, int(i), color);
      int top = allocate_shaded_color(ctx, TOP_FACE, image.get(), color);
      std::string coords;
      auto add_point = [&](gdPoint point, int down) {
        coords += std::to_string(point.x) + "," + std::to_string(point.y + down) + ",";
      };
      if (has_area) coords = std::to_string(pie.cx) + "," + std::to_string(pie.cy) + ",";
      bool front = false;
      double from = start;
      for (double to = start;; from = to, to = next_step_end(to, limit)) {
        gdPoint p = pie.at(from), a = pie.at(to);
        gdPoint fan[3] = {{pie.cx, pie.cy}, p, a};
        gdImageFilledPolygon(image.get(), fan, 3, top);
        if (has_area) {
          add_point(a, front ? pie.depth : 0);
          if (!front && ((to == start && (to < QUARTER || to > THREE_QUARTERS)) ||
                         to == THREE_QUARTERS)) {
            front = true;
            add_point(a, pie.depth);
          } else if (front && (to == QUARTER || to == limit)) {
            front = false;
            add_point(a, 0);
          }
        }
        if (pie.depth > 0 && to != from && in_front_half(from) && in_front_half(to)) {
          double middle = (from + to) / 2;
          int side = allocate_shaded_color(
              ctx, FaceNormal{std::sin(middle), -std::cos(middle), 0}, image.get(), color);
          gdPoint rim[4] = {p, a, {a.x, a.y + pie.depth}, {p.x, p.y + pie.depth}};
          gdImageFilledPolygon(image.get(), rim, 4, side);
        }
        if (to >= limit) break;
      }
      if (has_area)
        map += html_string(html::raw("<area shape=\"poly\" coords=\""),
                           html::attribute_value(coords + std::to_string(pie.cx) + "," +
                                                 std::to_string(pie.cy)),
                           html::raw("\" href=\""), html::attribute_value(link),
                           html::raw("\">\n"));
      if (rest) {
        // A slice that closes the circle is its row's own (every row after it
        // is empty), so that row keeps its colour square in the table.
        slices_of_rows = closes ? int(i) + 1 : int(i);
        break;
      }
      start = end;
    }
    gif = encode_gif(image.get());
  }
  write_drawn_image(ctx, gif, path);
  // A picture that cannot be written (a full disk) leaves its place empty;
  // the page is still read. A mailed view needs its pictures.
  if (!mailing_view(ctx)) drop_write_failure(ctx);
  PROPAGATE(ctx, 0);
  append_to_response(ctx, map, "</map>\n<tr><td>\n");
  write_html(ctx, html::raw("<br><img border=\"0\" width=\""), html::number(pie.width),
             html::raw("\" height=\""), html::number(pie.height + pie.depth),
             html::raw("\" src=\""), html::attribute_value(url), html::raw("\" usemap=\"#"),
             html::attribute_value(map_name), html::raw("\">\n</td></tr>\n"));
  sstring caption_color;
  format_shaded_color(caption_color, config->*measure.color, 0.85);
  append_to_response(ctx, "<tr><td align=\"center\" bgcolor=\"", caption_color, "\">");
  write_expanded_text(ctx, measure.caption);
  PROPAGATE(ctx, 0);
  append_to_response(ctx, "\n</td></tr>\n");
  return slices_of_rows;
}
