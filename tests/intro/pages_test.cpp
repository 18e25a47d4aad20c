// The menu highlight and the three pages: where every line lands, in which attribute,
// and where each page leaves the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "intro/intro.h"
#include "tests/intro/run_piece.h"

namespace {

TEST(Menu, HighlightFollowsSel) {
  struct Case {
    int sel;
    int selected_row;  // 0: none
  } cases[] = {{1, 16}, {2, 17}, {3, 18}, {0, 0}, {4, 0}, {-1, 0}, {127, 0}};
  for (const Case& c : cases) {
    auto frames = RunOnMachine([&] {
      ShowMain();
      Sel = static_cast<int8_t>(c.sel);
      printmeny();
      // Sel is a global that outlives the run, so it is put back for later tests.
      Sel = 1;
    });
    const Shown& last = frames.back();
    for (int i = 0; i < 4000; ++i) {
      const int y = i / 160, x = (i % 160) / 2;
      // The highlight field is columns 35 to 46 of the three rows. Byte 2631, for example, is row
      // 16 (2560 to 2719), column 71 / 2 = 35, and being odd it is an attribute.
      const bool field = y >= 16 && y <= 18 && x >= 35 && x <= 46;
      if (field && i % 2 == 1) {
        ASSERT_EQ(last.text[i], y == c.selected_row ? 0x12 : 0x17)
            << "Sel " << c.sel << " row " << y << " column " << x;
      } else {
        // Covers the characters inside the field too: printmeny may change only attributes there,
        // and nothing at all outside it.
        ASSERT_EQ(last.text[i], MAIN[i]) << "Sel " << c.sel << " changed byte " << i;
      }
    }
  }
}

// One row of a shown screen as a string, character 0 kept as it is.
std::string Row(const Shown& s, int y) {
  std::string row;
  for (int x = 0; x < 80; ++x) row += static_cast<char>(s.Char(y, x));
  return row;
}

// The row with its untouched tail (character 0) cut off.
std::string Written(const Shown& s, int y) {
  std::string row = Row(s, y);
  // On a row of zeros find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty. Trailing blanks are kept, because a page wrote them.
  return row.substr(0, row.find_last_not_of('\0') + 1);
}

struct PageRun {
  Shown last;
  int dac7[3];
};

// Draws a page over a screen full of junk with entry 7 lit, as the menu leaves it.
PageRun DrawPage(void (*page)()) {
  auto frames = RunOnMachine([page] {
    // With junk in the cells and entry 7 lit, a page passes only if it clears the screen and
    // darkens the entry itself.
    for (int i = 0; i < 4000; ++i) VGA[i] = static_cast<unsigned char>(i * 13 + 1);
    setpalette(7, 42, 42, 42);
    page();
  });
  PageRun run{frames.back(), {}};
  // Entry 7 starts at DAC byte 7 * 3 = 21.
  for (int k = 0; k < 3; ++k) run.dac7[k] = frames.back().dac[21 + k];
  return run;
}

// What every page shares: entry 7 black, attribute 7 everywhere, row 0 and row 24
// untouched, no line reaching column 79, the cursor where the page ends.
TEST(Pages, CommonFrame) {
  struct Case {
    const char* name;
    void (*page)();
    int cursor_row;
  } cases[] = {{"Tarvok", Tarvok, 21}, {"About", About, 24}, {"Music", Music, 18}};
  for (const Case& c : cases) {
    const PageRun run = DrawPage(c.page);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(run.dac7[k], 0) << c.name;
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < 80; ++x)
        ASSERT_EQ(run.last.Attr(y, x), 7) << c.name << " " << y << "," << x;
      // Cleared cells hold character 0, so anything else in column 79 was written by a line that
      // long.
      EXPECT_EQ(run.last.Char(y, 79), 0) << c.name << " row " << y << " is 80 characters long";
    }
    EXPECT_EQ(Written(run.last, 0), "") << c.name;
    EXPECT_EQ(Written(run.last, 24), "") << c.name;
    EXPECT_EQ(run.last.cursor_x, 0) << c.name;
    EXPECT_EQ(run.last.cursor_y, c.cursor_row) << c.name;
  }
}

