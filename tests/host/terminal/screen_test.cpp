#include "host/terminal/screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/cp437.h"

namespace {

using pc::term::Cell;
using pc::term::ColorMode;
using pc::term::FramePump;
using pc::term::kCols;
using pc::term::kRows;
using pc::term::ScreenRenderer;

// A terminal that knows synchronized updates.
constexpr pc::term::Features kSync{.sync = true};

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
  }
  void Put(int x, int y, uint8_t ch, uint8_t attr) {
    text[(y * 80 + x) * 2] = ch;
    text[(y * 80 + x) * 2 + 1] = attr;
  }
};

// Just enough of a terminal to replay what the renderer writes: cursor moves (absolute and
// forward), SGR colours
// (true colour and 256), cursor visibility, synchronized update, UTF-8 glyphs. Anything
// else it does not know fails the test, so stray bytes are caught too.
struct MiniTerminal {
  struct Shown {
    std::string glyph = "?";
    std::string fg = "?", bg = "?";
  };
  std::vector<Shown> cells = std::vector<Shown>(kCols * kRows);
  int x = 0, y = 0;
  bool cursor_visible = true;
  std::string fg = "default", bg = "default";
  int sync_depth = 0;
  bool expect_sync = true;  // every glyph is drawn inside a synchronized update
  int origin_x = 0, origin_y = 0;

  void Feed(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, s.size());
        ASSERT_EQ(s[i + 1], '[') << "unexpected escape at " << i;
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) j++;
        ASSERT_LT(j, s.size()) << "unfinished sequence";
        Csi(s.substr(i + 2, j - i - 2), s[j]);
        i = j + 1;
        continue;
      }
      ASSERT_GE(b, 0x20) << "control byte " << int(b) << " at " << i;
      size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      Print(s.substr(i, len));
      i += len;
    }
  }
  void Csi(const std::string& params, char final) {
    if (final == 'C') {
      x += params.empty() ? 1 : std::atoi(params.c_str());
    } else if (final == 'H') {
      int r = 1, c = 1;
      ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &r, &c), 2) << params;
      x = c - 1 - origin_x;
      y = r - 1 - origin_y;
    } else if (final == 'm') {
      std::vector<int> p;
      for (size_t k = 0; k <= params.size();) {
        size_t e = params.find(';', k);
        if (e == std::string::npos) e = params.size();
        p.push_back(std::atoi(params.substr(k, e - k).c_str()));
        k = e + 1;
      }
      for (size_t k = 0; k < p.size(); k++) {
        ASSERT_TRUE(p[k] == 38 || p[k] == 48) << "SGR " << params;
        std::string* target = p[k] == 38 ? &fg : &bg;
        if (p[k + 1] == 2) {
          *target = std::to_string(p[k + 2]) + "," + std::to_string(p[k + 3]) + "," +
                    std::to_string(p[k + 4]);
          k += 4;
        } else {
          ASSERT_EQ(p[k + 1], 5);
          *target = std::to_string(p[k + 2]);
          target->insert(0, 1, 'i');
          k += 2;
        }
      }
    } else if (params == "?25" && (final == 'h' || final == 'l')) {
      cursor_visible = final == 'h';
    } else if (params == "?2026" && final == 'h') {
      sync_depth++;
    } else if (params == "?2026" && final == 'l') {
      sync_depth--;
    } else {
      FAIL() << "unknown sequence CSI " << params << final;
    }
  }
  void Print(const std::string& glyph) {
    ASSERT_TRUE(x >= 0 && x < kCols && y >= 0 && y < kRows) << "draws outside the screen";
    ASSERT_EQ(sync_depth, expect_sync ? 1 : 0) << "synchronized update expected: " << expect_sync;
    cells[y * kCols + x] = Shown{glyph, fg, bg};
    x++;
  }
};

std::string Rgb(const uint8_t* dac, int entry) {
  auto s = [](uint8_t v) { return std::to_string(static_cast<int>(std::lround(v * 255.0 / 63))); };
  return s(dac[entry * 3]) + "," + s(dac[entry * 3 + 1]) + "," + s(dac[entry * 3 + 2]);
}

// What a VGA shows for the frame, worked out independently of the renderer.
void ExpectShows(const MiniTerminal& t, const TestFrame& f) {
  int wrong = 0;
  for (int y = 0; y < kRows; y++) {
    for (int x = 0; x < kCols; x++) {
      const uint8_t ch = f.text[(y * 80 + x) * 2], attr = f.text[(y * 80 + x) * 2 + 1];
      const int bg = (attr >> 4) & 7;
      const int fg = (attr & 0x80) && !f.frame.blink_on ? bg : attr & 15;
      const MiniTerminal::Shown& c = t.cells[y * kCols + x];
      // What cannot be seen may be anything: a blank's foreground, a full block's background.
      const bool blank = std::string(pc::Cp437Glyph(ch)) == " ";
      if (c.glyph != pc::Cp437Glyph(ch) || (!blank && c.fg != Rgb(f.dac, fg)) ||
          (ch != 0xDB && c.bg != Rgb(f.dac, bg))) {
        if (wrong++ < 5) {
          ADD_FAILURE() << "cell " << x << "," << y << " shows '" << c.glyph << "' " << c.fg
                        << " on " << c.bg << ", wants '" << pc::Cp437Glyph(ch) << "' "
                        << Rgb(f.dac, fg) << " on " << Rgb(f.dac, bg);
        }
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
    EXPECT_EQ(pc::term::ScaleLevel(static_cast<uint8_t>(v)), std::lround(v * 255.0 / 63)) << v;
  }
}

TEST(TerminalColours, Nearest256IsTheNearestCubeOrGreyEntry) {
  auto level = [](int i) { return i == 0 ? 0 : 55 + 40 * i; };
  for (int r = 0; r < 64; r += 3) {
    for (int g = 0; g < 64; g += 3) {
      for (int b = 0; b < 64; b += 3) {
        const int R = pc::term::ScaleLevel(r), G = pc::term::ScaleLevel(g),
                  B = pc::term::ScaleLevel(b);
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
        const int got = pc::term::Nearest256(R, G, B);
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
  for (bool blink : {true, false}) {
    TestFrame f;
    f.frame.blink_on = blink;
    ScreenRenderer r(ColorMode::TrueColor, kSync);
    std::string out;
    EXPECT_EQ(r.Render(f.frame, &out), 2000u);
    MiniTerminal t;
    t.Feed(out);
    ExpectShows(t, f);
    EXPECT_FALSE(t.cursor_visible);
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

  // Alternating foregrounds: an SGR per cell, naming only the foreground.
  TestFrame d(c);
  for (int x = 10; x < 20; x++) d.Put(x, 5, 'd', x % 2 ? 0x01 : 0x02);
  out.clear();
  r.Render(d.frame, &out);
  EXPECT_EQ(Count(out, "m"), 10u);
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
  EXPECT_EQ(t.cells[24 * 80 + 64].fg, t.cells[24 * 80 + 64].bg) << "off: drawn in its background";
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
  r.SetOrigin(5, 3);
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
