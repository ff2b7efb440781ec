// date_graph: the drawing of a "date_graph" element: one GIF stacking a
// cumulative graph and a bar graph per measure (hits, page views, bandwidth,
// visitors), the colour legend above it, the image map linking each bar to
// the report of its date item, the hits trend and the 95th-percentile
// bandwidth below it. The records of one image belong to the call; drawing
// runs under the graphics lock.
#pragma once

#include <string>
#include <vector>

#include "core/sstring.h"
#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;
class ReportElement;

// Pixels every graph area leaves free on each side for its value labels.
constexpr int DATE_GRAPH_MARGIN = 82;

struct DateGraphLayout {
  int cumulative_depth = 0;  // 3-D depth of the curves (x and y alike)
  int bar_depth = 0;         // 3-D depth of the bars
  int label_band = 0;        // height of the time labels under the graphs
};

// One measure's graph areas: a height of 0 means that graph is not shown.
struct DateGraphArea {
  int x = DATE_GRAPH_MARGIN, y = 0, width = 0, cumulative_height = 0;
  int bar_x = DATE_GRAPH_MARGIN, bar_y = 0, bar_height = 0;
};

// The time axis: start and end in seconds since 1970 (exchanged in reverse
// order, which mirrors the axis).
struct DateGraphAxis {
  double start = 0, end = 0;
  double item_period = 0;  // seconds of the latest item
};

// The x offset of time t inside an area, between its 3-D bar depth and its
// right edge; the left edge when the axis has no length.
int date_graph_x_position(double t, const DateGraphLayout& layout, const DateGraphArea& area,
                          const DateGraphAxis& axis);

// The index of the 95th percentile among n samples sorted ascending:
// floor(0.95 n) - 1, raised to 1 when it comes to 0 (of two samples the
// larger); 0 for a single sample; -1 when there is none.
long percentile_sample_index(size_t n);

// The bandwidth samples of a graph: items of period seconds from the first
// row's item to the last's, sample_units items per sample (an item without a
// row counting 0), each sample the average per item. starts, texts and bytes
// describe the rows in chronological order (texts: their date items).
std::vector<double> bandwidth_samples(thread_struct* ctx, const std::vector<double>& starts,
                                      const std::vector<std::string>& texts,
                                      const std::vector<double>& bytes, double period,
                                      int sample_units);

// Draws the element's graphs of rows (date/time items of date_field, in
// chronological order, or reverse when the element sorts so) into the run's
// image folder as image_name ("lg3.gif", "rclg3.gif"; the element number
// names the map) and writes the legend, image, map and texts the element
// shows. Nothing without rows or when the run shows no images. Errors stay
// pending.
void generate_date_graph(thread_struct* ctx, PageDescriptor* page, const ReportElement* element,
                         int date_field, const std::vector<ReportRow>& rows,
                         const sstring& image_name);
