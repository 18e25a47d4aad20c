// The row sequencer: song position, note starts, volume column and effects.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "machine/pc.h"
#include "song_fixture.h"

using namespace fixture;

namespace {

// A looping instrument of 100 points, loop 20..80.
int LoopingInstrument(int8_t finetune = 0, int8_t reltone = 0) {
  Sample s;
  s.points.assign(100, 10);
  s.loop_start = 20;
  s.loop_end = 80;
  s.type = 1;
  s.finetune = finetune;
  s.reltone = reltone;
  return AddInstrument(s);
}

// A sample without a loop, long enough that a few rows never reach its end.
int LongInstrument() {
  Sample s;
  s.points.assign(5000, 10);
  return AddInstrument(s);
}

// (song position, row) that each of `calls` calls of NextPos plays.
std::vector<std::pair<int, int>> Positions(int calls) {
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < calls; ++i) {
    NextPos();
    seen.emplace_back(ModStatus.CurrPattern, ModStatus.CurrRow - 1);
  }
  return seen;
}

TEST(NoteStart, NewNoteStepThenSlideStep) {
  ClearSong(1);
  int in = LoopingInstrument();
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
  SetCell(0, 2, 0, 128, 0, 0, 0x1, 0);  // slide up by 0
  SetCell(0, 3, 0, 128, 0, 0, 0x1, 28);
  SetCell(0, 4, 0, 128, 0, 0, 0x2, 100);
  NextPos();
  EXPECT_EQ(Track[0].Freq, 428);
  EXPECT_EQ(Track[0].oFreq, 428);
  EXPECT_EQ(Track[0].Step, 88u);
  NextPos();
  EXPECT_EQ(Track[0].Freq, 0);  // no note on this row; the pitch carries on
  EXPECT_EQ(Track[0].Step, 88u);
  NextPos();
  EXPECT_EQ(Track[0].oFreq, 428);
  EXPECT_EQ(Track[0].Step, 96u);  // 41134 / 428, not 37806 / 428
  NextPos();
  EXPECT_EQ(Track[0].oFreq, 400);
  EXPECT_EQ(Track[0].Step, 41134u / 400);
  NextPos();
  EXPECT_EQ(Track[0].oFreq, 500);
  EXPECT_EQ(Track[0].Step, 41134u / 500);
}

TEST(NoteStart, FineTuneScalesThePeriod) {
  const struct {
    int8_t finetune;
    int32_t period;
  } cases[] = {{0, 428}, {16, 375}, {-16, 481}, {64, 214}, {-128, 856}, {127, 4}, {1, 425}};
  for (const auto& c : cases) {
    ClearSong(1);
    int in = LoopingInstrument(c.finetune);
    SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
    NextPos();
    EXPECT_EQ(Track[0].Freq, c.period) << int{c.finetune};
    EXPECT_EQ(Track[0].oFreq, c.period) << int{c.finetune};
    EXPECT_EQ(Track[0].Step, static_cast<uint32_t>(37806 / c.period)) << int{c.finetune};
  }
}

TEST(NoteStart, SampleAndLoopBoundsComeFromTheInstrument) {
  ClearSong(2);
  Sample plain;
  plain.points.assign(30, 1);
  int first = AddInstrument(plain);
  int looping = LoopingInstrument();  // points 30..129, loop 50..110
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(looping));
  SetCell(0, 0, 1, kC4, static_cast<int8_t>(first));
  ModSpeed = 0;  // keep the positions where the note put them
  NextPos();
  EXPECT_EQ(Track[0].SPos, 30u * 256);
  EXPECT_EQ(Track[0].SEnd, 130u);
  EXPECT_EQ(Track[0].Lend, 110u);
  EXPECT_EQ(Track[0].Lstart, 50u * 256);
  EXPECT_EQ(Track[1].SPos, 0u);
  EXPECT_EQ(Track[1].SEnd, 30u);
  EXPECT_EQ(Track[1].Lend, 60u);   // twice the end: a sample without a loop
  EXPECT_EQ(Track[1].Lstart, 0u);  // left as it was
}

