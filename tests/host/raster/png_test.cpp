// Scaling the picture and writing it as PNG: the area rule at whole and broken scales,
// the pHYs chunk of each kind of screenshot, the same bytes for the same dots, and a
// file that cannot be written.
#include "host/raster/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/raster/raster.h"
#include "png_file.h"
#include "tests/support/files.h"

namespace {

using raster::kHeight;
using raster::kWidth;

std::vector<uint8_t> Picture(uint8_t (*dot)(int x, int y, int c)) {
  std::vector<uint8_t> rgb(raster::kBytes);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) rgb[(size_t(y) * kWidth + x) * 3 + c] = dot(x, y, c);
  return rgb;
}

// Dots that differ from each of their neighbours, in each channel.
uint8_t Busy(int x, int y, int c) {
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 101 + (x * y) % 5);
}

uint8_t Of(const std::vector<uint8_t>& rgb, int width, int x, int y, int c) {
  return rgb[(size_t(y) * width + x) * 3 + c];
}

TEST(ScaleTest, WholeMultiplesRepeatEveryDot) {
  const std::vector<uint8_t> in = Picture(Busy);
  struct Case {
    int kx, ky;
  } cases[] = {{1, 1}, {2, 2}, {1, 3}, {3, 3}, {2, 1}};
  for (const Case& c : cases) {
    const int w = kWidth * c.kx, h = kHeight * c.ky;
    std::vector<uint8_t> out(size_t(w) * h * 3);
    raster::Scale(in.data(), w, h, out.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(Of(out, w, x, y, ch), Of(in, kWidth, x / c.kx, y / c.ky, ch))
              << c.kx << "x" << c.ky << " at " << x << "," << y;
  }
}

TEST(ScaleTest, BrokenScalesWeighTheDotsByTheAreaTheyCover) {
  // One white column (x = 1) on black. At 1600 dots across, output dot i covers
  // [0.45 i, 0.45 (i + 1)) of the picture: dot 2 takes 0.35 of it (255 x 0.35 / 0.45 =
  // 198.3), dot 3 lies inside it, dot 4 takes 0.2 (113.3); at 360 across, dot 0 is the
  // mean of columns 0 and 1.
  const std::vector<uint8_t> in =
      Picture([](int x, int, int) -> uint8_t { return x == 1 ? 255 : 0; });
  struct Case {
    int width;
    std::vector<int> columns;  // the first output columns
  } cases[] = {
      {1600, {0, 0, 198, 255, 113, 0, 0}},
      {1440, {0, 0, 255, 255, 0, 0}},
      {360, {128, 0, 0}},
      {1067, {0, 132, 246, 0}},  // dots of 0.675: 0.35 and 0.65 of theirs are white
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(size_t(c.width) * 1200 * 3);
    raster::Scale(in.data(), c.width, 1200, out.data());
    for (size_t x = 0; x < c.columns.size(); ++x)
      for (int y : {0, 1, 2, 600, 1199})
        EXPECT_EQ(Of(out, c.width, int(x), y, 0), c.columns[x])
            << c.width << " across, column " << x << " row " << y;
  }
}

TEST(ScaleTest, RowsOfABrokenHeightMixNeighbours) {
  // Row 1 white: at 600 rows, output row 1 covers [0.667, 1.333) of the picture, half of
  // it row 1, and row 2 [1.333, 2), all of it row 1; at 200 rows, output row 0 is the
  // mean of rows 0 and 1.
  const std::vector<uint8_t> in =
      Picture([](int, int y, int) -> uint8_t { return y == 1 ? 255 : 0; });
  struct Case {
    int height;
    std::vector<int> rows;
  } cases[] = {{600, {0, 128, 255, 0}}, {200, {128, 0}}, {1200, {0, 0, 0, 255, 255, 255, 0}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out(size_t(kWidth) * c.height * 3);
    raster::Scale(in.data(), kWidth, c.height, out.data());
    for (size_t y = 0; y < c.rows.size(); ++y)
      EXPECT_EQ(Of(out, kWidth, 100, int(y), 1), c.rows[y]) << c.height << " rows, row " << y;
  }
}

// Scale in strips (the video's tall pictures) is Scale at once, row for row.
TEST(ScaleTest, StripsDownAreTheWholeScale) {
  const std::vector<uint8_t> in = Picture(Busy);
  for (int height : {600, 1080, 1201}) {
    const int width = 977;
    std::vector<uint8_t> whole(size_t(width) * height * 3), across(size_t(width) * kHeight * 3);
    raster::Scale(in.data(), width, height, whole.data());
    raster::ScaleAcross(in.data(), width, 0, kHeight, across.data());
    std::vector<uint8_t> strips(whole.size());
    for (int first = 0; first < height; first += 37)
      raster::ScaleDown(across.data(), width, height, first, std::min(37, height - first),
                        strips.data() + size_t(first) * width * 3);
    EXPECT_TRUE(strips == whole) << height;
  }
}

// Colour numbers scaled take the dot under each output dot's centre: whole multiples
// repeat every dot evenly, broken ones repeat each a whole number of times (one more or
// one less), never mixing two.
TEST(ScaleTest, IndicesTakeTheDotUnderTheCentre) {
  std::vector<uint8_t> in(raster::kDots);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<uint8_t>((i % kWidth + i / kWidth) % 16);
  struct Case {
    int width, height;
  } cases[] = {{1440, 1200}, {1440, 1080}, {1066, 800}, {533, 400}};
  for (const Case& c : cases) {
    const int stride = c.width + 3;
    std::vector<uint8_t> out(size_t(stride) * c.height, 0xFF);
    raster::ScaleIndices(in.data(), c.width, c.height, 0, c.height, out.data(), stride);
    std::vector<int> across(kWidth, 0), down(kHeight, 0);
    for (int y = 0; y < c.height; ++y) {
      const int sy = int((2 * int64_t(y) + 1) * kHeight / (2 * int64_t(c.height)));
      if (y < 1) {
        for (int x = 0; x < c.width; ++x) {
          const int sx = int((2 * int64_t(x) + 1) * kWidth / (2 * int64_t(c.width)));
          ++across[sx];
        }
      }
      ++down[sy];
      for (int x = 0; x < c.width; x += 7) {
        const int sx = int((2 * int64_t(x) + 1) * kWidth / (2 * int64_t(c.width)));
        ASSERT_EQ(out[size_t(y) * stride + x], in[size_t(sy) * kWidth + sx])
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
      EXPECT_EQ(out[size_t(y) * stride + c.width], 0xFF) << "past the row's end";
    }
    // Each dot column and row is repeated floor or ceil of the scale times.
    for (const std::vector<int>* counts : {&across, &down}) {
      const double scale =
          counts == &across ? double(c.width) / kWidth : double(c.height) / kHeight;
      for (int n : *counts) {
        EXPECT_GE(n, int(scale)) << c.width << "x" << c.height;
        EXPECT_LE(n, int(scale) + 1) << c.width << "x" << c.height;
      }
    }
  }
}

std::string Path(const std::string& name) {
  return std::string(TEST_WORK_DIR) + "/" + name;
}

TEST(PngTest, ScreenshotsCarryTheirDotShape) {
  const std::vector<uint8_t> in = Picture(Busy);
  struct Case {
    bool upscaled;
    int width, height;
    uint32_t x, y;
  } cases[] = {{false, 720, 400, 27, 20}, {true, 1600, 1200, 1, 1}};
  for (const Case& c : cases) {
    const std::string path = Path(c.upscaled ? "up.png" : "raw.png");
    std::string error;
    ASSERT_TRUE(raster::WriteScreenshot(path, in.data(), c.upscaled, &error)) << error;
    const testpng::Image image = testpng::Read(path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_TRUE(image.has_phys);
    EXPECT_EQ(image.per_unit_x, c.x);
    EXPECT_EQ(image.per_unit_y, c.y);
    EXPECT_EQ(image.unit, PNG_RESOLUTION_UNKNOWN);
    std::vector<uint8_t> want(size_t(c.width) * c.height * 3);
    raster::Scale(in.data(), c.width, c.height, want.data());
    EXPECT_TRUE(image.rgb == want) << "the dots differ";
  }
}

TEST(PngTest, SameDotsSameBytes) {
  const std::vector<uint8_t> in = Picture(Busy);
  std::string error;
  ASSERT_TRUE(raster::WriteScreenshot(Path("once.png"), in.data(), false, &error)) << error;
  ASSERT_TRUE(raster::WriteScreenshot(Path("twice.png"), in.data(), false, &error)) << error;
  EXPECT_EQ(testfiles::ReadBytes(Path("once.png")), testfiles::ReadBytes(Path("twice.png")));
}

TEST(PngTest, UnwritableFileIsOneLineAndNoFile) {
  const std::vector<uint8_t> in = Picture(Busy);
  std::string error;
  const std::string path = Path("no-such-dir/shot.png");
  EXPECT_FALSE(raster::WriteScreenshot(path, in.data(), false, &error));
  EXPECT_EQ(error.find(path + ": cannot be created"), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace
