#include "host/terminal/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/cp437.h"
#include "host/terminal/terminal.h"

namespace {

using host::terminal::Cell;
using host::terminal::ColorMode;
using host::terminal::FramePump;
using host::terminal::kCols;
using host::terminal::kRows;
using host::terminal::ScreenRenderer;

// A terminal that knows synchronized updates.
constexpr host::terminal::Features kSync{.sync = true};

// A frame with storage of its own.
struct TestFrame {
  uint8_t dac[48];
  uint8_t text[4000];
  pc::Frame frame{};
  TestFrame() {
    static const uint8_t kStandard[48] = {0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42,
                                          42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
                                          21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63,
                                          63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63};
    std::memcpy(dac, kStandard, sizeof dac);
    for (int i = 0; i < 2000; i++) {
      text[i * 2] = static_cast<uint8_t>(i * 7 % 256);
      text[i * 2 + 1] = static_cast<uint8_t>((i / 3) % 256);
    }
    frame.dac = dac;
    frame.text = text;
    frame.cursor_x = 0;
    frame.cursor_y = 0;
    frame.cursor_visible = false;
    frame.blink_on = true;
  }
  TestFrame(const TestFrame& o) : TestFrame() {
    std::memcpy(dac, o.dac, sizeof dac);
    std::memcpy(text, o.text, sizeof text);
    frame.cursor_x = o.frame.cursor_x;
    frame.cursor_y = o.frame.cursor_y;
    frame.cursor_visible = o.frame.cursor_visible;
    frame.blink_on = o.frame.blink_on;
    frame.blink_enabled = o.frame.blink_enabled;
  }
  void Put(int x, int y, uint8_t ch, uint8_t attr) {
    text[(y * 80 + x) * 2] = ch;
    text[(y * 80 + x) * 2 + 1] = attr;
  }
};

// "i" and the number: a colour of the terminal's palette. (Built by insertion: GCC 12 at
// -O3 warns falsely about a literal added to a std::string here.)
std::string Indexed(uint32_t n) {
  std::string s = std::to_string(n);
  s.insert(0, 1, 'i');
  return s;
}

std::string RgbText(uint32_t rgb) {
  return std::to_string(rgb >> 16) + "," + std::to_string((rgb >> 8) & 255) + "," +
         std::to_string(rgb & 255);
}

// Just enough of a terminal to replay what the renderer writes, with a grid of its own
// size: cursor moves (CUP, CUF, CUB, CHA, CR, LF), SGR colours (24-bit, 256, the 16
// indexed ones, the default background), palette colours (OSC 4, the Linux console's
// ESC ] P) shown through its palette, cursor visibility, synchronized updates, UTF-8
// glyphs, and where the features allow them REP, ECH, EL, a scrolling region and IL.
// Anything else, a sequence of a feature it was not given, a glyph written where the
// cursor's place is not known or outside the terminal, or a line feed that would scroll,
// fails the test: stray bytes are caught too.
struct MiniTerminal {
  struct Colour {
    enum Kind { kDefault, kRgb, kIndex } kind = kDefault;
    uint32_t value = 0;
  };
  struct Stored {
    std::string glyph = " ";
    Colour fg, bg;
  };
  struct Shown {
    std::string glyph, fg, bg;
  };
  explicit MiniTerminal(host::terminal::Features f = {.sync = true}, int columns = kCols,
                        int lines = kRows)
      : features(f), cols(columns), rows(lines), bottom(lines - 1) {
    for (int i = 0; i < 16; i++) palette[i] = 0xFF000000u | static_cast<uint32_t>(i);
  }
  host::terminal::Features features;
  int cols, rows;
  std::vector<Stored> grid = std::vector<Stored>(static_cast<size_t>(cols * rows));
  int x = 0, y = 0;
  bool x_known = true;  // false after a glyph in the last column (terminals differ there)
  bool cursor_visible = true;
  Colour fg, bg;
  int top = 0, bottom;
  int sync_depth = 0;
  bool expect_sync = true;  // every glyph is drawn inside a synchronized update
  int origin_x = 0, origin_y = 0;
  uint32_t palette[16];  // 0xFF00000N: entry N never set
  std::string last_glyph;
  bool after_glyph = false;

  // The cell at (sx, sy) of the 80x25 screen, its colours as the terminal shows them.
  Shown At(int sx, int sy) const {
    const Stored& c = grid[static_cast<size_t>((origin_y + sy) * cols + origin_x + sx)];
    return {c.glyph, Text(c.fg), Text(c.bg)};
  }
  std::string Text(const Colour& c) const {
    if (c.kind == Colour::kDefault) return "default";
    if (c.kind == Colour::kRgb) return RgbText(c.value);
    if (c.value < 16 && (palette[c.value] >> 24) == 0) return RgbText(palette[c.value]);
    return Indexed(c.value);
  }