TEST(NoteStart, NoteWithoutInstrumentPlaysTheLastOne) {
  ClearSong(1);
  Sample other;
  other.points.assign(40, 1);
  AddInstrument(other);
  int in = LoopingInstrument(0, 12);  // points 40..139, loop 60..120
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
  SetCell(0, 3, 0, kC4);  // note alone
  NextPos();
  NextPos();
  NextPos();
  EXPECT_NE(Track[0].SPos, 40u * 256);  // has moved on
  NextPos();
  EXPECT_EQ(Track[0].InstNr, in);
  EXPECT_EQ(Track[0].Freq, 214);  // relative tone 12: an octave up
  EXPECT_EQ(Track[0].SEnd, 140u);
  EXPECT_EQ(Track[0].Lend, 120u);
  EXPECT_EQ(Track[0].Lstart, 60u * 256);
  EXPECT_GT(Track[0].SPos, 40u * 256);  // restarted at 40 and mixed one row from there
  EXPECT_LT(Track[0].SPos, 140u * 256);
}

TEST(NoteStart, InstrumentAloneChangesInstrumentWithoutRestart) {
  ClearSong(1);
  int a = LoopingInstrument();
  Sample quiet;
  quiet.points.assign(10, 1);
  quiet.volume = 0;
  int b = AddInstrument(quiet);
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(a));
  SetCell(0, 1, 0, 128, static_cast<int8_t>(b));
  NextPos();
  uint32_t pos = Track[0].SPos;
  uint32_t end = Track[0].SEnd;
  NextPos();
  EXPECT_EQ(Track[0].InstNr, b);
  EXPECT_EQ(Track[0].SEnd, end);
  EXPECT_EQ(Track[0].Step, 88u);
  EXPECT_GT(Track[0].SPos, pos);
}

// Note byte 0 and 97 are notes like any other: note + relative tone - 2 indexes Fred.
TEST(NoteStart, NoteBytesZeroAndKeyOff) {
  const struct {
    uint8_t note;
    int8_t reltone;
    bool starts;
    int32_t period;  // of the row; 0 when none starts or the entry is 0
  } cases[] = {
      {0, 0, false, 0}, {0, 2, true, 6464}, {0, 5, true, 5424}, {97, 0, true, 0}, {96, 1, true, 0},
  };
  for (const auto& c : cases) {
    ClearSong(1);
    int first = LoopingInstrument();
    int in = LoopingInstrument(0, c.reltone);  // points 100..199
    SetCell(0, 0, 0, kC4, static_cast<int8_t>(first));
    SetCell(0, 1, 0, c.note, static_cast<int8_t>(in));
    NextPos();
    uint32_t sounding = Track[0].SPos;
    ModSpeed = 0;
    NextPos();
    SCOPED_TRACE(testing::Message() << "note " << int{c.note} << " reltone " << int{c.reltone});
    EXPECT_EQ(Track[0].Freq, c.period);
    if (!c.starts) {
      EXPECT_EQ(Track[0].SPos, sounding);
      EXPECT_EQ(Track[0].SEnd, 100u);
    } else {
      EXPECT_EQ(Track[0].SPos, 100u * 256);  // the sample restarts, period 0 included
      EXPECT_EQ(Track[0].SEnd, 200u);
      if (c.period == 0) {
        EXPECT_EQ(Track[0].Step, 88u);  // pitch of the previous note
        EXPECT_EQ(Track[0].oFreq, 428);
      } else {
        EXPECT_EQ(Track[0].Step, static_cast<uint32_t>(37806 / c.period));
        EXPECT_EQ(Track[0].oFreq, c.period);
      }
    }
  }
}

TEST(NoteStart, EmptyNoteLetsTheSampleRunAndStillActs) {
  ClearSong(1);
  int in = LongInstrument();
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
  SetCell(0, 1, 0, 128, 0, 0x30, 0x1, 8);
  NextPos();
  uint32_t pos = Track[0].SPos;
  NextPos();
  EXPECT_GT(Track[0].SPos, pos);
  EXPECT_EQ(Track[0].Volume, 0x20);
  EXPECT_EQ(Track[0].oFreq, 420);
}

