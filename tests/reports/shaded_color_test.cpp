// The light model of the graphs: the factor of each face under the default
// light, without 3-D graphs, for faces turned away, and for lights that are
// not unit length (the factor stays within 0 to 1 whatever the light).
#include "reports/shaded_color.h"

#include <gtest/gtest.h>

#include <cmath>

#include "configured_context.h"

namespace {

// Checks how much of a colour is left on a graph face, given the face's normal and the light
// vector in the config. The tests fill a ConfiguredContext and pass its context to shade_rgb,
// light_factor or allocate_shaded_color. The expected figures follow one rule: the strength of the
// light on the face, plus a tenth while that is below 0.9, and at most 1.
void set_light(config_struct& config, double x, double y, double z) {
  config.light_direction_vector[0] = x;
  config.light_direction_vector[1] = y;
  config.light_direction_vector[2] = z;
}

TEST(ShadedColor, FacesUnderTheDefaultLight) {
  ConfiguredContext unit;
  unit.config.use_3d_graphs = 1;
  // The root of 29, about 5.385, brings the light to unit length. A top face gets 4 / 5.385 =
  // 0.743, lifted to 0.843, and 255 * 0.843 = 214.9 is cut to 214.
  double length = std::sqrt(4.0 + 9 + 16);
  set_light(unit.config, -2 / length, -3 / length, 4 / length);
  const struct {
    const char* label;
    FaceNormal normal;
    unsigned char in[3], out[3];
  } cases[] = {
      {"top, white", TOP_FACE, {255, 255, 255}, {214, 214, 214}},
      {"top, hits colour", TOP_FACE, {102, 102, 255}, {85, 85, 214}},
      {"front", FRONT_FACE, {255, 255, 255}, {167, 167, 167}},
      {"left side", LEFT_FACE, {255, 255, 255}, {120, 120, 120}},
      {"turned away keeps a tenth", {1, 0, 0}, {102, 102, 255}, {10, 10, 25}},
      {"facing down", {0, 0, -1}, {200, 100, 50}, {20, 10, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    unsigned char out[3];
    shade_rgb(out, unit.ctx(), c.normal, c.in);
    EXPECT_EQ(out[0], c.out[0]);
    EXPECT_EQ(out[1], c.out[1]);
    EXPECT_EQ(out[2], c.out[2]);
  }
}

TEST(ShadedColor, WithoutThreeDimensionalGraphsNothingIsShaded) {
  ConfiguredContext unit;
  unit.config.use_3d_graphs = 0;
  set_light(unit.config, -1, 0, 0);
  // The last normal points away from this light and would keep a tenth if shading ran, so
  // unchanged bytes show that the switch overrides the light.
  for (FaceNormal normal : {TOP_FACE, FRONT_FACE, LEFT_FACE, FaceNormal{1, 0, 0}}) {
    unsigned char in[3] = {12, 34, 56}, out[3];
    shade_rgb(out, unit.ctx(), normal, in);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 34);
    EXPECT_EQ(out[2], 56);
  }
}

TEST(ShadedColor, TheFactorStaysWithinZeroAndOne) {
  ConfiguredContext unit;
  unit.config.use_3d_graphs = 1;
  const struct {
    const char* label;
    double light[3];
    FaceNormal normal;
    double factor;
  } cases[] = {
      {"exactly 0.9 is used as it stands", {0, 0, 0.9}, TOP_FACE, 0.9},
      {"0.89 is lifted by a tenth", {0, 0, 0.89}, TOP_FACE, 0.99},
      {"the zero light's stand-in lights the left side", {-1, 0, 0}, LEFT_FACE, 1},
      {"and a top face at a tenth", {-1, 0, 0}, TOP_FACE, 0.1},
      {"a light longer than one", {0, 0, 5}, TOP_FACE, 1},
      {"a light turned fully away", {0, 0, -5}, TOP_FACE, 0.1},
      {"a light that is not a number", {NAN, 0, 0}, LEFT_FACE, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    set_light(unit.config, c.light[0], c.light[1], c.light[2]);
    double factor = light_factor(unit.ctx(), c.normal);
    EXPECT_NEAR(factor, c.factor, 1e-12);
    // Comparisons with NaN are false, so a NaN factor would fail here as well.
    EXPECT_GE(factor, 0);
    EXPECT_LE(factor, 1);
    unsigned char white[3] = {255, 255, 255}, out[3];
    shade_rgb(out, unit.ctx(), c.normal, white);
    // The product is cut, not rounded: 0.99 gives 252.45 and so 252.
    EXPECT_EQ(out[0], (unsigned char)(c.factor * 255));
  }
}

TEST(ShadedColor, AFullPaletteGivesTheNearestColourNotMinusOne) {
  ConfiguredContext unit;
  unit.config.use_3d_graphs = 0;
  gdImagePtr image = gdImageCreate(4, 4);
  // A gd palette holds 256 colours, so these greys leave no free slot and a further allocation
  // returns -1. The red below matches none of them exactly.
  for (int i = 0; i < 256; i++) gdImageColorAllocate(image, i, i, i);
  unsigned char red[3] = {250, 0, 0};
  int index = allocate_shaded_color(unit.ctx(), TOP_FACE, image, red);
  EXPECT_GE(index, 0);
  EXPECT_LT(index, 256);
  gdImageDestroy(image);
}

}  // namespace
