// shaded_color: the light model of the solid-looking graphs: the brightness of
// a face from its normal and the profile's light direction, applied to an RGB
// triple or allocated in a gd image. Reads only the calling unit of work's
// options; no shared state, no lock (callers drawing into gd images hold the
// graphics lock).
#pragma once

#include <gd.h>

struct thread_struct;

// A face normal: x to the right, y into the picture, z upward; unit length.
struct FaceNormal {
  double x, y, z;
};
constexpr FaceNormal TOP_FACE = {0, 0, 1};
constexpr FaceNormal FRONT_FACE = {0, -1, 0};
constexpr FaceNormal LEFT_FACE = {-1, 0, 0};

// The light factor of a face, always within 0.1 to 1 (1 without 3-D graphs):
// the cosine between the normal and the light, lifted by 0.1 below 0.9.
double light_factor(thread_struct* ctx, const FaceNormal& normal);
// out = rgb shaded for normal: each channel times the light factor,
// truncated. out and rgb may be the same triple.
void shade_rgb(unsigned char out[3], thread_struct* ctx, const FaceNormal& normal,
               const unsigned char rgb[3]);
// The palette index of rgb shaded for normal, allocated in image; when the
// palette is full, the index of the nearest colour it holds (never gd's -1,
// which would draw with a palette index that is not there).
int allocate_shaded_color(thread_struct* ctx, const FaceNormal& normal, gdImagePtr image,
                          const unsigned char rgb[3]);
