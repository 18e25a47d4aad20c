// The raster's rules, checked on small tables of cells with a made-up font whose dots are
// known, so each case names the dots it expects; and the built-in font's known shapes.
#include "host/raster/raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using raster::kCellHeight;
using raster::kCellWidth;
using raster::kWidth;

// DAC entry i: a colour of its own, so that a dot's colour names its entry.
struct Scene {
  uint8_t text[4000];
  uint8_t dac[48];
  raster::Font font;
  raster::Picture picture;
  std::vector<uint8_t> rgb = std::vector<uint8_t>(raster::kBytes, 0xEE);

  Scene() {
    for (int i = 0; i < 2000; ++i) {
      text[i * 2] = 0x20;
      text[i * 2 + 1] = 0x07;
    }
    for (int i = 0; i < 16; ++i) {
      dac[i * 3] = static_cast<uint8_t>(i * 4);
      dac[i * 3 + 1] = static_cast<uint8_t>(63 - i * 4);
      dac[i * 3 + 2] = static_cast<uint8_t>(i * 2 + 1);
    }
    std::memset(&font, 0, sizeof font);
    picture = {text, dac, 0, true, 0, 0, 13, 14, false};
  }
  void Put(int col, int row, uint8_t code, uint8_t attr) {
    text[(row * 80 + col) * 2] = code;
    text[(row * 80 + col) * 2 + 1] = attr;
  }
  void Draw() { raster::Draw(picture, font, rgb.data()); }
  // The DAC entry whose colour the dot at (x, y) has; -1 for none.
  int At(int x, int y) const {
    const uint8_t* d = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
    for (int i = 0; i < 16; ++i) {
      if (d[0] == raster::DacLevel(dac[i * 3]) && d[1] == raster::DacLevel(dac[i * 3 + 1]) &&
          d[2] == raster::DacLevel(dac[i * 3 + 2]))
        return i;
    }
    return -1;
  }
  // Entry of the dot at column `dx`, line `line` of cell (col, row).
  int Cell(int col, int row, int dx, int line) const {
    return At(col * kCellWidth + dx, row * kCellHeight + line);
  }
};

TEST(RasterTest, DacLevelRoundsToTheNearest8BitLevel) {
  struct Case {
    uint8_t v, level;
  } cases[] = {{0, 0}, {11, 45}, {42, 170}, {63, 255}, {64 + 11, 45}};
  for (const Case& c : cases) EXPECT_EQ(raster::DacLevel(c.v), c.level) << int{c.v};
}

TEST(RasterTest, DotsTakeTheirDacEntrysLevels) {
  Scene s;
  const uint8_t colour[3] = {11, 42, 63};
  std::memcpy(&s.dac[3 * 3], colour, 3);
  s.Put(0, 0, 0x20, 0x30);  // background 3
  s.Draw();
  EXPECT_EQ(s.rgb[0], 45);
  EXPECT_EQ(s.rgb[1], 170);
  EXPECT_EQ(s.rgb[2], 255);
}

// One dot of one glyph lands on its cell's dot, and nowhere else: the cell grid and the
// bit order (bit 7 = leftmost).
TEST(RasterTest, AGlyphDotLandsInItsCell) {
  struct Case {
    int col, row, line;
    uint8_t bits;
    int dx;
  } cases[] = {{0, 0, 0, 0x80, 0}, {3, 2, 5, 0x80, 0}, {79, 24, 15, 0x01, 7}, {40, 12, 9, 0x10, 3}};
  for (const Case& c : cases) {
    Scene s;
    s.font.rows[int{'x'}][c.line] = c.bits;
    s.Put(c.col, c.row, 'x', 0x1E);
    s.Draw();
    for (int y = 0; y < raster::kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool dot = x == c.col * kCellWidth + c.dx && y == c.row * kCellHeight + c.line;
        const bool in_cell = x / kCellWidth == c.col && y / kCellHeight == c.row;
        const int want = dot ? 14 : in_cell ? 1 : 0;
        ASSERT_EQ(s.At(x, y), want)
            << "dot " << x << "," << y << " for cell " << c.col << "," << c.row;
      }
    }
  }
}

TEST(RasterTest, NinthColumnRepeatsTheEighthOnlyForLineGraphics) {
  struct Case {
    uint8_t code;
    bool repeats;
  } cases[] = {{0xBF, false}, {0xC0, true},  {0xC4, true},
               {0xDF, true},  {0xE0, false}, {0x41, false}};
  for (const Case& c : cases) {
    Scene s;
    s.font.rows[c.code][3] = 0x01;  // the 8th dot only
    s.font.rows[c.code][5] = 0xFF;  // a whole line
    s.font.rows[c.code][7] = 0xFE;  // all but the 8th
    s.Put(10, 4, c.code, 0x1E);     // yellow on blue
    s.Draw();
    const int ninth_when_set = c.repeats ? 14 : 1;
    EXPECT_EQ(s.Cell(10, 4, 7, 3), 14) << std::hex << int{c.code};
    EXPECT_EQ(s.Cell(10, 4, 8, 3), ninth_when_set) << std::hex << int{c.code};
    EXPECT_EQ(s.Cell(10, 4, 8, 5), ninth_when_set) << std::hex << int{c.code};
    EXPECT_EQ(s.Cell(10, 4, 6, 7), 14) << std::hex << int{c.code};
    EXPECT_EQ(s.Cell(10, 4, 8, 7), 1) << std::hex << int{c.code};
    EXPECT_EQ(s.Cell(10, 4, 8, 0), 1) << std::hex << int{c.code};
  }
}

TEST(RasterTest, BlinkBitHidesTheForegroundInTheOffPhase) {
  struct Case {
    uint8_t attr;
    bool blink_on;
    int fg, bg;  // the entries of a glyph's dot and of a blank dot
    bool blink_enabled = true;
  } cases[] = {
      {0x8F, true, 15, 0},
      {0x8F, false, 0, 0},  // blinking white on black
      {0x0F, true, 15, 0},
      {0x0F, false, 15, 0},  // not blinking: the phase does not matter
      {0xCE, true, 14, 4},
      {0xCE, false, 4, 4},  // background from the low 8 colours only
      {0x4E, true, 14, 4},
      {0x4E, false, 14, 4},
      {0xF9, true, 9, 7},
      {0xF9, false, 7, 7},
      // With the blink turned off, bit 7 is the background's intensity and nothing blinks.
      {0x8F, false, 15, 8, false},
      {0xCE, false, 14, 12, false},
      {0x4E, false, 14, 4, false},
  };
  for (const Case& c : cases) {
    Scene s;
    s.font.rows[int{'A'}][2] = 0x80;
    s.Put(5, 5, 'A', c.attr);
    s.picture.blink_on = c.blink_on;
    s.picture.blink_enabled = c.blink_enabled;
    s.Draw();
    EXPECT_EQ(s.Cell(5, 5, 0, 2), c.fg) << std::hex << int{c.attr} << " blink " << c.blink_on;
    EXPECT_EQ(s.Cell(5, 5, 1, 2), c.bg) << std::hex << int{c.attr} << " blink " << c.blink_on;
    EXPECT_EQ(s.Cell(5, 5, 8, 2), c.bg) << std::hex << int{c.attr} << " blink " << c.blink_on;
  }
}

TEST(RasterTest, CursorCoversItsScanLinesInTheForegroundAndBlinks) {
  struct Case {
    uint64_t frame;
    bool visible;
    int start, end;
    int first, last;  // lines drawn as cursor; first > last: none
  } cases[] = {
      {0, true, 13, 14, 13, 14},  {7, true, 13, 14, 13, 14},  // first half of the period: on
      {8, true, 13, 14, 1, 0},    {15, true, 13, 14, 1, 0},   // second half: off
      {16, true, 13, 14, 13, 14}, {24, true, 13, 14, 1, 0},   // and round again
      {0, false, 13, 14, 1, 0},                               // hidden by its shape
      {0, true, 0, 15, 0, 15},    {0, true, 6, 6, 6, 6},      // block, one line
      {0, true, 9, 3, 1, 0},                                  // start after end: none
      {0, true, 14, 31, 14, 15},                              // lines past the cell
  };
  for (const Case& c : cases) {
    for (const int col : {0, 37, 79}) {
      const int row = col == 79 ? 24 : 3;
      Scene s;
      s.font.rows[int{'a'}][14] = 0x80;
      s.Put(col, row, 'a', 0x8A);  // blinking green on black, in its off phase
      s.picture.blink_on = false;
      s.picture.frame = c.frame;
      s.picture.cursor_visible = c.visible;
      s.picture.cursor_x = col;
      s.picture.cursor_y = row;
      s.picture.cursor_start = c.start;
      s.picture.cursor_end = c.end;
      s.Draw();
      for (int line = 0; line < kCellHeight; ++line) {
        const bool cursor = line >= c.first && line <= c.last;
        for (int dx = 0; dx < kCellWidth; ++dx) {
          ASSERT_EQ(s.Cell(col, row, dx, line), cursor ? 10 : 0)
              << "frame " << c.frame << " lines " << c.start << "-" << c.end << " cell " << col
              << " line " << line << " dot " << dx;
        }
      }
    }
  }
}

