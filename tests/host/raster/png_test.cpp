// Scaling the picture and writing it as PNG: the area rule at whole and broken scales,
// the pHYs chunk of each kind of screenshot, the same bytes for the same dots, and a
// file that cannot be written, and a failed write that destroys nothing it did not make.
#include "host/raster/png.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// What is at a path, for the checks after a write: "link to X", "file: BYTES", "none".
std::string WhatIs(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  const std::vector<uint8_t> b = testfiles::ReadBytes(path);
  if (b.size() > 8 && std::string(b.begin() + 1, b.begin() + 4) == "PNG") return "file: a PNG";
  return "file: " + std::string(b.begin(), b.end());
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// A write that fails removes only what it made: a file it created, or its new file beside
// an existing one. An existing file, a link and a device are left as they were, and the
// message says so. A write that succeeds puts the picture in the file a link names, with
// the file's permissions. The writes fail through a file-size limit of 512 bytes (the
// picture is far larger) or a full device.
TEST(PngTest, AFailedWriteDestroysNothingItDidNotMake) {
  const std::vector<uint8_t> in = Picture(Busy);
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> prepare;
    bool size_limit;
    bool ok;
    const char* says;                                        // in the error, when !ok
    std::vector<std::pair<std::string, std::string>> after;  // name in the folder, WhatIs
  };
  auto file = [](const std::string& path, const char* text) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0640);
  };
  auto linked = [&](const std::string& d) {
    file(d + "/real.png", "old");
    ::symlink("real.png", (d + "/shot.png").c_str());
  };
  const Case kCases[] = {
      {"new file, write fails", [](const std::string&) {}, true, false, "cannot be written", {}},
      {"existing file, write fails",
       [&](const std::string& d) { file(d + "/shot.png", "old"); },
       true,
       false,
       "the file that was there is left as it was",
       {{"shot.png", "file: old"}}},
      {"link to an existing file, write fails",
       linked,
       true,
       false,
       "left as it was",
       {{"real.png", "file: old"}, {"shot.png", "link to real.png"}}},
      {"link to a full device",
       [](const std::string& d) { ::symlink("/dev/full", (d + "/shot.png").c_str()); },
       false,
       false,
       "No space left on device); it is not a regular file: left in place",
       {{"shot.png", "link to /dev/full"}}},
      {"link to nothing",
       [](const std::string& d) { ::symlink("gone.png", (d + "/shot.png").c_str()); },
       false,
       false,
       "cannot be created",
       {{"shot.png", "link to gone.png"}}},
      {"existing file, write succeeds",
       [&](const std::string& d) { file(d + "/shot.png", "old"); },
       false,
       true,
       "",
       {{"shot.png", "file: a PNG"}}},
      {"link to an existing file, write succeeds",
       linked,
       false,
       true,
       "",
       {{"real.png", "file: a PNG"}, {"shot.png", "link to real.png"}}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Path("destroys-nothing-" + std::to_string(n++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    c.prepare(dir);
    // The write runs in a child, which alone has the size limit.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      if (c.size_limit) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::string error;
      const bool ok = raster::WriteScreenshot(dir + "/shot.png", in.data(), false, &error);
      (void)!write(fds[1], error.data(), error.size());
      _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, got);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.ok) << error;
    if (!c.ok) {
      EXPECT_EQ(error.find(dir + "/shot.png: "), 0u) << error;
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::set<std::string> want;
    for (const auto& [name, what] : c.after) {
      want.insert(name);
      EXPECT_EQ(WhatIs(dir + "/" + name), what) << name;
    }
    EXPECT_EQ(Names(dir), want) << "no other file is left in the folder";
    struct stat st {};
    if (c.ok && stat((dir + "/shot.png").c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
