#include "raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace raster {

extern const Font kDefaultFont;  // made by the build (fontgen) from the console font

const Font& DefaultFont() {
  return kDefaultFont;
}

namespace {

constexpr uint64_t kCursorPeriod = 16;  // frames; the first half shows the cursor

struct Rgb {
  uint8_t r, g, b;
};

inline void Put(uint8_t* dot, Rgb c) {
  dot[0] = c.r;
  dot[1] = c.g;
  dot[2] = c.b;
}

}  // namespace

namespace {

// Whether the cursor is drawn at all in this picture.
bool CursorOn(const Picture& p) {
  return p.cursor_visible && p.frame % kCursorPeriod < kCursorPeriod / 2 && p.cursor_x >= 0 &&
         p.cursor_x < kColumns && p.cursor_y >= 0 && p.cursor_y < kRows &&
         p.cursor_start <= p.cursor_end && p.cursor_start < kCellHeight;
}

}  // namespace

bool SameDots(const Picture& a, const Picture& b) {
  if (std::memcmp(a.text, b.text, kColumns * kRows * 2) != 0 || std::memcmp(a.dac, b.dac, 48) != 0)
    return false;
  const bool cursor = CursorOn(a);
  if (cursor != CursorOn(b)) return false;
  if (cursor &&
      (a.cursor_x != b.cursor_x || a.cursor_y != b.cursor_y || a.cursor_start != b.cursor_start ||
       std::min(a.cursor_end, kCellHeight - 1) != std::min(b.cursor_end, kCellHeight - 1)))
    return false;
  if (a.blink_enabled != b.blink_enabled) return false;
  if (a.blink_enabled && a.blink_on != b.blink_on) {
    for (int i = 0; i < kColumns * kRows; ++i) {
      if ((a.text[i * 2 + 1] & 0x80) != 0) return false;
    }
  }
  return true;
}

namespace {

// The attribute colours a cell draws with: the background from bits 4-6 (4-7 when bit 7
// means intensity instead of blink), the foreground from bits 0-3, or the background
// while the blink phase hides a blinking foreground.
inline void CellInks(const Picture& p, uint8_t attr, int* fg, int* bg) {
  *bg = (attr >> 4) & (p.blink_enabled ? 7 : 15);
  *fg = p.blink_enabled && (attr & 0x80) != 0 && !p.blink_on ? *bg : attr & 15;
}

}  // namespace

void Draw(const Picture& p, const Font& font, uint8_t* rgb) {
  Rgb colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = {DacLevel(p.dac[i * 3]), DacLevel(p.dac[i * 3 + 1]), DacLevel(p.dac[i * 3 + 2])};
  }
  const bool cursor_on = CursorOn(p);

  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const uint8_t code = p.text[(row * kColumns + col) * 2];
      const uint8_t attr = p.text[(row * kColumns + col) * 2 + 1];
      int fg_ink, bg_ink;
      CellInks(p, attr, &fg_ink, &bg_ink);
      const Rgb bg = colours[bg_ink];
      const Rgb fg = colours[fg_ink];
      // Background and foreground by the glyph's bit, as 4 bytes: each of the first 8
      // dots is stored as one word whose 4th byte the next dot overwrites.
      const uint8_t pair[2][4] = {{bg.r, bg.g, bg.b, 0}, {fg.r, fg.g, fg.b, 0}};
      const bool line_graphics = code >= 0xC0 && code <= 0xDF;
      const bool has_cursor = cursor_on && col == p.cursor_x && row == p.cursor_y;
      uint8_t* cell =
          rgb + (static_cast<size_t>(row) * kCellHeight * kWidth + col * kCellWidth) * 3;
      for (int line = 0; line < kCellHeight; ++line) {
        uint8_t* dot = cell + static_cast<size_t>(line) * kWidth * 3;
        if (has_cursor && line >= p.cursor_start && line <= p.cursor_end) {
          const Rgb cursor = colours[attr & 15];
          for (int x = 0; x < kCellWidth; ++x) Put(dot + x * 3, cursor);
          continue;
        }
        const unsigned bits = font.rows[code][line];
        for (int x = 0; x < 8; ++x) std::memcpy(dot + x * 3, pair[(bits >> (7 - x)) & 1], 4);
        std::memcpy(dot + 8 * 3, pair[line_graphics ? bits & 1 : 0], 3);
      }
    }
  }
}