TEST(RasterTest, CursorOutsideTheScreenDrawsNothing) {
  struct Case {
    int x, y;
  } cases[] = {{80, 0}, {0, 25}, {-1, 3}, {3, -1}, {200, 200}};
  for (const Case& c : cases) {
    Scene s;
    s.Put(0, 0, 0x20, 0x0C);
    s.picture.cursor_visible = true;
    s.picture.cursor_x = c.x;
    s.picture.cursor_y = c.y;
    s.picture.cursor_start = 0;
    s.picture.cursor_end = 15;
    s.Draw();
    for (int y = 0; y < raster::kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(s.At(x, y), 0) << c.x << "," << c.y;
  }
}

// Two pictures told the same without drawing them, or not: each case changes one thing in
// the second picture, and Draw says whether the dots differ.
TEST(RasterTest, SameDotsIsTrueOnlyForPicturesThatDrawTheSame) {
  struct Case {
    const char* what;
    void (*setup)(Scene&);   // both pictures
    void (*change)(Scene&);  // the second
    bool same;
  };
  auto cursor = [](Scene& s) {
    s.font.rows[0x41][5] = 0x3C;  // A
    s.Put(5, 3, 'A', 0x1E);
    s.picture.cursor_visible = true;
    s.picture.cursor_x = 5;
    s.picture.cursor_y = 3;
  };
  const Case kCases[] = {
      {"the next retrace, nothing else", cursor, [](Scene& s) { s.picture.frame = 1; }, true},
      {"the cursor's blink phase", cursor, [](Scene& s) { s.picture.frame = 8; }, false},
      {"the blink phase of a hidden cursor", [](Scene& s) { s.picture.cursor_visible = false; },
       [](Scene& s) { s.picture.frame = 8; }, true},
      {"the cursor moved", cursor, [](Scene& s) { s.picture.cursor_x = 6; }, false},
      {"the cursor's lines", cursor, [](Scene& s) { s.picture.cursor_start = 12; }, false},
      {"cursor lines past the cell", cursor, [](Scene& s) { s.picture.cursor_end = 20; }, false},
      {"both past the cell",
       [](Scene& s) {
         s.picture.cursor_visible = true;
         s.picture.cursor_end = 17;
       },
       [](Scene& s) { s.picture.cursor_end = 30; }, true},
      {"a cursor off the screen moved",
       [](Scene& s) {
         s.picture.cursor_visible = true;
         s.picture.cursor_x = 80;
       },
       [](Scene& s) { s.picture.cursor_x = 95; }, true},
      {"the attribute blink, no cell blinks", cursor, [](Scene& s) { s.picture.blink_on = false; },
       true},
      {"the attribute blink, a cell blinks",
       [](Scene& s) {
         std::memset(s.font.rows[0xDB], 0xFF, kCellHeight);
         s.Put(70, 20, 0xDB, 0x8C);
       },
       [](Scene& s) { s.picture.blink_on = false; }, false},
      {"the blink turned off, a cell has bit 7", [](Scene& s) { s.Put(70, 20, 0x20, 0x8C); },
       [](Scene& s) { s.picture.blink_enabled = false; }, false},
      {"the blink phase with the blink turned off",
       [](Scene& s) {
         std::memset(s.font.rows[0xDB], 0xFF, kCellHeight);
         s.Put(70, 20, 0xDB, 0x8C);
         s.picture.blink_enabled = false;
       },
       [](Scene& s) { s.picture.blink_on = false; }, true},
      {"the attribute blink, the screen's last cell blinks",
       [](Scene& s) {
         std::memset(s.font.rows[0xDB], 0xFF, kCellHeight);
         s.Put(79, 24, 0xDB, 0x8C);
       },
       [](Scene& s) { s.picture.blink_on = false; }, false},
      {"the attribute blink, the screen's first cell blinks",
       [](Scene& s) {
         std::memset(s.font.rows[0xDB], 0xFF, kCellHeight);
         s.Put(0, 0, 0xDB, 0x8C);
       },
       [](Scene& s) { s.picture.blink_on = false; }, false},
      {"a DAC entry", cursor, [](Scene& s) { s.dac[14 * 3 + 1] ^= 1; }, false},
      {"a character", cursor, [](Scene& s) { s.Put(5, 3, 'B', 0x1E); }, false},
      {"an attribute", cursor, [](Scene& s) { s.Put(79, 24, 0x20, 0x17); }, false},
  };
  for (const Case& c : kCases) {
    Scene a, b;
    c.setup(a);
    c.setup(b);
    c.change(b);
    a.Draw();
    b.Draw();
    ASSERT_EQ(a.rgb == b.rgb, c.same) << c.what << ": the case itself";
    EXPECT_EQ(raster::SameDots(a.picture, b.picture), c.same) << c.what;
    EXPECT_EQ(raster::SameDots(b.picture, a.picture), c.same) << c.what;
  }
}

// The colour-number form of a picture is the RGB form dot for dot: Draw's dot is the
// palette entry of DrawIndices' number, whatever the picture shows (every code, the
// line-graphics column, blinking cells in either phase, the cursor on any lines).
TEST(RasterTest, IndicesAndPaletteAreTheRgbPictureDotForDot) {
  Scene s;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int i = 0; i < 2000; ++i) s.Put(i % 80, i / 80, static_cast<uint8_t>(i), next());
  for (int col = 0; col < 32; ++col) s.Put(col, 24, static_cast<uint8_t>(0xC0 + col), 0x9E);
  struct Case {
    bool blink_on;
    uint64_t frame;  // the cursor shows while frame % 16 < 8
    bool cursor_visible;
    int cursor_start, cursor_end, cursor_x;
  } cases[] = {{true, 0, false, 13, 14, 5}, {false, 0, false, 13, 14, 5},
               {true, 3, true, 13, 14, 5},  {false, 3, true, 0, 15, 79},
               {true, 12, true, 13, 14, 5}, {false, 1, true, 6, 31, 20}};
  std::vector<uint8_t> indices(raster::kDots), palette(raster::kPaletteBytes);
  for (const Case& c : cases) {
    s.picture.blink_on = c.blink_on;
    s.picture.frame = c.frame;
    s.picture.cursor_visible = c.cursor_visible;
    s.picture.cursor_start = c.cursor_start;
    s.picture.cursor_end = c.cursor_end;
    s.picture.cursor_x = c.cursor_x;
    s.picture.cursor_y = 24;
    raster::Draw(s.picture, raster::DefaultFont(), s.rgb.data());
    raster::DrawIndices(s.picture, raster::DefaultFont(), indices.data(), palette.data());
    int mismatches = 0;
    for (size_t dot = 0; dot < indices.size(); ++dot) {
      ASSERT_LT(indices[dot], 16);
      mismatches += std::memcmp(&s.rgb[dot * 3], &palette[indices[dot] * 3], 3) != 0;
    }
    EXPECT_EQ(mismatches, 0) << "blink " << c.blink_on << ", frame " << c.frame;
  }
  // Cells and cursor really change between the cases (the comparison is not of one picture).
  s.picture.blink_on = false;
  std::vector<uint8_t> off(raster::kDots);
  raster::DrawIndices(s.picture, raster::DefaultFont(), off.data(), palette.data());
  s.picture.blink_on = true;
  raster::DrawIndices(s.picture, raster::DefaultFont(), indices.data(), palette.data());
  EXPECT_NE(off, indices);
}