// Volume column and the volume effects: 8-bit arithmetic without clamping.
TEST(Volume, ColumnAndEffectsTable) {
  const struct {
    int8_t start;
    uint8_t column;
    uint8_t effect;
    uint8_t param;
    int8_t result;
  } cases[] = {
      {30, 0x10, 0, 0, 0},       {30, 0x50, 0, 0, 64},      {30, 0x51, 0, 0, 30},
      {30, 0x0F, 0, 0, 30},      {30, 0x60, 0, 0, 29},      {30, 0x6F, 0, 0, 29},
      {30, 0x70, 0, 0, 31},      {30, 0x7F, 0, 0, 31},      {30, 0x8C, 0, 0, 29},
      {30, 0x93, 0, 0, 31},      {30, 0xA0, 0, 0, 30},      {30, 0xF5, 0, 0, 30},
      {127, 0x75, 0, 0, -128},   {-128, 0x61, 0, 0, 127},   {0, 0x80, 0, 0, -1},
      {30, 0, 0xA, 0x0F, 15},    {30, 0, 0xA, 0x10, 31},    {30, 0, 0xA, 0xF3, 45},
      {120, 0, 0xA, 0xF0, -121}, {-120, 0, 0xA, 0x0F, 121}, {30, 0, 0xC, 0x40, 64},
      {30, 0, 0xC, 200, -56},    {30, 0x20, 0xA, 0x20, 18}, {30, 0x60, 0xC, 5, 5},
  };
  for (const auto& c : cases) {
    ClearSong(1);
    Track[0].Volume = c.start;
    SetCell(0, 0, 0, 128, 0, static_cast<int8_t>(c.column), static_cast<int8_t>(c.effect),
            static_cast<int8_t>(c.param));
    NextPos();
    EXPECT_EQ(Track[0].Volume, c.result) << "start " << int{c.start} << " column " << int{c.column}
                                         << " effect " << int{c.effect} << " " << int{c.param};
  }
}

TEST(Effects, SetSpeed) {
  const struct {
    uint8_t param;
    int32_t speed;
  } cases[] = {{0, 0}, {1, 441}, {3, 1323}, {31, 13671}, {32, 2646}, {255, 2646}};
  for (const auto& c : cases) {
    ClearSong(1);
    SetCell(0, 0, 0, 128, 0, 0, 0xF, static_cast<int8_t>(c.param));
    std::memset(pc::Memory() + kBuffer1 * 16, 0xAB, kMaxBlock);
    NextPos();
    EXPECT_EQ(ModSpeed, c.speed) << int{c.param};
    EXPECT_EQ(ModStatus.CurrRow, 1) << int{c.param};
    // Exactly ModSpeed bytes are copied.
    const uint8_t* buffer = pc::Memory() + kBuffer1 * 16;
    EXPECT_EQ(buffer[c.speed], 0xAB) << int{c.param};
    if (c.speed > 0) {
      EXPECT_EQ(buffer[c.speed - 1], 126) << int{c.param};
    }
  }
}

TEST(Effects, SpeedZeroStillAdvancesRows) {
  ClearSong(1, 3);
  SetOrder({0, 1});
  SetCell(0, 0, 0, 128, 0, 0, 0xF, 0);
  EXPECT_EQ(Positions(5),
            (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}));
  EXPECT_EQ(ModSpeed, 0);
}

TEST(Effects, HighestChannelSetsTheSpeed) {
  ClearSong(3);
  SetCell(0, 0, 0, 128, 0, 0, 0xF, 2);
  SetCell(0, 0, 1, 128, 0, 0, 0xF, 40);  // ignored
  SetCell(0, 0, 2, 128, 0, 0, 0xF, 4);
  NextPos();
  EXPECT_EQ(ModSpeed, 4 * 441);
  EXPECT_EQ(Block().size(), 4u * 441);
}

