#include "pixels.h"

#include <cstddef>
#include <cstring>

#include "host/raster/raster.h"

namespace video {
namespace {

// BT.709: Y' = Kr R + Kg G + Kb B; Cb = (B - Y') / (2 (1 - Kb)); Cr = (R - Y') / (2 (1 - Kr)),
// in limited range Y' 16 + 219 y, Cb and Cr 128 + 224 c, from 8-bit R, G, B (/ 255). In
// 16-bit fixed point; green's chroma weights are set so that each row sums to exactly
// zero, so every grey has Cb = Cr = 128.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1 - kKr - kKb;
constexpr int kShift = 16;
constexpr double kOne = 1 << kShift;

constexpr int Fixed(double v) {
  return static_cast<int>(v < 0 ? v * kOne - 0.5 : v * kOne + 0.5);
}

constexpr double kLuma = 219.0 / 255, kChroma = 224.0 / 255;
constexpr int kYr = Fixed(kLuma * kKr), kYg = Fixed(kLuma * kKg), kYb = Fixed(kLuma * kKb);
constexpr int kCbR = Fixed(-kChroma * kKr / (2 * (1 - kKb)));
constexpr int kCbB = Fixed(kChroma * 0.5);
constexpr int kCbG = -kCbR - kCbB;
constexpr int kCrR = Fixed(kChroma * 0.5);
constexpr int kCrB = Fixed(-kChroma * kKb / (2 * (1 - kKr)));
constexpr int kCrG = -kCrR - kCrB;

// One dot's colour as a number, for comparing dots.
inline uint32_t Dot(const uint8_t* d) {
  return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16;
}

inline uint8_t Luma(const uint8_t* d) {
  return static_cast<uint8_t>(
      16 + ((kYr * d[0] + kYg * d[1] + kYb * d[2] + (1 << (kShift - 1))) >> kShift));
}

// From the sums of four dots' R, G, B: the mean's chroma, rounded (the offset of 128 keeps
// the shifted value positive).
inline uint8_t Chroma(int kr, int kg, int kb, int r, int g, int b) {
  constexpr int kOffset = 128 << (kShift + 2);
  return static_cast<uint8_t>((kr * r + kg * g + kb * b + kOffset + (1 << (kShift + 1))) >>
                              (kShift + 2));
}

}  // namespace

void RgbToBgr0(const uint8_t* rgb, int width, int height, uint8_t* out, int stride) {
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = rgb + static_cast<std::size_t>(row) * width * 3;
    uint8_t* o = out + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x) {
      o[4 * x] = in[3 * x + 2];
      o[4 * x + 1] = in[3 * x + 1];
      o[4 * x + 2] = in[3 * x];
      o[4 * x + 3] = 0;
    }
  }
}

void RgbToYuv420(const uint8_t* rgb, int width, int height, uint8_t* y, int y_stride, uint8_t* cb,
                 int cb_stride, uint8_t* cr, int cr_stride) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  // The pictures are flat colours: a 2x2 block of one colour, the same as the block before,
  // takes that block's values.
  uint32_t last = 0xFFFFFFFF;  // no colour: the top byte of a dot's is always 0
  uint8_t last_y = 0, last_cb = 0, last_cr = 0;
  for (int row = 0; row < height; row += 2) {
    const uint8_t* top = rgb + static_cast<std::size_t>(row) * row_bytes;
    const uint8_t* bottom = top + row_bytes;
    uint8_t* y_top = y + static_cast<std::size_t>(row) * y_stride;
    uint8_t* y_bottom = y_top + y_stride;
    uint8_t* cb_row = cb + static_cast<std::size_t>(row / 2) * cb_stride;
    uint8_t* cr_row = cr + static_cast<std::size_t>(row / 2) * cr_stride;
    // Two rows as the two above them (blank lines, a glyph's straight strokes): their values.
    if (row > 0 && std::memcmp(top, top - 2 * row_bytes, 2 * row_bytes) == 0) {
      std::memcpy(y_top, y_top - 2 * static_cast<std::ptrdiff_t>(y_stride),
                  static_cast<std::size_t>(width));
      std::memcpy(y_bottom, y_bottom - 2 * static_cast<std::ptrdiff_t>(y_stride),
                  static_cast<std::size_t>(width));
      std::memcpy(cb_row, cb_row - cb_stride, static_cast<std::size_t>(width / 2));
      std::memcpy(cr_row, cr_row - cr_stride, static_cast<std::size_t>(width / 2));
      continue;
    }
    for (int x = 0; x < width / 2; ++x) {
      const uint8_t* a = top + 6 * x;
      const uint8_t* b = bottom + 6 * x;
      const uint32_t c = Dot(a);
      if (c == Dot(a + 3) && c == Dot(b) && c == Dot(b + 3)) {
        if (c != last) {
          last = c;
          last_y = Luma(a);
          const int r = 4 * a[0], g = 4 * a[1], bl = 4 * a[2];
          last_cb = Chroma(kCbR, kCbG, kCbB, r, g, bl);
          last_cr = Chroma(kCrR, kCrG, kCrB, r, g, bl);
        }
        y_top[2 * x] = y_top[2 * x + 1] = y_bottom[2 * x] = y_bottom[2 * x + 1] = last_y;
        cb_row[x] = last_cb;
        cr_row[x] = last_cr;
        continue;
      }
      y_top[2 * x] = Luma(a);
      y_top[2 * x + 1] = Luma(a + 3);
      y_bottom[2 * x] = Luma(b);
      y_bottom[2 * x + 1] = Luma(b + 3);
      const int r = a[0] + a[3] + b[0] + b[3];
      const int g = a[1] + a[4] + b[1] + b[4];
      const int bl = a[2] + a[5] + b[2] + b[5];
      cb_row[x] = Chroma(kCbR, kCbG, kCbB, r, g, bl);
      cr_row[x] = Chroma(kCrR, kCrG, kCrB, r, g, bl);
    }
  }
}