TEST(RasterTest, BuiltInFontHasTheCodePageShapes) {
  const raster::Font& f = raster::DefaultFont();
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(f.rows[0x00][line], 0) << line;
    EXPECT_EQ(f.rows[0x20][line], 0) << line;
    EXPECT_EQ(f.rows[0xFF][line], 0) << line;
    EXPECT_EQ(f.rows[0xDB][line], 0xFF) << line;                       // full block
    EXPECT_EQ(f.rows[0xDC][line] ^ f.rows[0xDF][line], 0xFF) << line;  // lower, upper half
    EXPECT_EQ(f.rows[0xDC][line] & f.rows[0xDF][line], 0) << line;
    EXPECT_EQ(f.rows[0xDD][line], 0xF0) << line;             // left half
    EXPECT_EQ(f.rows[0xDE][line], 0x0F) << line;             // right half
    EXPECT_EQ(f.rows[0xBA][line], f.rows[0xBA][0]) << line;  // double vertical
  }
  EXPECT_EQ(f.rows[0xDC][0], 0);
  EXPECT_EQ(f.rows[0xDC][15], 0xFF);
  int full_lines = 0;  // the horizontal line reaches both edges on one scan line
  for (int line = 0; line < 16; ++line) full_lines += f.rows[0xC4][line] == 0xFF;
  EXPECT_EQ(full_lines, 1);
  // Letters and the screen symbols have dots; each printable ASCII glyph is its own.
  for (int code = 0x01; code < 0x7F; ++code) {
    if (code == 0x20) continue;
    int dots = 0;
    for (int line = 0; line < 16; ++line) dots += f.rows[code][line] != 0;
    EXPECT_GT(dots, 0) << std::hex << code;
  }
  EXPECT_NE(std::memcmp(f.rows[int{'O'}], f.rows[int{'0'}], 16), 0);
  EXPECT_NE(std::memcmp(f.rows[int{'l'}], f.rows[int{'1'}], 16), 0);
}

TEST(RasterTest, BuiltInFontIsTheFontFileItWasMadeFrom) {
  raster::Font loaded;
  std::string error;
  ASSERT_TRUE(raster::LoadPsfFont(BUILT_FONT_PATH, &loaded, &error)) << error;
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(std::memcmp(loaded.rows[code], raster::DefaultFont().rows[code], 16), 0)
        << std::hex << code;
}

}  // namespace