  void Feed(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, s.size());
        if (s[i + 1] == ']') {
          i = Osc(s, i);
          continue;
        }
        ASSERT_EQ(s[i + 1], '[') << "unexpected escape at " << i;
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) j++;
        ASSERT_LT(j, s.size()) << "unfinished sequence";
        const bool rep = s[j] == 'b';
        Csi(s.substr(i + 2, j - i - 2), s[j]);
        if (!rep) after_glyph = false;
        i = j + 1;
        continue;
      }
      after_glyph = false;
      if (b == '\r') {
        x = 0;
        x_known = true;
        i++;
        continue;
      }
      if (b == '\n') {
        ASSERT_TRUE(y != bottom && y + 1 < rows) << "a line feed that scrolls";
        y++;
        i++;
        continue;
      }
      ASSERT_GE(b, 0x20) << "control byte " << int(b) << " at " << i;
      size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      Print(s.substr(i, len));
      i += len;
    }
  }
  // OSC 4 (index;rgb:rr/gg/bb, to ST) or ESC ] P (index and rrggbb in hex).
  size_t Osc(const std::string& s, size_t i) {
    if (s.compare(i + 2, 1, "P") == 0) {
      EXPECT_EQ(features.palette, host::terminal::PaletteSyntax::kLinux);
      const uint32_t entry = static_cast<uint32_t>(std::stoul(s.substr(i + 3, 1), nullptr, 16));
      palette[entry] = static_cast<uint32_t>(std::stoul(s.substr(i + 4, 6), nullptr, 16));
      return i + 10;
    }
    EXPECT_EQ(s.compare(i, 4, "\x1b]4;"), 0) << "unknown OSC";
    EXPECT_EQ(features.palette, host::terminal::PaletteSyntax::kOsc4);
    const size_t end = s.find("\x1b\\", i);
    EXPECT_NE(end, std::string::npos) << "unfinished OSC";
    // Only the first entry of each, as st takes it (Alacritty drops an OSC 4 of more than
    // 7 entries whole): a renderer that puts more in one shows the wrong colours here.
    std::stringstream items(s.substr(i + 4, end - i - 4));
    std::string entry, colour;
    if (std::getline(items, entry, ';') && std::getline(items, colour, ';')) {
      unsigned r = 0, g = 0, b = 0;
      EXPECT_EQ(std::sscanf(colour.c_str(), "rgb:%2x/%2x/%2x", &r, &g, &b), 3) << colour;
      palette[std::stoi(entry)] = r << 16 | g << 8 | b;
    }
    return end + 2;
  }
  void Blank(int cx, int cy) { grid[static_cast<size_t>(cy * cols + cx)] = Stored{" ", fg, bg}; }
  void Csi(const std::string& params, char final) {
    std::vector<int> p;
    for (size_t k = 0; k < params.size();) {
      size_t e = params.find(';', k);
      if (e == std::string::npos) e = params.size();
      p.push_back(std::atoi(params.substr(k, e - k).c_str()));
      k = e + 1;
    }
    const int n = p.empty() || p[0] == 0 ? 1 : p[0];
    const bool private_mode = !params.empty() && params[0] == '?';
    if (private_mode) {
      if (params == "?25" && (final == 'h' || final == 'l')) {
        cursor_visible = final == 'h';
      } else if (params == "?2026" && final == 'h') {
        EXPECT_TRUE(features.sync) << "mode 2026 for a terminal without it";
        sync_depth++;
      } else if (params == "?2026" && final == 'l') {
        sync_depth--;
      } else {
        FAIL() << "unknown sequence CSI " << params << final;
      }
      return;
    }
    switch (final) {
      case 'C':
      case 'D':
        ASSERT_TRUE(x_known) << "a move from a place not known";
        x += final == 'C' ? n : -n;
        ASSERT_TRUE(x >= 0 && x < cols) << "moved off the terminal";
        break;
      case 'G':
        x = n - 1;
        x_known = true;
        break;
      case 'H':
        y = p.size() > 0 && p[0] > 0 ? p[0] - 1 : 0;
        x = p.size() > 1 && p[1] > 0 ? p[1] - 1 : 0;
        x_known = true;
        break;
      case 'b':
        ASSERT_TRUE(features.rep) << "REP for a terminal without it";
        ASSERT_TRUE(after_glyph) << "REP not right after a glyph";
        ASSERT_TRUE(!features.rep_ascii_only || last_glyph.size() == 1)
            << "REP of a character that is not ASCII";
        for (int k = 0; k < n; k++) Print(last_glyph);
        break;
      case 'X':
        ASSERT_TRUE(features.ech && features.bce) << "ECH for a terminal without it";
        ASSERT_TRUE(x_known);
        for (int k = x; k < std::min(cols, x + n); k++) Blank(k, y);
        break;
      case 'K':
        ASSERT_TRUE(params.empty()) << "EL " << params;
        ASSERT_TRUE(features.bce) << "EL for a terminal that erases without the background";
        ASSERT_TRUE(x_known);
        for (int k = x; k < cols; k++) Blank(k, y);
        break;
      case 'r':
        ASSERT_TRUE(features.scroll) << "a scrolling region for a terminal without it";
        top = p.size() > 0 && p[0] > 0 ? p[0] - 1 : 0;
        bottom = p.size() > 1 && p[1] > 0 ? p[1] - 1 : rows - 1;
        ASSERT_LT(top, bottom);
        x = y = 0;
        x_known = true;
        break;
      case 'L':
        ASSERT_TRUE(features.scroll) << "IL for a terminal without it";
        ASSERT_TRUE(y >= top && y <= bottom) << "IL outside the scrolling region";
        for (int row = bottom; row >= y; row--) {
          for (int col = 0; col < cols; col++) {
            if (row - n >= y) {
              grid[static_cast<size_t>(row * cols + col)] =
                  grid[static_cast<size_t>((row - n) * cols + col)];
            } else {
              Blank(col, row);
            }
          }
        }
        x = 0;
        break;
      case 'm':
        if (p.empty()) p.push_back(0);
        for (size_t k = 0; k < p.size(); k++) {
          if (p[k] == 0) {
            fg = bg = Colour();
          } else if (p[k] == 49) {
            bg = Colour();
          } else if (p[k] == 38 || p[k] == 48) {
            Colour& target = p[k] == 38 ? fg : bg;
            ASSERT_LT(k + 2, p.size()) << "SGR " << params;
            if (p[k + 1] == 2) {
              ASSERT_LT(k + 4, p.size()) << "SGR " << params;
              target = {Colour::kRgb,
                        static_cast<uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4])};
              k += 4;
            } else {
              ASSERT_EQ(p[k + 1], 5) << "SGR " << params;
              target = {Colour::kIndex, static_cast<uint32_t>(p[k + 2])};
              k += 2;
            }
          } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 90 && p[k] <= 97)) {
            fg = {Colour::kIndex, static_cast<uint32_t>(p[k] % 10 + (p[k] >= 90 ? 8 : 0))};
          } else if ((p[k] >= 40 && p[k] <= 47) || (p[k] >= 100 && p[k] <= 107)) {
            bg = {Colour::kIndex, static_cast<uint32_t>(p[k] % 10 + (p[k] >= 100 ? 8 : 0))};
          } else {
            FAIL() << "SGR " << params;
          }
        }
        break;
      default:
        FAIL() << "unknown sequence CSI " << params << final;
    }
  }
  void Print(const std::string& glyph) {
    ASSERT_TRUE(x_known) << "a glyph where the cursor's place is not known";
    ASSERT_TRUE(x >= 0 && x < cols && y >= 0 && y < rows) << "draws outside the terminal";
    ASSERT_EQ(sync_depth, expect_sync ? 1 : 0) << "synchronized update expected: " << expect_sync;
    grid[static_cast<size_t>(y * cols + x)] = Stored{glyph, fg, bg};
    if (x + 1 < cols) {
      x++;
    } else {
      x_known = false;
    }
    last_glyph = glyph;
    after_glyph = true;
  }
};

