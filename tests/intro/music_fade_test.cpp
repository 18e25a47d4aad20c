// The fade of the music at the end: which row changes count, when the volume drops, and
// how long it waits for a song that does not move.
#include <gtest/gtest.h>

#include "intro/intro.h"
#include "machine/pc.h"
#include "tests/intro/run_piece.h"
#include "xm/xm.h"

namespace {

int rows_left = 0;
pc::Nanos row_period = 0;

// Moves the row counter on `rows_left` more times, one every `row_period`, as the sound
// interrupt would.
void NextRowLater() {
  if (rows_left-- <= 0) return;
  pc::Schedule(pc::Now() + row_period, &rows_left, [] {
    ModStatus.CurrRow = ModStatus.CurrRow + 1;
    NextRowLater();
  });
}

TEST(MusicFade, CountsRowChangesAndGivesUpOnAStalledSong) {
  struct Case {
    const char* what;
    int first_row;  // the row counter when the fade starts
    int changes;    // how often the row moves afterwards
    int volume;     // GlobalVolume at the end
    int last_row;   // the row counter at the end
    bool gives_up;  // ends by the stall bound rather than by the 32nd count
  } cases[] = {
      {"the first reading counts against the key code 27", 0, 100, 48, 31, false},
      {"a first row of 27 waits for a change", 27, 100, 48, 27 + 32, false},
      {"no song: the row never moves", 0, 0, 64, 0, true},
      {"no song, first row 27", 27, 0, 64, 27, true},
      {"a song that stops after ten rows", 0, 10, 64 - 5, 10, true},
      {"a song that stops after 31 rows", 0, 31, 48, 31, false},
  };
  const pc::Nanos ms = 1'000'000;
  for (const Case& c : cases) {
    pc::Nanos took = 0, since_last_row = 0;
    RunOnMachine([&] {
      ModStatus.CurrRow = c.first_row;
      GlobalVolume = 64;
      rows_left = c.changes;
      row_period = 23 * ms;
      NextRowLater();
      const pc::Nanos start = pc::Now();
      FadeMusic(27);
      took = pc::Now() - start;
      since_last_row = took - (ModStatus.CurrRow - c.first_row) * row_period;
    });
    EXPECT_EQ(GlobalVolume, c.volume) << c.what;
    EXPECT_EQ(ModStatus.CurrRow, c.last_row) << c.what;
    if (c.gives_up) {
      EXPECT_GE(since_last_row, pc::Nanos{kMusicFadeStallMs} * ms) << c.what;
      EXPECT_LE(since_last_row, pc::Nanos{kMusicFadeStallMs + 50} * ms) << c.what;
    } else {
      EXPECT_LT(since_last_row, 50 * ms) << c.what;
    }
  }
  ModStatus = MODSTATUS{};
}

}  // namespace
