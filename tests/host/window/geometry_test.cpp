// Where the picture goes in a window of any size, for each shape and filter.
#include "host/window/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using host::window::Aspect;
using host::window::Filter;
using host::window::PictureRect;
using host::window::Rect;

// Each whole scale is 400 rows high, and the 4:3 width is rounded to whole dots: 533, 1067, 1600.
// Both sides must fit, so 1066x800 falls back to 533x400 for want of one column. An odd margin is
// rounded down: 1280 - 1067 leaves 213, so x is 106.
TEST(WindowGeometry, SharpTakesTheLargestWholeVerticalScaleAndCentresIt) {
  struct Case {
    int width, height;
    Aspect aspect;
    Rect want;
  } cases[] = {
      {1067, 800, Aspect::kFourThree, {0, 0, 1067, 800}},       // the default at scale 2
      {1600, 1200, Aspect::kFourThree, {0, 0, 1600, 1200}},     // scale 3: 1600 exactly
      {1280, 1024, Aspect::kFourThree, {106, 112, 1067, 800}},  // fullscreen on 5:4
      {1920, 1080, Aspect::kFourThree, {426, 140, 1067, 800}},  // 16:9, scale 2
      {1066, 800, Aspect::kFourThree, {266, 200, 533, 400}},    // one pixel short of scale 2
      {900, 700, Aspect::kFourThree, {183, 150, 533, 400}},
      {1440, 800, Aspect::kSquare, {0, 0, 1440, 800}},
      {1439, 900, Aspect::kSquare, {359, 250, 720, 400}},
      {720, 400, Aspect::kSquare, {0, 0, 720, 400}},
      {1000, 300, Aspect::kFourThree, {300, 0, 400, 300}},  // under 400 rows: the largest fit
      {300, 1000, Aspect::kFourThree, {0, 387, 300, 225}},
      {500, 500, Aspect::kSquare, {0, 111, 500, 278}},
      {1000, 700, Aspect::kStretch, {0, 0, 1000, 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PictureRect(c.width, c.height, c.aspect, Filter::kSharp), c.want)
        << c.width << "x" << c.height;
  }
}

// Here the height need not be a multiple of 400. In the 1000x1000 square case, 556 rows would need
// 1000.8 columns, which rounds to 1001 and does not fit, so the answer is 555 rows and 999
// columns.
TEST(WindowGeometry, SmoothFillsTheLargestPictureOfItsShape) {
  struct Case {
    int width, height;
    Aspect aspect;
    Rect want;
  } cases[] = {
      {1280, 1024, Aspect::kFourThree, {0, 32, 1280, 960}},
      {1920, 1080, Aspect::kFourThree, {240, 0, 1440, 1080}},
      {900, 700, Aspect::kFourThree, {0, 12, 900, 675}},
      {1000, 1000, Aspect::kSquare, {0, 222, 999, 555}},
      {1000, 700, Aspect::kStretch, {0, 0, 1000, 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PictureRect(c.width, c.height, c.aspect, Filter::kSmooth), c.want)
        << c.width << "x" << c.height;
  }
}

// Any window: the picture fits, is centred, and keeps its shape within half a percent.
TEST(WindowGeometry, EveryRectFitsAndKeepsItsShape) {
  for (Filter filter : {Filter::kSharp, Filter::kSmooth}) {
    // Stretch is left out because it has no shape of its own to keep: it takes the window's.
    for (Aspect aspect : {Aspect::kFourThree, Aspect::kSquare}) {
      const double shape = aspect == Aspect::kFourThree ? 4.0 / 3.0 : 1.8;
      // The odd steps bring both even and odd sizes, so margins that do not halve evenly are
      // covered too.
      for (int w = 120; w <= 3000; w += 37) {
        for (int h = 90; h <= 2200; h += 29) {
          const Rect r = PictureRect(w, h, aspect, filter);
          ASSERT_LE(r.x + r.w, w);
          ASSERT_LE(r.y + r.h, h);
          ASSERT_GE(r.x, 0);
          ASSERT_GE(r.y, 0);
          // This is the left margin minus the right one. It may be one dot off zero when the spare
          // width is odd: 2 * 106 + 1067 - 1280 is -1.
          ASSERT_LE(std::abs(2 * r.x + r.w - w), 1) << w << "x" << h;
          ASSERT_LE(std::abs(2 * r.y + r.h - h), 1) << w << "x" << h;
          // Whole dots cannot hold the ratio exactly: 533x400 is already about 0.06 percent
          // narrow, and small pictures stray further.
          ASSERT_NEAR(double(r.w) / r.h / shape, 1.0, 0.005) << w << "x" << h;
          // Sharp at 400 rows or more: a whole vertical scale.
          if (filter == Filter::kSharp && h >= 400 &&
              w >= (aspect == Aspect::kSquare ? 720 : 533)) {
            ASSERT_EQ(r.h % 400, 0) << w << "x" << h;
          }
        }
      }
    }
  }
}

// The size given is that of a screen. Scale 1 is the floor even where it does not fit: 640x380
// still gets 533x400. Stretch starts at the 4:3 size.
TEST(WindowGeometry, DefaultSizeIsTheLargestWholeScaleThatFits) {
  struct Case {
    int width, height;
    Aspect aspect;
    int want_w, want_h;
  } cases[] = {
      {1280, 1024, Aspect::kFourThree, 1067, 800},  {1920, 1080, Aspect::kFourThree, 1067, 800},
      {2560, 1440, Aspect::kFourThree, 1600, 1200}, {3840, 2160, Aspect::kFourThree, 2667, 2000},
      {1280, 1024, Aspect::kSquare, 720, 400},      {1920, 1080, Aspect::kSquare, 1440, 800},
      {800, 600, Aspect::kFourThree, 533, 400},     {640, 380, Aspect::kFourThree, 533, 400},
      {1920, 1080, Aspect::kStretch, 1067, 800},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    host::window::DefaultSize(c.width, c.height, c.aspect, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.want_h) << c.width << "x" << c.height;
  }
}

}  // namespace
