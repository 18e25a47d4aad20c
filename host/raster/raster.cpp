#include "raster.h"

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

void Draw(const Picture& p, const Font& font, uint8_t* rgb) {
  Rgb colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = {DacLevel(p.dac[i * 3]), DacLevel(p.dac[i * 3 + 1]), DacLevel(p.dac[i * 3 + 2])};
  }
  const bool cursor_on = p.cursor_visible && p.frame % kCursorPeriod < kCursorPeriod / 2 &&
                         p.cursor_x >= 0 && p.cursor_x < kColumns && p.cursor_y >= 0 &&
                         p.cursor_y < kRows && p.cursor_start <= p.cursor_end;

  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const uint8_t code = p.text[(row * kColumns + col) * 2];
      const uint8_t attr = p.text[(row * kColumns + col) * 2 + 1];
      const Rgb bg = colours[(attr >> 4) & 7];
      const Rgb fg = (attr & 0x80) != 0 && !p.blink_on ? bg : colours[attr & 15];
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
        const uint8_t bits = font.rows[code][line];
        for (int x = 0; x < 8; ++x) Put(dot + x * 3, (bits & (0x80 >> x)) != 0 ? fg : bg);
        Put(dot + 8 * 3, line_graphics && (bits & 1) != 0 ? fg : bg);
      }
    }
  }
}

}  // namespace raster
