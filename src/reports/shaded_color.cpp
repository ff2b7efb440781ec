// The light direction is normalised when the profile's pages are set up
// (setup_pie_chart_colors); the factor is clamped all the same, so a light
// read before that, or a normal that is not quite unit length, never gives a
// channel outside 0 to 255.
#include "reports/shaded_color.h"

#include <cmath>

#include "config/config_struct.h"
#include "core/thread_struct.h"

double light_factor(thread_struct* ctx, const FaceNormal& normal) {
  const config_struct* config = ctx->config;
  if (!config->use_3d_graphs) return 1;
  const double* light = config->light_direction_vector;
  double d = light[0] * normal.x + light[1] * normal.y + light[2] * normal.z;
  if (!(d > 0)) d = 0;  // turned away from the light (or not a number)
  if (d < 0.9) d += 0.1;
  return d > 1 ? 1 : d;
}

void shade_rgb(unsigned char out[3], thread_struct* ctx, const FaceNormal& normal,
               const unsigned char rgb[3]) {
  double factor = light_factor(ctx, normal);
  for (int i = 0; i < 3; i++) out[i] = (unsigned char)(factor * rgb[i]);
}

int allocate_shaded_color(thread_struct* ctx, const FaceNormal& normal, gdImagePtr image,
                          const unsigned char rgb[3]) {
  unsigned char shaded[3];
  shade_rgb(shaded, ctx, normal, rgb);
  int index = gdImageColorAllocate(image, shaded[0], shaded[1], shaded[2]);
  return index >= 0 ? index : gdImageColorClosest(image, shaded[0], shaded[1], shaded[2]);
}