TEST(Pages, GroupPageLayout) {
  const Shown s = DrawPage(Tarvok).last;
  int logo_lines = 0;
  for (int y = 1; y <= 9; ++y) {
    EXPECT_LE(Written(s, y).size(), 74u) << "logo row " << y;
    // Each non-empty row adds 1, so up to two of the nine logo rows may be blank.
    logo_lines += !Written(s, y).empty();
  }
  EXPECT_GE(logo_lines, 7);
  EXPECT_EQ(Written(s, 10), "");
  const char* roles[] = {"Leaders", "High Council", "Bot Master", "Musicans",
                         "Coders",  "Atists",       "Couriers"};
  for (int i = 0; i < 7; ++i) {
    const std::string row = Written(s, 11 + i);
    char head[20];
    // Four blanks, the role padded to 13 and ": " make 19 characters, which with the ending zero
    // just fill head.
    std::snprintf(head, sizeof head, "    %-13s: ", roles[i]);
    ASSERT_GE(row.size(), 20u) << roles[i];
    EXPECT_EQ(row.substr(0, 19), head) << roles[i];
    // Names, each separated by a blank, the small square and a blank.
    const std::string names = row.substr(19) + " \xFE ";
    // The separator appended to names lets the last name end like the others. For "A", separator,
    // "B", the first ends at 1 and the next starts at 1 + 3 = 4. A doubled separator gives an
    // empty name, and a square lacking a blank stays inside a name; both fail below.
    for (size_t at = 0, end; (end = names.find(" \xFE ", at)) != std::string::npos; at = end + 3) {
      const std::string name = names.substr(at, end - at);
      EXPECT_FALSE(name.empty() || name.front() == ' ' || name.back() == ' ' ||
                   name.find('\xFE') != std::string::npos)
          << roles[i] << ": " << row;
    }
  }
  EXPECT_EQ(Written(s, 18), "    Others       :");
  for (int y = 19; y <= 20; ++y) {
    const std::string row = Written(s, y);
    // More than 31 characters means that something follows the ": " in columns 29 and 30.
    ASSERT_GT(row.size(), 31u) << "row " << y;
    EXPECT_EQ(row.substr(0, 19), std::string(19, ' ')) << "row " << y;
    EXPECT_NE(row[19], ' ') << "row " << y;
    EXPECT_EQ(row.substr(29, 2), ": ") << "row " << y;
  }
  for (int y = 21; y < 25; ++y) EXPECT_EQ(Written(s, y), "") << "row " << y;
}

TEST(Pages, MessagesPageLayout) {
  const Shown s = DrawPage(About).last;
  const int empty[] = {0, 6, 11, 16};
  for (int y : empty) EXPECT_EQ(Written(s, y), "") << "row " << y;
  for (int y = 1; y <= 17; ++y) {
    if (y != 6 && y != 11 && y != 16) {
      EXPECT_NE(Written(s, y), "") << "row " << y;
    }
  }
  // Name left-aligned in 12 characters, then the address, under a reserved domain.
  const std::regex address("[a-z0-9.]+@([a-z0-9]+\\.)*example\\.(org|com|net)");
  for (int y = 18; y <= 23; ++y) {
    const std::string row = Written(s, y);
    ASSERT_GT(row.size(), 15u) << "row " << y;
    EXPECT_NE(row[0], ' ') << "row " << y;
    EXPECT_EQ(row.substr(12, 3), "-  ") << "row " << y;
    // regex_match must take the whole rest of the row, so a trailing blank or a second word fails
    // as well.
    EXPECT_TRUE(std::regex_match(row.substr(15), address)) << "row " << y << ": " << row;
  }
}

TEST(Pages, SongListLayout) {
  const Shown s = DrawPage(Music).last;
  const char* labels[5] = {"Title  : ", "Artist : ", "Style  : ", "Length : ", "Format : "};
  for (int block = 0; block < 3; ++block) {
    for (int line = 0; line < 5; ++line) {
      const int y = 1 + block * 6 + line;
      const std::string row = Written(s, y);
      std::string left = labels[line], right = labels[line];
      // Labels are compared letter by letter, and the length label differs by position: the right
      // column has its own in all three blocks, the left only in the last.
      if (line == 3) {
        right = "Lenght : ";
        if (block == 2) left = "Lenght : ";
      }
      // Guarantees that the fixed columns indexed below, up to 52, exist.
      ASSERT_GT(row.size(), 52u) << "row " << y;
      EXPECT_EQ(row.substr(0, 13), std::string(13, ' ')) << "row " << y;
      EXPECT_EQ(row.substr(13, 9), left) << "row " << y;
      EXPECT_EQ(row.substr(43, 9), right) << "row " << y;
      EXPECT_NE(row[22], ' ') << "row " << y;
      EXPECT_NE(row[52], ' ') << "row " << y;
      EXPECT_EQ(row[42], ' ') << "row " << y << ": the left value runs into the right field";
      if (line == 3) {
        const std::regex length("[0-9]+m [0-5][0-9]s");
        // The left value is cut just after its "s": in "3m 05s" from column 22 the "s" is at 27,
        // and 27 - 21 = 6 characters. The right value must run to the end of the row.
        EXPECT_TRUE(std::regex_match(row.substr(22, row.find('s', 22) - 21), length)) << row;
        EXPECT_TRUE(std::regex_match(row.substr(52), length)) << row;
      }
    }
  }
  EXPECT_EQ(Written(s, 6), "");
  EXPECT_EQ(Written(s, 12), "");
  for (int y = 18; y < 25; ++y) EXPECT_EQ(Written(s, y), "") << "row " << y;
}

}  // namespace
