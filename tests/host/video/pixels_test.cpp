// The encoders' pixel formats made from the raster's dots, against the formulas they
// stand for, computed here in floating point.
#include "host/video/pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/raster/raster.h"

namespace {

constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1 - kKr - kKb;

// How far a value may be from the exact one: half a level for the rounding, and what the
// 16-bit fixed point's weights can add (each within 2^-17 of its exact value, green's
// chroma weights within 2^-16, over inputs up to 255: under 0.008).
constexpr double kSlack = 0.5 + 0.008;

struct Exact {
  double y, cb, cr;
};

// Limited-range BT.709 of an RGB colour (each 0-255, not necessarily whole).
Exact Bt709(double r, double g, double b) {
  const double luma = kKr * r + kKg * g + kKb * b;
  return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (255 * 2 * (1 - kKb)),
          128 + 224 * (r - luma) / (255 * 2 * (1 - kKr))};
}

struct Planes {
  int width, height, y_stride, c_stride;
  std::vector<uint8_t> y, cb, cr;

  Planes(int w, int h, int padding)
      : width(w),
        height(h),
        y_stride(w + padding),
        c_stride(w / 2 + padding),
        y(static_cast<size_t>(y_stride) * h, 0xEE),
        cb(static_cast<size_t>(c_stride) * h / 2, 0xEE),
        cr(static_cast<size_t>(c_stride) * h / 2, 0xEE) {}

  void Convert(const std::vector<uint8_t>& rgb) {
    host::video::RgbToYuv420(rgb.data(), width, height, y.data(), y_stride, cb.data(), c_stride,
                             cr.data(), c_stride);
  }
};

// Every value within `slack` of the exact one, and the padding past each row untouched.
void ExpectConverted(const std::vector<uint8_t>& rgb, const Planes& p, double slack,
                     const std::string& what) {
  double worst = 0;
  int untouched = 0, padding = 0;
  for (int row = 0; row < p.height; ++row) {
    for (int x = 0; x < p.y_stride; ++x) {
      const uint8_t got = p.y[static_cast<size_t>(row) * p.y_stride + x];
      if (x >= p.width) {
        ++padding;
        untouched += got == 0xEE;
        continue;
      }
      const uint8_t* d = &rgb[(static_cast<size_t>(row) * p.width + x) * 3];
      worst = std::max(worst, std::abs(got - Bt709(d[0], d[1], d[2]).y));
    }
  }
  for (int row = 0; row < p.height / 2; ++row) {
    for (int x = 0; x < p.c_stride; ++x) {
      const size_t at = static_cast<size_t>(row) * p.c_stride + x;
      if (x >= p.width / 2) {
        padding += 2;
        untouched += (p.cb[at] == 0xEE) + (p.cr[at] == 0xEE);
        continue;
      }
      double mean[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* d = &rgb[(static_cast<size_t>(2 * row + dy) * p.width + 2 * x + dx) * 3];
          for (int c = 0; c < 3; ++c) mean[c] += d[c] / 4.0;
        }
      }
      const Exact e = Bt709(mean[0], mean[1], mean[2]);
      worst = std::max({worst, std::abs(p.cb[at] - e.cb), std::abs(p.cr[at] - e.cr)});
    }
  }
  EXPECT_LE(worst, slack) << what;
  EXPECT_EQ(untouched, padding) << what << ": written past a row";
}

// Every colour the DAC can make, each as a 2x2 block of its own, one after another (blocks
// of one colour, a new colour each time).
TEST(VideoPixels, EveryDacColourConvertsWithinRounding) {
  constexpr int kLevels = 64;
  const int width = 2 * kLevels, height = 2 * kLevels * kLevels;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int r = 0; r < kLevels; ++r) {
    for (int g = 0; g < kLevels; ++g) {
      for (int b = 0; b < kLevels; ++b) {
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const size_t row = static_cast<size_t>(2 * (r * kLevels + g) + dy);
            uint8_t* d = &rgb[(row * width + 2 * b + dx) * 3];
            d[0] = host::raster::DacLevel(static_cast<uint8_t>(r));
            d[1] = host::raster::DacLevel(static_cast<uint8_t>(g));
            d[2] = host::raster::DacLevel(static_cast<uint8_t>(b));
          }
        }
      }
    }
  }
  Planes p(width, height, 0);
  p.Convert(rgb);
  ExpectConverted(rgb, p, kSlack, "the DAC's colours");
  // The ends of the ranges.
  EXPECT_EQ(p.y[0], 16);
  EXPECT_EQ(p.y[p.y.size() - 1], 235);
  EXPECT_EQ(p.cb[0], 128);
  EXPECT_EQ(p.cr[p.cr.size() - 1], 128);
}

// Pictures of every kind a converter can take a short cut on or trip over: dots all
// different, flat colours, rows repeating the two above them (and rows that repeat only
// one), a text-like pattern of 9-dot cells whose edges fall inside 2x2 blocks, and rows
// with padding after them. Mixed blocks take the chroma of their mean colour.
TEST(VideoPixels, PicturesOfEveryKindConvertWithinRounding) {
  std::mt19937 random(1988);
  struct Case {
    const char* what;
    int width, height, padding;
    uint8_t (*dot)(std::mt19937&, int x, int y, int c);
  };
  const Case kCases[] = {
      {"noise", 64, 32, 0,
       [](std::mt19937& r, int, int, int) { return static_cast<uint8_t>(r()); }},
      {"noise, padded rows", 30, 10, 7,
       [](std::mt19937& r, int, int, int) { return static_cast<uint8_t>(r()); }},
      {"flat", 720, 400, 0,
       [](std::mt19937&, int, int, int c) { return static_cast<uint8_t>(40 * c + 3); }},
      {"stripes every third row", 720, 40, 16,
       [](std::mt19937&, int, int y, int c) {
         return static_cast<uint8_t>(y % 3 == 0 ? 250 - c : 10 + c);
       }},
      {"cells of 9 dots", 720, 64, 0,
       [](std::mt19937&, int x, int y, int c) {
         const bool fg = (x % 9 < 8) && ((x / 9 + y / 16) % 3 == 0) && (y % 16 > 3) && (x % 9 > 1);
         return static_cast<uint8_t>(fg ? 170 + c * 20 : 85 * (c == 2));
       }},
      {"a change under repeated rows", 40, 12, 2,
       [](std::mt19937&, int x, int y, int c) {
         return static_cast<uint8_t>(y == 9 && x == 17 ? 255 : 60 + 50 * c);
       }},
  };
  for (const Case& k : kCases) {
    std::vector<uint8_t> rgb(static_cast<size_t>(k.width) * k.height * 3);
    for (int y = 0; y < k.height; ++y) {
      for (int x = 0; x < k.width; ++x) {
        for (int c = 0; c < 3; ++c)
          rgb[(static_cast<size_t>(y) * k.width + x) * 3 + c] = k.dot(random, x, y, c);
      }
    }
    Planes p(k.width, k.height, k.padding);
    p.Convert(rgb);
    ExpectConverted(rgb, p, kSlack, k.what);
  }
}

TEST(VideoPixels, Bgr0ReordersEachDotAndLeavesThePaddingAlone) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2x2
  std::vector<uint8_t> out(2 * 12, 0xEE);                                    // 12 bytes a row
  host::video::RgbToBgr0(rgb.data(), 2, 2, out.data(), 12);
  const std::vector<uint8_t> want = {3, 2, 1, 0, 6,  5,  4,  0, 0xEE, 0xEE, 0xEE, 0xEE,
                                     9, 8, 7, 0, 12, 11, 10, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(out, want);
}

}  // namespace
