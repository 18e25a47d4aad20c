// The text screen: BIOS calls through their registers, drawing into text memory, and the
// fixed points of the two pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "intro/intro.h"
#include "platform/platform.h"
#include "tests/intro/run_piece.h"

namespace {

// Since 7 is odd, i * 7 + 3 runs through all 256 byte values before repeating, so leftover junk
// won't pass for a cleared or copied screen.
void FillWithJunk(int bytes) {
  for (int i = 0; i < bytes; ++i) VGA[i] = static_cast<unsigned char>(i * 7 + 3);
}

TEST(Screen, ClearScreenLeavesCharacterZeroInGreyEverywhere) {
  unsigned char after = 0;
  auto frames = RunOnMachine([&] {
    // The screen is 80 * 25 * 2 = 4000 bytes. The fill goes one cell further, so byte 4000 holds a
    // known value: 28003 cut to a byte, 99.
    FillWithJunk(4002);
    ClearScreen();
    // Read inside the piece, while VGA still points into the running machine's memory.
    after = VGA[4000];
  });
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(frames.back().Char(y, x), 0) << y << "," << x;
      ASSERT_EQ(frames.back().Attr(y, x), 7) << y << "," << x;
    }
  }
  EXPECT_EQ(after, static_cast<unsigned char>(4000 * 7 + 3)) << "wrote past the screen";
}

TEST(Screen, PicturesAreCopiedWhole) {
  struct Case {
    const char* name;
    void (*show)();
    const unsigned char* picture;
  } cases[] = {{"MAIN", ShowMain, MAIN}, {"DISK", ShowDisk, DISK}};
  for (const Case& c : cases) {
    unsigned char after = 0;
    auto frames = RunOnMachine([&] {
      // The junk goes in first, so a copy that stops short leaves bytes that differ from the
      // picture.
      FillWithJunk(4002);
      c.show();
      after = VGA[4000];
    });
    EXPECT_EQ(std::memcmp(frames.back().text, c.picture, 4000), 0) << c.name;
    EXPECT_EQ(after, static_cast<unsigned char>(4000 * 7 + 3))
        << c.name << " wrote past the screen";
  }
}

// The cursor position goes to DH (row) and DL (column): text printed next lands there.
TEST(Screen, CursorPositionAndShape) {
  auto frames = RunOnMachine([] {
    SetVgaMode(3);
    SetDispPage(0);
    // Column first, then row, while Char() below takes the row first. Printing one character moves
    // the cursor on from column 5 to 6.
    SetCursorpos(5, 7);
    DosPrintf("x");
    SetShape(0x20);
  });
  const Shown& last = frames.back();
  EXPECT_EQ(last.Char(7, 5), 'x');
  EXPECT_EQ(last.cursor_x, 6);
  EXPECT_EQ(last.cursor_y, 7);
  EXPECT_FALSE(last.cursor_visible);
}

// A mode set leaves spaces, unlike ClearScreen, which leaves character 0.
TEST(Screen, ModeSetClearsTheScreen) {
  auto frames = RunOnMachine([] {
    FillWithJunk(4000);
    SetVgaMode(3);
  });
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) ASSERT_EQ(frames.back().Char(y, x), ' ') << y << "," << x;
  }
}

// A row takes 160 bytes and a cell two, character first: row 16, column 35 is at 16 * 160 + 70 =
// 2630, its attribute at 2631.
std::string Text(const unsigned char* picture, int y, int x, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(picture[y * 160 + (x + i) * 2]);
  return s;
}

std::string Attrs(const unsigned char* picture, int y, int x, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // Two hex digits, the space and the terminating zero fill the four bytes exactly.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", picture[y * 160 + (x + i) * 2 + 1]);
    s += buf;
  }
  return s;
}

std::string Repeat(const char* a, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += a;
  return s;
}

// Attribute 0x11 is blue on blue and 0x17 grey on blue, so the stored colours follow the letters:
// 3 + 6 + 3 cells for the first entry, 3 + 5 + 4 for the second.
TEST(Pictures, MenuEntriesAndHint) {
  EXPECT_EQ(Text(MAIN, 16, 35, 12), "   Tarvok   ");
  EXPECT_EQ(Text(MAIN, 17, 35, 12), "   ABOUT    ");
  EXPECT_EQ(Text(MAIN, 18, 35, 12), "MUSIC DISK 1");
  EXPECT_EQ(Attrs(MAIN, 16, 35, 12), Repeat("11 ", 3) + Repeat("17 ", 6) + Repeat("11 ", 3));
  EXPECT_EQ(Attrs(MAIN, 17, 35, 12), Repeat("11 ", 3) + Repeat("17 ", 5) + Repeat("11 ", 4));
  EXPECT_EQ(Attrs(MAIN, 18, 35, 12), Repeat("17 ", 12));
  EXPECT_EQ(Text(MAIN, 24, 68, 11), "Esc to quit");
  EXPECT_EQ(Attrs(MAIN, 24, 68, 11), Repeat("21 ", 11));
}

TEST(Pictures, TitlePrompt) {
  EXPECT_EQ(Text(DISK, 24, 64, 12), "Press a key!");
  // 0x8F is bright white on black with bit 7 set, the blink bit in the usual text mode.
  EXPECT_EQ(Attrs(DISK, 24, 64, 12), Repeat("8F ", 12));
}

// Each set is an upper limit: a stray attribute fails, but a listed one that the picture lacks
// does not.
TEST(Pictures, OnlyTheirOwnAttributes) {
  struct Case {
    const char* name;
    const unsigned char* picture;
    std::set<int> allowed;
  } cases[] = {
      {"MAIN", MAIN, {0x01, 0x02, 0x04, 0x05, 0x07, 0x0F, 0x10, 0x11, 0x17, 0x21}},
      {"DISK", DISK, {0x00, 0x09, 0x0F, 0x10, 0x18, 0x19, 0x33, 0x70, 0x77, 0x78, 0x7F, 0x8F}},
  };
  for (const Case& c : cases) {
    // Attributes sit at the odd offsets, so i / 2 is the cell number, row * 80 + column.
    for (int i = 1; i < 4000; i += 2)
      EXPECT_TRUE(c.allowed.count(c.picture[i]))
          << c.name << " cell " << i / 2 << " has attribute " << int{c.picture[i]};
  }
}

}  // namespace
