// The program's own run on a booted machine: where it leaves the screen and the cursor.
#include <gtest/gtest.h>

#include <string>

#include "intro/intro.h"
#include "on_machine.h"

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

}  // namespace