std::string Rgb(const uint8_t* dac, int entry) {
  auto s = [](uint8_t v) { return std::to_string(static_cast<int>(std::lround(v * 255.0 / 63))); };
  return s(dac[entry * 3]) + "," + s(dac[entry * 3 + 1]) + "," + s(dac[entry * 3 + 2]);
}

// What a VGA shows for the frame, worked out independently of the renderer: in 24-bit
// colour and with the palette, the DAC's colours; in 256 colours, the nearest entries.
void ExpectShows(const MiniTerminal& t, const TestFrame& f, ColorMode mode = ColorMode::TrueColor) {
  auto colour = [&](int entry) {
    if (mode != ColorMode::Palette256) return Rgb(f.dac, entry);
    auto level = [&](int i) { return host::terminal::ScaleLevel(f.dac[entry * 3 + i]); };
    return Indexed(static_cast<uint32_t>(host::terminal::Nearest256(level(0), level(1), level(2))));
  };
  int wrong = 0;
  for (int y = 0; y < kRows; y++) {
    for (int x = 0; x < kCols; x++) {
      const uint8_t ch = f.text[(y * 80 + x) * 2], attr = f.text[(y * 80 + x) * 2 + 1];
      const bool blink = f.frame.blink_enabled;  // else bit 7 brightens the background
      const int bg = (attr >> 4) & (blink ? 7 : 15);
      const int fg = blink && (attr & 0x80) && !f.frame.blink_on ? bg : attr & 15;
      const MiniTerminal::Shown c = t.At(x, y);
      // What cannot be seen may be anything: a blank's foreground, a full block's background.
      const bool blank = std::string(pc::Cp437Glyph(ch)) == " ";
      if (c.glyph != pc::Cp437Glyph(ch) || (!blank && c.fg != colour(fg)) ||
          (ch != 0xDB && c.bg != colour(bg))) {
        if (wrong++ < 5) {
          ADD_FAILURE() << "cell " << x << "," << y << " shows '" << c.glyph << "' " << c.fg
                        << " on " << c.bg << ", wants '" << pc::Cp437Glyph(ch) << "' " << colour(fg)
                        << " on " << colour(bg);
        }
      }
    }
  }
  // Outside the screen the terminal is as it was cleared.
  for (int y = 0; y < t.rows; y++) {
    for (int x = 0; x < t.cols; x++) {
      if (x >= t.origin_x && x < t.origin_x + kCols && y >= t.origin_y && y < t.origin_y + kRows)
        continue;
      const MiniTerminal::Stored& c = t.grid[static_cast<size_t>(y * t.cols + x)];
      if ((c.glyph != " " || c.bg.kind != MiniTerminal::Colour::kDefault) && wrong++ < 5) {
        ADD_FAILURE() << "terminal cell " << x << "," << y << " outside the screen changed";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(t.sync_depth, 0);
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(TerminalColours, DacLevelsScaleToRoundedEightBit) {
  for (int v = 0; v < 64; v++) {
    EXPECT_EQ(host::terminal::ScaleLevel(static_cast<uint8_t>(v)), std::lround(v * 255.0 / 63))
        << v;
  }
}

TEST(TerminalColours, Nearest256IsTheNearestCubeOrGreyEntry) {
  auto level = [](int i) { return i == 0 ? 0 : 55 + 40 * i; };
  for (int r = 0; r < 64; r += 3) {
    for (int g = 0; g < 64; g += 3) {
      for (int b = 0; b < 64; b += 3) {
        const int R = host::terminal::ScaleLevel(r), G = host::terminal::ScaleLevel(g),
                  B = host::terminal::ScaleLevel(b);
        int best = -1, best_d = 1 << 30;
        for (int i = 16; i < 256; i++) {
          int er, eg, eb;
          if (i < 232) {
            er = level((i - 16) / 36), eg = level((i - 16) / 6 % 6), eb = level((i - 16) % 6);
          } else {
            er = eg = eb = 8 + 10 * (i - 232);
          }
          const int d = (R - er) * (R - er) + (G - eg) * (G - eg) + (B - eb) * (B - eb);
          if (d < best_d) best_d = d, best = i;
        }
        const int got = host::terminal::Nearest256(R, G, B);
        int er, eg, eb;
        if (got < 232) {
          er = level((got - 16) / 36), eg = level((got - 16) / 6 % 6), eb = level((got - 16) % 6);
        } else {
          er = eg = eb = 8 + 10 * (got - 232);
        }
        ASSERT_EQ((R - er) * (R - er) + (G - eg) * (G - eg) + (B - eb) * (B - eb), best_d)
            << R << "," << G << "," << B << " gave " << got << ", nearest is " << best;
      }
    }
  }
}

TEST(ScreenRenderer, FirstFrameDrawsEveryCellAsTheVgaShowsIt) {
  for (bool blink_enabled : {true, false}) {
    for (bool blink : {true, false}) {
      TestFrame f;
      f.frame.blink_on = blink;
      f.frame.blink_enabled = blink_enabled;
      ScreenRenderer r(ColorMode::TrueColor, kSync);
      std::string out;
      EXPECT_EQ(r.Render(f.frame, &out), 2000u);
      MiniTerminal t;
      t.Feed(out);
      ExpectShows(t, f);
      EXPECT_FALSE(t.cursor_visible);
    }
  }
}

TEST(ScreenRenderer, OnlyChangedCellsAreSent) {
  TestFrame a;
  ScreenRenderer r(ColorMode::TrueColor, kSync);
  MiniTerminal t;
  std::string out;
  r.Render(a.frame, &out);
  t.Feed(out);

  out.clear();
  EXPECT_EQ(r.Render(a.frame, &out), 0u);
  EXPECT_EQ(out, "") << "an unchanged frame costs nothing";

  // Two changed cells far apart, and one written with the value it already had.
  TestFrame b(a);
  b.Put(3, 2, 'X', 0x1E);
  b.Put(70, 20, 'Y', 0x4F);
  b.Put(10, 10, b.text[(10 * 80 + 10) * 2], b.text[(10 * 80 + 10) * 2 + 1]);
  out.clear();
  EXPECT_EQ(r.Render(b.frame, &out), 2u);
  EXPECT_EQ(Count(out, "H"), 2u) << "one cursor move per separate cell";
  t.Feed(out);
  ExpectShows(t, b);

  // A changed palette entry redraws exactly the cells that use it: entry 14 only as a
  // foreground, entry 6 as a foreground and as a background.
  TestFrame c(b);
  for (int entry : {14, 6}) {
    c.dac[entry * 3] = static_cast<uint8_t>(c.dac[entry * 3] ^ 10);
    int uses = 0;
    for (int i = 0; i < 2000; i++) {
      const uint8_t ch = c.text[i * 2], attr = c.text[i * 2 + 1];
      const bool blank = ch == 0x00 || ch == 0x20 || ch == 0xFF;
      const bool shows_fg = !blank && !((attr & 0x80) && !c.frame.blink_on);
      const bool shows_bg = ch != 0xDB;
      const int fg = attr & 15, bg = (attr >> 4) & 7;
      if ((shows_fg && fg == entry) || (shows_bg && bg == entry)) uses++;
    }
    out.clear();
    EXPECT_EQ(r.Render(c.frame, &out), static_cast<size_t>(uses)) << "entry " << entry;
    t.Feed(out);
    ExpectShows(t, c);
  }
}

// A colour nobody can see costs nothing: the foreground of a blank, the background of the
// full block. The colour that shows still counts.
TEST(ScreenRenderer, UnseenColoursNeitherRedrawNorChangeColour) {
  struct Case {
    uint8_t ch, attr_before, attr_after;
    size_t drawn;
  };
  const Case kCases[] = {
      {0x20, 0x17, 0x1E, 0},  // blank: foreground 7 -> 14
      {0x00, 0x17, 0x1E, 0}, {0xFF, 0x17, 0x1E, 0},
      {0x20, 0x17, 0x27, 1},  // blank: background 1 -> 2
      {0xDB, 0x17, 0x27, 0},  // full block: background 1 -> 2
      {0xDB, 0x17, 0x1E, 1},  // full block: foreground 7 -> 14
      {0xB1, 0x17, 0x27, 1},  // shade: both show
      {0xB1, 0x17, 0x1E, 1},
  };
  for (const Case& c : kCases) {
    TestFrame a;
    a.Put(40, 12, c.ch, c.attr_before);
    ScreenRenderer r(ColorMode::TrueColor, kSync);
    std::string out;
    r.Render(a.frame, &out);
    TestFrame b(a);
    b.Put(40, 12, c.ch, c.attr_after);
    out.clear();
    EXPECT_EQ(r.Render(b.frame, &out), c.drawn) << "code " << int(c.ch);
    if (c.drawn == 1) {
      EXPECT_EQ(Count(out, "m"), 1u) << "code " << int(c.ch);
    }
  }
}

TEST(ScreenRenderer, ColoursAndMovesOnlyWhenTheyChange) {
  TestFrame a;
  for (int x = 0; x < 80; x++) a.Put(x, 5, 'a', 0x07);
  ScreenRenderer r(ColorMode::TrueColor, kSync);
  std::string out;
  r.Render(a.frame, &out);

  // A run of adjacent cells in one colour: one move, one SGR.
  TestFrame b(a);
  for (int x = 10; x < 20; x++) b.Put(x, 5, 'b', 0x07);
  out.clear();
  r.Render(b.frame, &out);
  EXPECT_EQ(Count(out, "H"), 1u);
  EXPECT_EQ(Count(out, "m"), 1u);
  EXPECT_EQ(Count(out, "bbbbbbbbbb"), 1u);

  // The same run in the colour the terminal already uses: no SGR at all.
  TestFrame c(b);
  for (int x = 10; x < 20; x++) c.Put(x, 5, 'c', 0x07);
  out.clear();
  r.Render(c.frame, &out);
  EXPECT_EQ(Count(out, "m"), 0u) << out;

  // Alternating foregrounds: drawn colour by colour, an SGR per colour, naming only the
  // foreground.
  TestFrame d(c);
  for (int x = 10; x < 20; x++) d.Put(x, 5, 'd', x % 2 ? 0x01 : 0x02);
  out.clear();
  r.Render(d.frame, &out);
  EXPECT_EQ(Count(out, "m"), 2u);
  EXPECT_EQ(Count(out, "48;"), 0u) << "the background did not change";
  MiniTerminal t;
  std::string full;
  ScreenRenderer fresh(ColorMode::TrueColor, kSync);
  fresh.Render(d.frame, &full);
  t.Feed(full);
  ExpectShows(t, d);
}

TEST(ScreenRenderer, BlinkPhaseRedrawsOnlyBlinkingCells) {
  TestFrame a;
  for (int i = 0; i < 2000; i++) a.text[i * 2 + 1] &= 0x7F;
  a.Put(64, 24, 'P', 0x8F);
  a.Put(65, 24, 'r', 0x8F);
  ScreenRenderer r(ColorMode::TrueColor, kSync);
  MiniTerminal t;
  std::string out;
  r.Render(a.frame, &out);
  t.Feed(out);
  TestFrame off(a);
  off.frame.blink_on = false;
  out.clear();
  EXPECT_EQ(r.Render(off.frame, &out), 2u);
  t.Feed(out);
  ExpectShows(t, off);
  EXPECT_EQ(t.At(64, 24).fg, t.At(64, 24).bg) << "off: drawn in its background";
}

TEST(ScreenRenderer, CursorFollowsTheBiosCursor) {
  TestFrame a;
  ScreenRenderer r(ColorMode::TrueColor, kSync);
  MiniTerminal t;
  std::string out;
  r.Render(a.frame, &out);
  t.Feed(out);
  EXPECT_FALSE(t.cursor_visible);

  TestFrame b(a);
  b.frame.cursor_visible = true;
  b.frame.cursor_x = 0;
  b.frame.cursor_y = 1;
  out.clear();
  r.Render(b.frame, &out);
  t.Feed(out);
  EXPECT_TRUE(t.cursor_visible);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 1);

  // A cell drawn elsewhere: the cursor is brought back where the BIOS has it.
  TestFrame c(b);
  c.Put(40, 12, '!', 0x0F);
  out.clear();
  r.Render(c.frame, &out);
  t.Feed(out);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 1);
  EXPECT_TRUE(t.cursor_visible);

  TestFrame d(c);
  d.frame.cursor_visible = false;
  out.clear();
  r.Render(d.frame, &out);
  EXPECT_EQ(out, "\x1b[?2026h\x1b[?25l\x1b[?2026l");
}

TEST(ScreenRenderer, Palette256AndOrigin) {
  TestFrame a;
  ScreenRenderer r(ColorMode::Palette256, kSync);
  r.SetOrigin(5, 3, false);
  std::string out;
  r.Render(a.frame, &out);
  EXPECT_EQ(Count(out, ";2;"), 0u);
  EXPECT_NE(Count(out, "38;5;"), 0u);
  EXPECT_EQ(out.find("\x1b[4;6H"), 8u) << "the first cell at the origin";
}

// Synchronized updates only for a terminal that has them: without, the same cells and
// not one byte of mode 2026.
TEST(ScreenRenderer, SynchronizedUpdatesOnlyWhereTheTerminalHasThem) {
  TestFrame a;
  TestFrame b(a);
  b.Put(7, 7, 'Q', 0x4E);
  ScreenRenderer with(ColorMode::TrueColor, kSync), without(ColorMode::TrueColor, {});
  std::string out_with, out_without;
  with.Render(a.frame, &out_with);
  without.Render(a.frame, &out_without);
  const std::string first_with = out_with, first_without = out_without;
  out_with.clear(), out_without.clear();
  EXPECT_EQ(with.Render(b.frame, &out_with), 1u);
  EXPECT_EQ(without.Render(b.frame, &out_without), 1u);
  EXPECT_EQ(out_with, "\x1b[?2026h" + out_without + "\x1b[?2026l");
  EXPECT_EQ(first_with, "\x1b[?2026h" + first_without + "\x1b[?2026l");
  EXPECT_EQ(Count(first_without + out_without, "2026"), 0u);
  MiniTerminal t;
  t.expect_sync = false;
  t.Feed(first_without + out_without);
  ExpectShows(t, b);
}

// A picture as the program's are made: rows of one shade, blocks and blanks in colours
// that alternate along the rows, text, a blinking line.
void Picture(TestFrame* f, unsigned seed) {
  static const uint8_t kGlyphs[] = {0xDB, 0xB0, 0xB1, 0xB2, 0xDC, 0xDF, 0x20, 0x00, 0xFF};
  for (int y = 0; y < kRows; y++) {
    for (int x = 0; x < kCols; x++) {
      seed = seed * 1103515245 + 12345;
      const unsigned r = seed >> 16;
      uint8_t ch, attr;
      if (y < 2) {
        ch = 0xB2, attr = 0x01;
      } else if (y < 12) {
        ch = kGlyphs[(x / 2 + y) % 9];
        attr = static_cast<uint8_t>(1 + (x / 3 + y) % 7);
      } else if (y < 23) {
        ch = r % 5 == 0 ? static_cast<uint8_t>('a' + r % 26) : 0x20;
        attr = static_cast<uint8_t>(r % 3 == 0 ? 0x1F : 0x17);
      } else {
        ch = x >= 30 && x < 42 ? static_cast<uint8_t>("Press a key!"[x - 30]) : 0x20;
        attr = 0x8E;
      }
      f->Put(x, y, ch, attr);
    }
  }
}

// A run of frames as the program makes them: a picture fading in from black, sitting
// while the blink and the cursor change, a few cells typed over, then fading out while it
// sinks (the rows below a rising boundary slide down one a frame), then another picture.
std::vector<TestFrame> Scenario() {
  std::vector<TestFrame> frames;
  TestFrame f;
  const TestFrame standard;
  Picture(&f, 7);
  for (int step = 0; step <= 16; step++) {
    for (int i = 0; i < 48; i++) f.dac[i] = static_cast<uint8_t>(standard.dac[i] * step / 16);
    frames.push_back(f);
  }
  f.frame.blink_on = false;
  frames.push_back(f);
  f.frame.cursor_visible = true;
  f.frame.cursor_x = 10, f.frame.cursor_y = 20;
  f.Put(10, 20, 'X', 0x1E);
  f.Put(11, 20, 'Y', 0x1E);
  frames.push_back(f);
  f.frame.blink_on = true;
  f.frame.cursor_visible = false;
  for (int step = 0; step < 24; step++) {
    for (int i = 0; i < 48; i++)
      f.dac[i] = static_cast<uint8_t>(standard.dac[i] * (23 - step) / 24);
    const int k = 23 - step;
    for (int y = 24; y > k; y--) std::memmove(f.text + y * 160, f.text + (y - 1) * 160, 160);
    frames.push_back(f);
  }
  std::memcpy(f.dac, standard.dac, sizeof f.dac);
  Picture(&f, 99);
  frames.push_back(f);
  return frames;
}

// Whatever the terminal has of REP, ECH, EL, scrolling and synchronized updates, and in
// every colour mode and place on the terminal, the terminal shows after every frame what
// the VGA shows, and nothing outside the screen changes.
TEST(ScreenRenderer, EveryFeatureSetModeAndPlaceShowsWhatTheVgaShows) {
  using host::terminal::Features;
  using host::terminal::PaletteSyntax;
  const struct {
    const char* name;
    Features features;
  } kTerminals[] = {
      {"nothing", {}},
      {"sync", {.sync = true}},
      {"REP", {.rep = true}},
      {"REP of ASCII only", {.rep = true, .rep_ascii_only = true}},
      {"ECH", {.ech = true, .bce = true}},
      {"EL only", {.bce = true}},
      {"ECH without bce", {.ech = true}},
      {"scrolling", {.scroll = true}},
      {"everything", {.sync = true, .rep = true, .ech = true, .bce = true, .scroll = true}},
      {"Linux console",
       {.ech = true, .bce = true, .scroll = true, .palette = PaletteSyntax::kLinux}},
  };
  const struct {
    int cols, rows, origin_x, origin_y;
  } kPlaces[] = {{80, 25, 0, 0}, {91, 30, 5, 3}, {86, 28, 6, 2}};
  const std::vector<TestFrame> frames = Scenario();
  for (const auto& terminal : kTerminals) {
    for (ColorMode mode : {ColorMode::TrueColor, ColorMode::Palette256, ColorMode::Indexed16}) {
      for (const auto& place : kPlaces) {
        SCOPED_TRACE(std::string(terminal.name) + ", mode " + std::to_string(int(mode)) +
                     ", terminal " + std::to_string(place.cols) + "x" + std::to_string(place.rows));
        ScreenRenderer r(mode, terminal.features);
        r.SetOrigin(place.origin_x, place.origin_y, place.origin_x + kCols == place.cols);
        MiniTerminal t(terminal.features, place.cols, place.rows);
        t.origin_x = place.origin_x, t.origin_y = place.origin_y;
        t.expect_sync = terminal.features.sync;
        for (size_t i = 0; i < frames.size(); i++) {
          SCOPED_TRACE("frame " + std::to_string(i));
          std::string out;
          r.Render(frames[i].frame, &out);
          t.Feed(out);
          ExpectShows(t, frames[i], mode);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// With the palette, a fade is the 16 entries a frame: not one cell is sent again, and an
// entry that does not change is not sent either.
TEST(ScreenRenderer, PaletteModeSendsAFadeAsPaletteEntries) {
  for (auto syntax :
       {host::terminal::PaletteSyntax::kOsc4, host::terminal::PaletteSyntax::kLinux}) {
    const host::terminal::Features features{.palette = syntax};
    TestFrame a;
    ScreenRenderer r(ColorMode::Indexed16, features);
    MiniTerminal t(features);
    t.expect_sync = false;
    std::string out;
    EXPECT_EQ(r.Render(a.frame, &out), 2000u);
    t.Feed(out);
    ExpectShows(t, a);
    TestFrame b(a);
    for (int i = 3; i < 48; i++) b.dac[i] = static_cast<uint8_t>(b.dac[i] / 2);  // not entry 0
    out.clear();
    EXPECT_EQ(r.Render(b.frame, &out), 0u) << "no cell";
    if (syntax == host::terminal::PaletteSyntax::kOsc4) {
      // One OSC 4 for each entry: some terminals drop an OSC 4 of more than 7 entries,
      // some set only the first of them.
      EXPECT_EQ(out.rfind("\x1b]4;1;rgb:", 0), 0u) << "entry 0 left out: " << out;
      EXPECT_EQ(Count(out, "rgb:"), 15u);
      EXPECT_EQ(Count(out, "\x1b]4;"), 15u) << out;
      EXPECT_EQ(Count(out, "\x1b\\"), 15u) << out;
      // Then the cursor's visibility as it is: xterm shows the new colours only once a
      // control sequence follows.
      EXPECT_EQ(out.substr(out.rfind("\x1b\\") + 2), "\x1b[?25l") << out;
    } else {
      EXPECT_EQ(out.rfind("\x1b]P1", 0), 0u) << out;
      EXPECT_EQ(out.size(), 15u * 10) << out;
    }
    t.Feed(out);
    ExpectShows(t, b);
    out.clear();
    EXPECT_EQ(r.Render(b.frame, &out), 0u);
    EXPECT_EQ(out, "") << "nothing changed";
  }
}

// A row of one glyph is one glyph and a repeat where the terminal has REP; blanks are
// erased in their background where it has ECH (or, to the end of the line, EL) and
// erases in the current background, and written otherwise.
TEST(ScreenRenderer, RepeatsAndErasesWhereTheTerminalHasThem) {
  TestFrame blank;
  for (int i = 0; i < 2000; i++) blank.Put(i % 80, i / 80, 0x20, 0x00);
  TestFrame a(blank);
  for (int x = 0; x < 80; x++) {
    a.Put(x, 3, 0xB2, 0x01);
    a.Put(x, 4, x < 20 || x >= 60 ? 0x20 : 'k', 0x2F);
  }
  const std::string shade = pc::Cp437Glyph(0xB2);
  const struct {
    const char* name;
    host::terminal::Features features;
    bool right_edge;
    bool repeats, erases, erases_to_end;
  } kCases[] = {
      {"REP", {.rep = true}, true, true, false, false},
      {"ECH", {.ech = true, .bce = true}, false, false, true, false},
      {"ECH, EL", {.ech = true, .bce = true}, true, false, true, true},
      {"ECH without bce", {.ech = true}, true, false, false, false},
      {"neither", {}, true, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScreenRenderer r(ColorMode::TrueColor, c.features);
    r.SetOrigin(0, 0, c.right_edge);
    MiniTerminal t(c.features);
    t.expect_sync = false;
    std::string out;
    r.Render(blank.frame, &out);
    t.Feed(out);
    out.clear();
    EXPECT_EQ(r.Render(a.frame, &out), 160u);
    t.Feed(out);
    ExpectShows(t, a);
    EXPECT_EQ(Count(out, shade), c.repeats ? 1u : 80u) << out;
    EXPECT_EQ(Count(out, "\x1b[79b"), c.repeats ? 1u : 0u);
    EXPECT_EQ(Count(out, "\x1b[20X"), c.erases ? (c.erases_to_end ? 1u : 2u) : 0u) << out;
    EXPECT_EQ(Count(out, "\x1b[K"), c.erases_to_end ? 1u : 0u) << out;
  }
}

// A picture that slid down (rows below a line moved one down, as in the fades to black)
// is moved by the terminal in a scrolling region where it has one: only the line that
// came free is drawn.
TEST(ScreenRenderer, SlidPictureIsScrolledByTheTerminal) {
  const host::terminal::Features features{.scroll = true};
  TestFrame a;
  Picture(&a, 3);
  TestFrame b(a);
  for (int y = 24; y > 6; y--) std::memmove(b.text + y * 160, b.text + (y - 1) * 160, 160);
  for (bool scroll : {true, false}) {
    SCOPED_TRACE(scroll ? "scrolling" : "no scrolling");
    const host::terminal::Features f = scroll ? features : host::terminal::Features{};
    ScreenRenderer r(ColorMode::Indexed16, f);
    r.SetOrigin(2, 1, false);
    MiniTerminal t(f, 84, 27);
    t.origin_x = 2, t.origin_y = 1;
    t.expect_sync = false;
    std::string out;
    r.Render(a.frame, &out);
    t.Feed(out);
    out.clear();
    const size_t drawn = r.Render(b.frame, &out);
    t.Feed(out);
    ExpectShows(t, b);
    if (scroll) {
      EXPECT_NE(out.find("\x1b[9;26r"), std::string::npos) << "rows 7-24 of the screen: " << out;
      EXPECT_NE(out.find("\x1b[L"), std::string::npos);
      EXPECT_LE(drawn, 80u) << "only the line inserted";
    } else {
      EXPECT_GT(drawn, 80u);
    }
  }
}

// Where colours alternate along the rows, the cells go out colour by colour: one colour
// change for each colour, cursor moves in between.
TEST(ScreenRenderer, AlternatingColoursGoOutColourByColour) {
  TestFrame a;
  for (int i = 0; i < 2000; i++) a.Put(i % 80, i / 80, 0x20, 0x00);
  ScreenRenderer r(ColorMode::TrueColor, {});
  std::string out;
  r.Render(a.frame, &out);
  TestFrame b(a);
  for (int y = 5; y < 15; y++) {
    for (int x = 0; x < 80; x += 2) b.Put(x, y, 0xDB, static_cast<uint8_t>(1 + (x / 2) % 3));
  }
  out.clear();
  EXPECT_EQ(r.Render(b.frame, &out), 400u);
  EXPECT_EQ(Count(out, "m"), 3u) << "one colour change per colour";
  MiniTerminal t(host::terminal::Features{});
  t.expect_sync = false;
  ScreenRenderer fresh(ColorMode::TrueColor, {});
  std::string all;
  fresh.Render(a.frame, &all);
  fresh.Render(b.frame, &all);
  t.Feed(all);
  ExpectShows(t, b);
}

// Between two changed cells on a row, unchanged cells that show in the current colours
// are written again when that is shorter than moving over them.
TEST(ScreenRenderer, ShortGapsAreWrittenAgainRatherThanJumped) {
  TestFrame a;
  for (int i = 0; i < 2000; i++) a.Put(i % 80, i / 80, 0x20, 0x10);
  ScreenRenderer r(ColorMode::TrueColor, {});
  std::string out;
  r.Render(a.frame, &out);
  TestFrame b(a);
  b.Put(10, 7, 'a', 0x1F);
  b.Put(12, 7, 'b', 0x1F);  // one blank on blue between: written again, one byte
  b.Put(40, 7, 'c', 0x1F);  // far: a move
  out.clear();
  EXPECT_EQ(r.Render(b.frame, &out), 3u);
  EXPECT_NE(out.find("a b"), std::string::npos) << out;
  EXPECT_TRUE(out.find("\x1b[27C") != std::string::npos ||
              out.find("\x1b[41G") != std::string::npos)
      << out;
}

// A terminal that takes `budget` bytes and then no more until given more.
struct SlowSink {
  std::string written;
  size_t budget = SIZE_MAX;
  size_t Take(const char* p, size_t n) {
    const size_t k = std::min(n, budget);
    written.append(p, k);
    if (budget != SIZE_MAX) budget -= k;
    return k;
  }
};

TEST(FramePump, DropsFramesWhileBehindAndCatchesUpWithTheRightDiff) {
  SlowSink sink;
  ScreenRenderer r(ColorMode::TrueColor, kSync);
  FramePump pump(&r, [&](const char* p, size_t n) { return sink.Take(p, n); });

  TestFrame a;
  pump.OnFrame(a.frame);
  EXPECT_EQ(pump.Pending(), 0u);
  EXPECT_EQ(pump.Stats().cells_sent, 2000u);

  // The terminal takes only part of the next frame...
  TestFrame b(a);
  for (int x = 0; x < 80; x++) b.Put(x, 7, 'b', 0x1F);
  sink.budget = 30;
  pump.OnFrame(b.frame);
  const size_t pending = pump.Pending();
  EXPECT_GT(pending, 0u);

  // ...and nothing while three more frames come: they are dropped, nothing piles up.
  sink.budget = 0;
  TestFrame c(b);
  for (int x = 0; x < 40; x++) c.Put(x, 9, 'c', 0x2E);
  for (int i = 0; i < 3; i++) pump.OnFrame(c.frame);
  EXPECT_EQ(pump.Stats().frames_dropped, 3u);
  EXPECT_EQ(pump.Stats().cells_skipped, 3u * 40);
  EXPECT_EQ(pump.Pending(), pending);

  // Caught up: the rest of b, then the diff to d against what really went out.
  sink.budget = SIZE_MAX;
  TestFrame d(c);
  d.Put(79, 24, 'd', 0x4E);
  pump.OnFrame(d.frame);
  EXPECT_EQ(pump.Pending(), 0u);
  MiniTerminal t;
  t.Feed(sink.written);
  ExpectShows(t, d);
  EXPECT_EQ(pump.Stats().bytes_sent, sink.written.size());
  EXPECT_EQ(pump.Stats().cells_sent, 2000u + 80 + 41);
}

}  // namespace

// The line a small terminal shows fits its width, whatever the width, and keeps the
// terminal's size whole: the longest form that fits is the one shown.
TEST(SmallTerminal, TheLineFitsEveryWidthAndKeepsTheSize) {
  for (int cols = 1; cols <= 100; cols++) {
    for (int rows : {1, 24, 100}) {
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
      const std::string line = host::terminal::SmallTerminalNotice(cols, rows);
      const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
      if (size.size() <= static_cast<size_t>(cols)) {
        EXPECT_LE(line.size(), static_cast<size_t>(cols)) << line;
      }
      EXPECT_EQ(line.size() >= size.size() ? line.substr(line.size() - size.size()) : line, size)
          << "the size at its end";
    }
  }
  EXPECT_EQ(host::terminal::SmallTerminalNotice(79, 24),
            "intro needs a terminal of at least 80x25 - this one is 79x24");
  EXPECT_EQ(host::terminal::SmallTerminalNotice(33, 24), "intro needs 80x25, this is 33x24");
  EXPECT_EQ(host::terminal::SmallTerminalNotice(22, 24), "needs 80x25, is 22x24");
  EXPECT_EQ(host::terminal::SmallTerminalNotice(8, 24), "8x24");
}

// Where the terminal has only its own 16 or 8 colours and no palette to set, each VGA
// colour is the nearest of them, in the terminal's order (VGA blue is SGR 34, VGA red
// SGR 31), and a fade step takes the nearest again: with 8, the bright colours are the
// dark ones of their hue (dark grey black); dimmed to an eighth, every colour is black.
// No palette is sent.
TEST(ScreenRenderer, OwnColoursOfTheTerminalAreTheNearest) {
  TestFrame standard;
  for (int i = 0; i < 2000; i++) standard.Put(i % 80, i / 80, 0x20, 0x00);
  for (int i = 0; i < 16; i++) standard.Put(i, 0, 'X', static_cast<uint8_t>(i));
  TestFrame dim(standard);
  for (uint8_t& v : dim.dac) v = static_cast<uint8_t>(v / 8);
  const struct {
    ColorMode mode;
    const TestFrame* frame;
    int shown[16];  // the terminal colour (0-7 SGR 30-37, 8-15 SGR 90-97) of VGA colour i
  } kCases[] = {
      {ColorMode::Nearest16, &standard, {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15}},
      {ColorMode::Nearest8, &standard, {0, 4, 2, 6, 1, 5, 3, 7, 0, 4, 2, 6, 1, 5, 3, 7}},
      {ColorMode::Nearest16, &dim, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {ColorMode::Nearest8, &dim, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) +
                 (c.frame == &dim ? ", dimmed" : ", standard"));
    ScreenRenderer r(c.mode, {});
    MiniTerminal t(host::terminal::Features{});
    t.expect_sync = false;
    std::string out;
    r.Render(c.frame->frame, &out);
    t.Feed(out);
    EXPECT_EQ(out.find("\x1b]"), std::string::npos) << "no palette: " << out;
    for (int i = 0; i < 16; i++) {
      SCOPED_TRACE("VGA colour " + std::to_string(i));
      EXPECT_EQ(t.At(i, 0).fg, Indexed(static_cast<uint32_t>(c.shown[i])));
      EXPECT_EQ(t.At(i, 0).bg, Indexed(0));
    }
    if (c.mode == ColorMode::Nearest8) {
      EXPECT_EQ(out.find("\x1b[9"), std::string::npos) << "SGR 30-37 only: " << out;
    }
  }
}