namespace {

constexpr int kStripRows = 16;  // even, for 4:2:0

// RGB rows (`width` dots each) into `format`, at rows first .. first + rows - 1 of `out`.
void FromRgb(PixelFormat format, const uint8_t* rgb, int width, int first, int rows,
             const Planes& out) {
  if (format == PixelFormat::Bgr0) {
    RgbToBgr0(rgb, width, rows, out.data[0] + static_cast<std::ptrdiff_t>(first) * out.stride[0],
              out.stride[0]);
    return;
  }
  RgbToYuv420(rgb, width, rows, out.data[0] + static_cast<std::ptrdiff_t>(first) * out.stride[0],
              out.stride[0], out.data[1] + static_cast<std::ptrdiff_t>(first / 2) * out.stride[1],
              out.stride[1], out.data[2] + static_cast<std::ptrdiff_t>(first / 2) * out.stride[2],
              out.stride[2]);
}

}  // namespace

void ConvertPicture(PixelFormat format, const uint8_t* indices, const uint8_t* palette, int width,
                    int height, const Planes& out, ConvertScratch* scratch) {
  const bool dots = width == raster::kWidth && height == raster::kHeight;
  if (format == PixelFormat::Pal8) {
    if (dots) {
      for (int y = 0; y < height; ++y)
        std::memcpy(out.data[0] + static_cast<std::ptrdiff_t>(y) * out.stride[0],
                    indices + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width));
    } else {
      raster::ScaleIndices(indices, width, height, 0, height, out.data[0], out.stride[0]);
    }
    auto* words = reinterpret_cast<uint32_t*>(out.data[1]);
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = palette + 3 * (i & 15);
      words[i] = i < 16 ? 0xFF000000u | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2] : 0;
    }
    return;
  }
  std::vector<uint8_t>& rgb = scratch->rgb;
  rgb.resize(raster::kBytes);
  for (int i = 0; i < raster::kDots; ++i)
    std::memcpy(&rgb[3 * static_cast<std::size_t>(i)], palette + 3 * indices[i], 3);
  if (dots) {
    FromRgb(format, rgb.data(), width, 0, height, out);
    return;
  }
  std::vector<uint8_t>& across = scratch->across;
  across.resize(static_cast<std::size_t>(width) * raster::kHeight * 3);
  raster::ScaleAcross(rgb.data(), width, 0, raster::kHeight, across.data());
  if (height == raster::kHeight) {
    FromRgb(format, across.data(), width, 0, height, out);
    return;
  }
  std::vector<uint8_t>& strip = scratch->strip;
  strip.resize(static_cast<std::size_t>(width) * kStripRows * 3);
  for (int first = 0; first < height; first += kStripRows) {
    const int rows = first + kStripRows <= height ? kStripRows : height - first;
    raster::ScaleDown(across.data(), width, height, first, rows, strip.data());
    FromRgb(format, strip.data(), width, first, rows, out);
  }
}

}  // namespace video