void DrawIndices(const Picture& p, const Font& font, uint8_t* indices, uint8_t* palette) {
  for (int i = 0; i < kPaletteBytes; ++i) palette[i] = DacLevel(p.dac[i]);
  const bool cursor_on = CursorOn(p);
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const uint8_t code = p.text[(row * kColumns + col) * 2];
      const uint8_t attr = p.text[(row * kColumns + col) * 2 + 1];
      int fg, bg;
      CellInks(p, attr, &fg, &bg);
      const uint8_t ink[2] = {static_cast<uint8_t>(bg), static_cast<uint8_t>(fg)};
      const bool line_graphics = code >= 0xC0 && code <= 0xDF;
      const bool has_cursor = cursor_on && col == p.cursor_x && row == p.cursor_y;
      uint8_t* cell = indices + static_cast<size_t>(row) * kCellHeight * kWidth + col * kCellWidth;
      for (int line = 0; line < kCellHeight; ++line) {
        uint8_t* dot = cell + static_cast<size_t>(line) * kWidth;
        if (has_cursor && line >= p.cursor_start && line <= p.cursor_end) {
          std::memset(dot, attr & 15, kCellWidth);
          continue;
        }
        const unsigned bits = font.rows[code][line];
        for (int x = 0; x < 8; ++x) dot[x] = ink[(bits >> (7 - x)) & 1];
        dot[8] = ink[line_graphics ? bits & 1 : 0];
      }
    }
  }
}

namespace {

// How one line of `in` dots becomes `out` dots: output dot i spans [i * in, (i + 1) * in)
// and input dot j spans [j * out, (j + 1) * out) (in units of 1 / (in * out) of the
// line), so output dot i takes input dots first[i] .. first[i] + count[i] - 1 with the
// lengths they share as weights, `in` in all.
struct Taps {
  std::vector<int> first, count;
  std::vector<uint32_t> weights;  // count[i] for each i in turn
};

Taps MakeTaps(int in, int out) {
  Taps t;
  t.first.resize(static_cast<size_t>(out));
  t.count.resize(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    const int64_t begin = int64_t{i} * in, end = begin + in;
    t.first[i] = static_cast<int>(begin / out);
    for (int j = t.first[i]; j < in && int64_t{j} * out < end; ++j) {
      const int64_t lo = std::max(begin, int64_t{j} * out);
      const int64_t hi = std::min(end, int64_t{j + 1} * out);
      t.weights.push_back(static_cast<uint32_t>(hi - lo));
      ++t.count[i];
    }
  }
  return t;
}

// floor(x / d) for the sums of one dot (x < 256 d) of a line of d < 4096 dots, as a
// multiplication: m = floor(2^32 / d) + 1 errs by x (m d - 2^32) / 2^32 < 1/d, too little
// to reach the next whole number.
struct Divider {
  explicit Divider(uint32_t d) : m((uint64_t{1} << 32) / d + 1) {}
  uint32_t operator()(uint32_t x) const { return static_cast<uint32_t>((x * m) >> 32); }
  uint64_t m;
};

// Rows first .. first + rows - 1 of `in` RGB dots each become rows of `out` dots. A row
// the same as the one above it gives the same row.
void ResampleAcross(const uint8_t* src, int in, int out, int first, int rows, uint8_t* dst) {
  const Taps t = MakeTaps(in, out);
  const Divider divide(static_cast<uint32_t>(in));
  const uint32_t half = static_cast<uint32_t>(in) / 2;
  const size_t in_bytes = static_cast<size_t>(in) * 3, out_bytes = static_cast<size_t>(out) * 3;
  for (int y = first; y < first + rows; ++y) {
    const uint8_t* s = src + y * in_bytes;
    uint8_t* d = dst + (y - first) * out_bytes;
    if (y > first && std::memcmp(s, s - in_bytes, in_bytes) == 0) {
      std::memcpy(d, d - out_bytes, out_bytes);
      continue;
    }
    const uint32_t* w = t.weights.data();
    for (int i = 0; i < out; ++i, d += 3) {
      const uint8_t* dot = s + t.first[i] * 3;
      const int count = t.count[i];
      if (count == 1) {  // inside one input dot: that dot
        d[0] = dot[0];
        d[1] = dot[1];
        d[2] = dot[2];
        ++w;
        continue;
      }
      uint32_t r = half, g = half, b = half;
      for (int k = 0; k < count; ++k, dot += 3) {
        r += w[k] * dot[0];
        g += w[k] * dot[1];
        b += w[k] * dot[2];
      }
      w += count;
      d[0] = static_cast<uint8_t>(divide(r));
      d[1] = static_cast<uint8_t>(divide(g));
      d[2] = static_cast<uint8_t>(divide(b));
    }
  }
}

// `in` rows of `row_bytes` bytes become `out` rows; rows first .. first + rows - 1 of them
// into `dst`.
void ResampleDown(const uint8_t* src, int in, int out, size_t row_bytes, int first, int rows,
                  uint8_t* dst) {
  const Taps t = MakeTaps(in, out);
  std::vector<uint32_t> sum(row_bytes);
  const uint32_t* w = t.weights.data();
  for (int i = 0; i < first; ++i) w += t.count[i];
  for (int i = first; i < first + rows; ++i) {
    uint8_t* d = dst + static_cast<size_t>(i - first) * row_bytes;
    const uint8_t* top = src + static_cast<size_t>(t.first[i]) * row_bytes;
    if (t.count[i] == 1) {  // inside one input row: that row
      std::memcpy(d, top, row_bytes);
    } else {
      std::fill(sum.begin(), sum.end(), 0u);
      for (int k = 0; k < t.count[i]; ++k) {
        const uint8_t* r = top + static_cast<size_t>(k) * row_bytes;
        for (size_t b = 0; b < row_bytes; ++b) sum[b] += w[k] * r[b];
      }
      const uint32_t half = static_cast<uint32_t>(in) / 2;
      for (size_t b = 0; b < row_bytes; ++b) d[b] = static_cast<uint8_t>((sum[b] + half) / in);
    }
    w += t.count[i];
  }
}

// The source dot under the centre of each of `out` dots spread over `in`.
std::vector<int> Nearest(int in, int out) {
  std::vector<int> at(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i)
    at[i] = static_cast<int>((int64_t{2} * i + 1) * in / (2 * int64_t{out}));
  return at;
}

}  // namespace