TEST(Effects, PatternBreakEndsThePattern) {
  // Channel 3 marks every cell with a do-nothing effect whose parameter is the row.
  ClearSong(4, 8);
  SetOrder({0, 1, 2});
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 8; ++r) SetCell(p, r, 3, 128, 0, 0, 0x8, static_cast<int8_t>(r));
  SetCell(0, 2, 0, 128, 0, 0, 0xD, 0x10);
  SetCell(1, 1, 0, 128, 0, 0, 0xD, 0);  // in several channels: as one
  SetCell(1, 1, 2, 128, 0, 0, 0xD, 5);
  SetCell(2, 0, 1, 128, 0, 0, 0xD, 0);  // last position: on to Restart
  std::vector<std::pair<int, int>> played;
  for (int i = 0; i < 7; ++i) {
    NextPos();
    played.emplace_back(ModStatus.CurrPattern, Track[3].EffectParam);
  }
  EXPECT_EQ(played, (std::vector<std::pair<int, int>>{
                        {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}, {0, 0}}));
}

TEST(Effects, EveryChannelIsReadBeforeAnyActs) {
  // A break in channel 0 moves the row counter to the row count; channel 1 must still see
  // the row being played, not the cell at the new row number.
  ClearSong(2, 4);
  int in = LoopingInstrument();
  SetCell(0, 2, 0, 128, 0, 0, 0xD, 0);
  SetCell(0, 4, 1, kC4, static_cast<int8_t>(in));
  NextPos();
  NextPos();
  NextPos();
  EXPECT_EQ(Track[1].Freq, 0);
  EXPECT_EQ(Track[1].SEnd, 0u);
}

TEST(SongPosition, RestartAfterTheLastPosition) {
  const struct {
    uint8_t restart;
    std::vector<std::pair<int, int>> positions;
  } cases[] = {
      {1, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {1, 0}, {1, 1}, {2, 0}}},
      {3, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 0}}},
      {7, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {7, 0}, {7, 1}, {7, 0}}},
  };
  for (const auto& c : cases) {
    ClearSong(1, 2);
    SetOrder({4, 5, 6}, c.restart);
    PatternOrder[3] = 9;  // past the song length: played only as a restart position
    PatternOrder[7] = 10;
    ModStatus.Rows[9] = 2;
    ModStatus.Rows[10] = 2;
    EXPECT_EQ(Positions(9), c.positions) << "restart " << int{c.restart};
  }
}

