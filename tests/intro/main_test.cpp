// The program's own run on a booted machine: where it leaves the screen and the cursor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "intro/intro.h"
#include "machine/core.h"
#include "machine/pc.h"
#include "tests/intro/run_piece.h"
#include "xm/xm.h"

namespace {

TEST(Program, EndsWithTheClosingLineAndTheCursorUnderIt) {
  Sel = 1;
  int status = -1;
  auto frames = RunOnMachine([&] { status = IntroMain(); }, "Space Down Esc");
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(frames.empty());
  const Shown& last = frames.back();
  std::string top;
  for (int x = 0; x < 6; ++x) top += static_cast<char>(last.Char(0, x));
  EXPECT_EQ(top, "Tarvok");
  for (int i = 12; i < 4000; i += 2) ASSERT_EQ(last.text[i], ' ') << "cell " << i / 2;
  EXPECT_EQ(last.cursor_x, 0);
  EXPECT_EQ(last.cursor_y, 1);
  EXPECT_EQ(Sel, 2) << "the selection is kept for the whole run";
  Sel = 1;
}

// Keys typed after Esc, while the screens and the music fade, are not left in the BIOS
// buffer for DOS to type at its prompt.
TEST(Program, LeavesNoKeyTypedDuringTheClosingFadesForDos) {
  Sel = 1;
  int left = -1;
  RunOnMachine(
      [&] {
        IntroMain();
        left = pc::KeyboardCount();
      },
      "Space +100 Esc +300 d i r +1500 Enter");
  EXPECT_EQ(left, 0);
  Sel = 1;
}

// With the card and the song, the music fades over 32 row changes after Esc, while the
// interrupt plays: the master volume ends 16 steps down.
TEST(Program, FadesTheMusicOutAtTheEnd) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(INTRO_SONG_DIR), 0);
  Sel = 1;
  RunOnMachine([] { IntroMain(); }, "Space +6000 Esc");
  ASSERT_EQ(chdir(here), 0);
  EXPECT_GT(ModStatus.NrPatt, 0u) << "no song was loaded";
  EXPECT_EQ(GlobalVolume, 48);
  ModStatus = MODSTATUS{};
}

}  // namespace
