// The palette model and the fades: increments, truncation, the 63 steps, the sliding
// rows, and what the DAC shows at the end.
#include <gtest/gtest.h>

#include "intro/intro.h"
#include "tests/intro/run_piece.h"

namespace {

void StandardPaletteInModel() {
  for (int i = 0; i < 48; ++i) Col[i] = OrgPal[i] * 65536;
}

void FadeOut() {
  FadeUp(0, 0, 0, 0, 0, 0, 1);
}
void FadeInStandard() {
  FadeUp(42, 42, 42, 0, 0, 42, 0);
}

// DAC level of component `c` (0 red, 1 green, 2 blue) of entry `n`.
int Dac(const Shown& frame, int n, int c) {
  return frame.dac[n * 3 + c];
}

// The standard palette from the rule of the colour text modes: bit 0 blue, bit 1 green,
// bit 2 red at 42, bit 3 adds 21 to all three; brown (6) has its green halved.
TEST(Palette, StandardPaletteFollowsTheTextModeRule) {
  for (int n = 0; n < 16; ++n) {
    const int bright = n & 8 ? 21 : 0;
    const int red = (n & 4 ? 42 : 0) + bright;
    const int green = n == 6 ? 21 : (n & 2 ? 42 : 0) + bright;
    const int blue = (n & 1 ? 42 : 0) + bright;
    EXPECT_EQ(OrgPal[n * 3], red) << "entry " << n;
    EXPECT_EQ(OrgPal[n * 3 + 1], green) << "entry " << n;
    EXPECT_EQ(OrgPal[n * 3 + 2], blue) << "entry " << n;
  }
}

TEST(Fade, OutFromStandardLeavesOneSixtyFourthAndBlackDac) {
  auto frames = RunOnMachine([] {
    StandardPaletteInModel();
    FadeOut();
  });
  for (int i = 0; i < 48; ++i) EXPECT_EQ(Col[i], OrgPal[i] * 65536 / 64) << "component " << i;
  for (int i = 0; i < 48; ++i) EXPECT_EQ(frames.back().dac[i], 0) << "component " << i;
}

// A VGA shows attribute colour n from DAC entry palette[n], and the BIOS's mode set leaves
// colour 6 on entry 14h and colours 8-15 on entries 38h-3Fh, which no fade writes: a fade
// after the mode set alone leaves those nine at the BIOS's levels. The program's
// SetVgaMode loads the identity palette, and then every colour fades.
TEST(Fade, ReachesAllSixteenColoursOnlyAfterTheProgramsPaletteLoad) {
  struct Case {
    const char* what;
    void (*mode_set)();
    bool all_fade;
  } cases[] = {
      {"the BIOS's mode set alone",
       [] {
         RmRegs regs{};
         regs.x.ax = 3;
         RealModeInt(0x10, &regs);
       },
       false},
      {"the program's SetVgaMode", [] { SetVgaMode(3); }, true},
  };
  for (const Case& c : cases) {
    auto frames = RunOnMachine([&] {
      c.mode_set();
      StandardPaletteInModel();
      FadeOut();
    });
    for (int n = 0; n < 16; ++n) {
      const bool untouched = !c.all_fade && (n == 6 || n >= 8);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Dac(frames.back(), n, k), untouched ? OrgPal[n * 3 + k] : 0)
            << c.what << ": colour " << n << " component " << k;
      }
    }
  }
}

TEST(Fade, StartUpSequenceShowsFortyOneAndSixtyTwo) {
  auto frames = RunOnMachine([] {
    StandardPaletteInModel();
    FadeOut();
    FadeOut();
    FadeInStandard();
  });
  const Shown& last = frames.back();
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(Dac(last, 7, c), 41) << c;
    EXPECT_EQ(Dac(last, 15, c), 62) << c;
  }
  EXPECT_EQ(Dac(last, 1, 0), 0);
  EXPECT_EQ(Dac(last, 1, 1), 0);
  EXPECT_EQ(Dac(last, 1, 2), 41);
}

// The page fade-ins pass 64 and 32 for entry 7 and black for entry 1: from black they
// end at 63 and 31, and entry 1 stays black.
TEST(Fade, PageFadeInsReachFullIntensity) {
  struct Case {
    int red, gren, blue;
    int shown[3];
  } cases[] = {
      {64, 32, 0, {63, 31, 0}},
      {0, 32, 64, {0, 31, 63}},
      {64, 0, 32, {63, 0, 31}},
  };
  for (const Case& c : cases) {
    auto frames = RunOnMachine([&] {
      StandardPaletteInModel();
      FadeOut();
      FadeUp(c.red, c.gren, c.blue, 0, 0, 0, 0);
    });
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(Dac(frames.back(), 7, k), c.shown[k]) << c.red << "," << c.gren << "," << c.blue;
      EXPECT_EQ(Dac(frames.back(), 1, k), 0);
    }
    EXPECT_EQ(Dac(frames.back(), 15, 0), 62);
  }
}