TEST(SongPosition, ZeroRowPatternPlaysOneRow) {
  ClearSong(1, 2);
  SetOrder({0, 1, 2, 1});
  ModStatus.Rows[1] = 0;
  EXPECT_EQ(Positions(7), (std::vector<std::pair<int, int>>{
                              {0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {0, 0}}));
}

TEST(SongPosition, NoChannelsOnlyMovesTheRowCounter) {
  ClearSong(0, 4);
  int in = LoopingInstrument();
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
  NextPos();
  NextPos();
  EXPECT_EQ(ModStatus.CurrRow, 2);
  EXPECT_EQ(Track[0].SEnd, 0u);
  EXPECT_EQ(Block(), std::vector<uint8_t>(2646, 126));
}

// Cases the song data leaves open: each is decided once and none reads outside a table.
TEST(Guards, NoteOutsideThePeriodTableIsIgnored) {
  const struct {
    uint8_t note;
    int8_t reltone;
  } cases[] = {{1, 0}, {0, 1}, {96, 2}, {97, 1}, {200, 0}, {255, 127}, {10, -20}};
  for (const auto& c : cases) {
    ClearSong(1);
    int first = LongInstrument();
    int in = LoopingInstrument(0, c.reltone);
    SetCell(0, 0, 0, kC4, static_cast<int8_t>(first));
    SetCell(0, 1, 0, c.note, static_cast<int8_t>(in));
    NextPos();
    uint32_t pos = Track[0].SPos;
    NextPos();
    SCOPED_TRACE(testing::Message() << "note " << int{c.note} << " reltone " << int{c.reltone});
    EXPECT_EQ(Track[0].Freq, 0);
    EXPECT_EQ(Track[0].Step, 88u);
    EXPECT_EQ(Track[0].SEnd, 5000u);  // still the first instrument's sample
    EXPECT_GT(Track[0].SPos, pos);
  }
}

TEST(Guards, NoteWithoutAnInstrumentIsSilent) {
  // No instrument yet, a negative cell byte (instrument 129 and up), a number past the
  // song's instruments: each plays as an instrument without a sample.
  const int8_t instruments[] = {0, -1, -127, 5, -128};
  for (int8_t inst : instruments) {
    ClearSong(1);
    int in = LoopingInstrument();
    if (inst != 0) SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
    SetCell(0, 1, 0, kC4, inst);
    NextPos();
    std::vector<uint8_t> block = PlayRow();
    SCOPED_TRACE(int{inst});
    EXPECT_EQ(block, std::vector<uint8_t>(2646, 126));
    EXPECT_EQ(Track[0].InstNr, inst != 0 ? static_cast<uint8_t>(inst) : 0);
  }
}

TEST(Guards, SlideToNoPeriodKeepsThePitch) {
  ClearSong(2);
  int in = LoopingInstrument();
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
  SetCell(0, 1, 0, 128, 0, 0, 0x1, 100);
  SetCell(0, 2, 0, 128, 0, 0, 0x1, static_cast<int8_t>(228));
  SetCell(0, 3, 0, 128, 0, 0, 0x1, 100);
  SetCell(0, 3, 1, 128, 0, 0, 0x1, 0);  // a channel that never played: oFreq 0
  SetCell(0, 4, 1, 128, 0, 0, 0x2, 3);
  NextPos();
  NextPos();
  NextPos();
  EXPECT_EQ(Track[0].oFreq, 100);  // 328 - 228
  NextPos();
  EXPECT_EQ(Track[0].oFreq, 100);  // 100 - 100 = 0: not applied
  EXPECT_EQ(Track[0].Step, 41134u / 100);
  EXPECT_EQ(Track[1].oFreq, 0);
  EXPECT_EQ(Track[1].Step, 0u);
  NextPos();
  EXPECT_EQ(Track[1].oFreq, 3);
  EXPECT_EQ(Track[1].Step, 41134u / 3);
}

TEST(Guards, RowLongerThanTheBuffersIsCut) {
  ClearSong(1);
  ModSpeed = 441 * 60;  // a song header's speed of 60
  std::memset(pc::Memory() + kBuffer1 * 16, 0xAB, kMaxBlock + 1);
  NextPos();
  EXPECT_EQ(ModSpeed, kMaxBlock);
  EXPECT_EQ(pc::Memory()[kBuffer1 * 16 + kMaxBlock - 1], 126);
  EXPECT_EQ(pc::Memory()[kBuffer1 * 16 + kMaxBlock], 0xAB);
}

TEST(Guards, SongOutsideTheGridPlaysEmptyRows) {
  ClearSong(kMaxChannels, 2);
  int in = LoopingInstrument();
  // Pattern numbers 128 and 255 have no grid: one empty row each, then on.
  SetOrder({0, 128, 255, 1});
  ModStatus.Rows[128] = 5;
  ModStatus.Rows[1] = 200;  // rows 128 and above lie outside the grid
  SetCell(1, 127, 0, kC4, static_cast<int8_t>(in));
  EXPECT_EQ(Positions(5),
            (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}}));
  ModStatus.CurrRow = 127;
  NextPos();
  EXPECT_EQ(Track[0].Freq, 428);
  for (int r = 128; r < 200; ++r) {
    NextPos();
    ASSERT_EQ(Track[0].Freq, 0) << r;
  }
  NextPos();
  EXPECT_EQ(ModStatus.CurrPattern, 0);

  // More channels than records: the first 32 play.
  ModStatus.NrChannels = 40;
  NextPos();
  EXPECT_EQ(ModStatus.CurrRow, 2);
  // A position past the order list starts again at Restart.
  ModStatus.CurrPattern = 300;
  ModStatus.CurrRow = 5;
  NextPos();
  EXPECT_EQ(ModStatus.CurrPattern, 0);
}

}  // namespace