void Scale(const uint8_t* rgb, int width, int height, uint8_t* out) {
  if (width <= 0 || height <= 0) return;
  if (height == kHeight) {
    ResampleAcross(rgb, kWidth, width, 0, kHeight, out);
    return;
  }
  std::vector<uint8_t> rows(static_cast<size_t>(width) * kHeight * 3);
  ResampleAcross(rgb, kWidth, width, 0, kHeight, rows.data());
  ResampleDown(rows.data(), kHeight, height, static_cast<size_t>(width) * 3, 0, height, out);
}

void ScaleAcross(const uint8_t* rgb, int width, int first_row, int rows, uint8_t* out) {
  if (width <= 0 || first_row < 0 || rows <= 0 || first_row + rows > kHeight) return;
  ResampleAcross(rgb, kWidth, width, first_row, rows, out);
}

void ScaleDown(const uint8_t* across, int width, int height, int first_row, int rows,
               uint8_t* out) {
  if (width <= 0 || height <= 0 || first_row < 0 || rows <= 0 || first_row + rows > height) return;
  ResampleDown(across, kHeight, height, static_cast<size_t>(width) * 3, first_row, rows, out);
}

void ScaleIndices(const uint8_t* indices, int width, int height, int first_row, int rows,
                  uint8_t* out, int stride) {
  if (width <= 0 || height <= 0 || first_row < 0 || rows <= 0 || first_row + rows > height) return;
  const std::vector<int> across = Nearest(kWidth, width), down = Nearest(kHeight, height);
  for (int y = first_row; y < first_row + rows; ++y) {
    uint8_t* d = out + static_cast<size_t>(y - first_row) * stride;
    if (y > first_row && down[y] == down[y - 1]) {  // the same dot row as the one above
      std::memcpy(d, d - stride, static_cast<size_t>(width));
      continue;
    }
    const uint8_t* s = indices + static_cast<size_t>(down[y]) * kWidth;
    for (int x = 0; x < width; ++x) d[x] = s[across[x]];
  }
}

}  // namespace raster