// Entry 7's red component, started at `start` (16.16) and faded towards the argument
// `red`: every increment is the 32-bit difference divided by 64, truncated toward zero,
// and the argument counts only by its low 8 bits, as a signed value.
TEST(Fade, IncrementTruncatesTowardZero) {
  struct Case {
    int32_t start;
    int red;
    int32_t end;
  } cases[] = {
      {63, 0, 63},                   // under 64 units: no movement
      {-63, 0, -63},                 //
      {64, 0, 64 - 63},              // one unit a step
      {100, 0, 100 - 63},            // -100 / 64 is -1, not -2
      {-100, 0, -100 + 63},          // 100 / 64 is 1
      {42 * 65536, 42, 42 * 65536},  // already there
      {42 * 65536 + 63, 42, 42 * 65536 + 63},
      {0, 32, 63 * (32 * 1024)},        // exact increments
      {0, 256 + 32, 63 * (32 * 1024)},  // only the low 8 bits count
      {0, 255, 63 * -1024},             // 255 is -1
  };
  for (const Case& c : cases) {
    RunOnMachine([&] {
      StandardPaletteInModel();
      Col[21] = c.start;
      FadeUp(c.red, 42, 42, 0, 0, 42, 0);
    });
    EXPECT_EQ(Col[21], c.end) << "from " << c.start << " to " << c.red;
  }
}

// Only t = 1 (as a signed 8-bit value) fades to black and slides the rows; any other
// value fades to the standard palette and leaves the screen alone.
TEST(Fade, OnlyOneSelectsFadeToBlack) {
  struct Case {
    int t;
    bool to_black;
  } cases[] = {{1, true}, {257, true}, {0, false}, {2, false}, {-1, false}, {256, false}};
  for (const Case& c : cases) {
    auto frames = RunOnMachine([&] {
      for (int i = 0; i < 48; ++i) Col[i] = 20 * 65536;
      for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 80; ++x) {
          VGA[y * 160 + x * 2] = static_cast<unsigned char>('A' + y);
          VGA[y * 160 + x * 2 + 1] = static_cast<unsigned char>(y + 1);
        }
      }
      FadeUp(42, 42, 42, 0, 0, 42, c.t);
    });
    const Shown& last = frames.back();
    const bool slid = last.Char(24, 0) != 'A' + 24;
    EXPECT_EQ(slid, c.to_black) << "t = " << c.t;
    EXPECT_EQ(Dac(last, 15, 0), c.to_black ? 0 : 62) << "t = " << c.t;
    // Entry 7 goes to its given target in both kinds of fade.
    EXPECT_EQ(Dac(last, 7, 0), 41) << "t = " << c.t;
  }
}

TEST(Fade, ToBlackStretchesTheTopSevenRowsDown) {
  auto frames = RunOnMachine([] {
    StandardPaletteInModel();
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < 80; ++x) {
        VGA[y * 160 + x * 2] = static_cast<unsigned char>('A' + y);
        VGA[y * 160 + x * 2 + 1] = static_cast<unsigned char>(x);
      }
    }
    FadeOut();
  });
  const int former[25] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3,
                          3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6};
  const Shown& last = frames.back();
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(last.Char(y, x), 'A' + former[y]) << "row " << y << " column " << x;
      ASSERT_EQ(last.Attr(y, x), x) << "row " << y << " column " << x;
    }
  }
}

// One step per retrace, 63 of them, whether or not any colour moves.
TEST(Fade, LastsSixtyThreeFrames) {
  struct Case {
    const char* what;
    std::function<void()> before;
    int args[7];
  } cases[] = {
      {"fade-out from standard", StandardPaletteInModel, {0, 0, 0, 0, 0, 0, 1}},
      {"fade-out on black",
       [] {
         for (int32_t& c : Col) c = 0;
       },
       {0, 0, 0, 0, 0, 0, 1}},
      {"fade-in from black",
       [] {
         for (int32_t& c : Col) c = 0;
       },
       {42, 42, 42, 0, 0, 42, 0}},
      {"fade-in onto standard", StandardPaletteInModel, {42, 42, 42, 0, 0, 42, 0}},
  };
  for (const Case& c : cases) {
    size_t during = 0;
    RunOnMachine([&] {
      c.before();
      const size_t before = boot::FramesSoFar();
      const int* a = c.args;
      FadeUp(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
      during = boot::FramesSoFar() - before;
    });
    EXPECT_EQ(during, 63u) << c.what;
  }
}

// The DAC takes the palette as written, low 8 bits of each value; the model stays.
TEST(Palette, SetPaletteWritesTheDacNotTheModel) {
  int32_t model[48];
  auto frames = RunOnMachine([&] {
    StandardPaletteInModel();
    setpalette(3, 256 + 10, 20, 512 + 30);
    setpalette(256 + 9, 1, 2, 3);
    for (int i = 0; i < 48; ++i) model[i] = Col[i];
  });
  EXPECT_EQ(Dac(frames.back(), 3, 0), 10);
  EXPECT_EQ(Dac(frames.back(), 3, 1), 20);
  EXPECT_EQ(Dac(frames.back(), 3, 2), 30);
  EXPECT_EQ(Dac(frames.back(), 9, 0), 1);
  EXPECT_EQ(Dac(frames.back(), 9, 2), 3);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(model[i], OrgPal[i] * 65536) << i;
}

}  // namespace
