// pie_chart: the pie charts beside a report table, one GIF per measure with
// an image map linking each slice to the report of its item, and the slice
// colours the table's colour squares share. Drawing runs under the graphics
// lock; everything else is the calling unit of work's.
#pragma once

#include <vector>

#include "core/sstring.h"
#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;

// The colour of slice i (0 for the largest): the profile's slice colour table,
// and for a slice beyond the table the colour of slice i modulo the table's
// length, so that every slice a pie can draw has a colour.
void pie_slice_color(thread_struct* ctx, int slice, unsigned char rgb[3]);

// Draws the pie of the measure the image name begins with ("hpc" hits, "pvpc"
// page views, "bpc" bandwidth, "vpc" visitors, "spc" sessions; else hits) over
// rows, of the table of database field, into the run's image folder as
// image_name ("hpc-3.gif": its element number names the map, "hpie3"), and
// writes the map, an image row and a caption row. At most max_pie_chart_slices
// - 1 slices, and no more than row_limit when that is above 0; the last one
// stands for the rest. Returns the number of rows that got a slice of their
// own in their own colour (the index of the rest slice, plus one when that
// slice closes the circle alone, which the last row with a value does); 0 when
// nothing was drawn (no images, or a total of 0). Errors stay pending.
int generate_pie_charts(thread_struct* ctx, PageDescriptor* page, int field,
                        const std::vector<ReportRow>& rows, const sstring& image_name,
                        int row_limit);
