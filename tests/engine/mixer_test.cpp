// The channel mixer: levels, sample ends and loops, the accumulator's wrap, the buffer the
// block goes to, and the fast mix against a plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "machine/pc.h"
#include "song_fixture.h"

using namespace fixture;

namespace {

// Starts channel `a` by hand on the points [start, start + size) at `step`.
void Sound(int a, int inst, uint32_t start, uint32_t size, uint32_t step) {
  Track[a].InstNr = static_cast<uint8_t>(inst);
  Track[a].SPos = start * 256;
  Track[a].SEnd = start + size;
  Track[a].Lend = 2 * (start + size);
  Track[a].Step = step;
  TrackLoops[a] = false;
}

int Instrument(int8_t volume, uint32_t size) {
  Sample s;
  s.points.assign(size, 0);
  s.volume = volume;
  return AddInstrument(s);
}

TEST(Mixer, NothingSoundingIsTheSilenceByte) {
  ClearSong(4);
  int in = Instrument(64, 10);
  Sound(1, in, 0, 10, 256);
  Track[1].SPos = 10 * 256;  // at its end
  for (int32_t length : {0, 1, 2646, kMaxBlock}) {
    ModSpeed = length;
    EXPECT_EQ(PlayRow(), std::vector<uint8_t>(length, 126)) << length;
  }
}

TEST(Mixer, LevelOfOneChannel) {
  const struct {
    int8_t point;
    int8_t volume;
    int8_t instrument;
    int8_t global;
    int contribution;  // added to the bias 32278
  } cases[] = {
      {-128, 64, 64, 64, -6144}, {127, 64, 64, 64, 6096},  {127, 64, 64, 63, 3048},
      {-128, 64, 64, 63, -3072}, {127, 64, 64, 48, 358},   {-128, 64, 64, 0, -94},
      {127, 0, 64, 64, 4064},    {127, -64, 64, 64, 2032}, {100, -128, 0, 64, -3200},
      {127, 3, 1, 64, 0},        {-1, 64, 64, 62, -16},    {5, 64, 64, 127, 240},
  };
  for (const auto& c : cases) {
    ClearSong(1);
    int in = Instrument(c.instrument, 4);
    std::memset(Samples, c.point, 4);
    Sound(0, in, 0, 4, 256);
    Track[0].Volume = c.volume;
    GlobalVolume = c.global;
    ModSpeed = 4;
    std::vector<uint8_t> block = PlayRow();
    SCOPED_TRACE(testing::Message() << int{c.point} << " at " << int{c.volume} << "/"
                                    << int{c.instrument} << " master " << int{c.global});
    EXPECT_EQ(SampBuff2[0], 32278 + c.contribution);
    EXPECT_EQ(block[3], (32278 + c.contribution) >> 8);
  }
  // The two levels that matter most, as output bytes.
  ClearSong(1);
  int in = Instrument(64, 2);
  Samples[0] = -128;
  Samples[1] = 127;
  Sound(0, in, 0, 2, 256);
  ModSpeed = 2;
  EXPECT_EQ(PlayRow(), (std::vector<uint8_t>{102, 149}));
}

TEST(Mixer, SampleEndingInsideTheBlock) {
  ClearSong(2);
  int in = Instrument(64, 100);
  int other = Instrument(64, 1000);
  std::memset(Samples, 127, 100);
  std::memset(Samples + 100, -128, 1000);
  Sound(0, in, 0, 100, 128);  // half a point per sample: ends after 200 samples
  Sound(1, other, 100, 1000, 256);
  ModSpeed = 300;
  std::vector<uint8_t> block = PlayRow();
  for (int b = 0; b < 200; ++b) ASSERT_EQ(block[b], (32278 + 6096 - 6144) >> 8) << b;
  for (int b = 200; b < 300; ++b) ASSERT_EQ(block[b], 102) << b;
  EXPECT_GE(Track[0].SPos >> 8, 100u);
  // Ended: skipped in the next block, until a note starts it again.
  Track[1].SEnd = 0;
  EXPECT_EQ(PlayRow(), std::vector<uint8_t>(300, 126));
}

TEST(Mixer, LoopToTheSampleEndWrapsMidBlock) {
  ClearSong(1);
  Sample s;
  for (int i = 0; i < 10; ++i) s.points.push_back(static_cast<int8_t>(i * 12 - 60));
  s.loop_start = 4;
  s.loop_end = 10;  // Lend == SEnd
  s.type = 1;
  int in = AddInstrument(s);
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(in));
  NextPos();  // starts the note; its block is replaced below
  Track[0].SPos = 0;
  Track[0].Step = 256;
  ModSpeed = 100;
  std::vector<uint8_t> block = PlayRow();
  std::vector<uint8_t> expected;
  for (int b = 0, pos = 0; b < 100; ++b) {
    expected.push_back(static_cast<uint8_t>((32278 + s.points[pos] * 48) >> 8));
    pos = pos + 1 == 10 ? 4 : pos + 1;
  }
  EXPECT_EQ(block, expected);
  EXPECT_EQ(Track[0].SEnd, 10u);
  EXPECT_EQ(Track[0].Lend, 10u);
}

TEST(Mixer, SixFullChannelsWrapTheAccumulator) {
  const struct {
    int channels;
    int8_t point;
    uint8_t output;
  } cases[] = {
      {5, 127, (32278 + 5 * 6096) >> 8},
      {6, 127, ((32278 + 6 * 6096) & 0xFFFF) >> 8},   // runs past 65535: near 0
      {6, -128, ((32278 - 6 * 6144) & 0xFFFF) >> 8},  // runs below 0: near 255
  };
  for (const auto& c : cases) {
    ClearSong(c.channels);
    int in = Instrument(64, 8);
    std::memset(Samples, c.point, 8);
    for (int a = 0; a < c.channels; ++a) Sound(a, in, 0, 8, 256);
    ModSpeed = 8;
    std::vector<uint8_t> block = PlayRow();
    EXPECT_EQ(block, std::vector<uint8_t>(8, c.output)) << c.channels << " x " << int{c.point};
  }
  EXPECT_LT(cases[1].output, 20);
  EXPECT_GT(cases[2].output, 235);
}

TEST(Mixer, BuffToMixChoosesTheBuffer) {
  const struct {
    char buff;
    bool first, second;
  } cases[] = {{0, true, false}, {1, false, true}, {2, false, false}, {-1, false, false}};
  for (const auto& c : cases) {
    ClearSong(1);
    uint8_t* one = pc::Memory() + kBuffer1 * 16;
    uint8_t* two = pc::Memory() + kBuffer2 * 16;
    std::memset(one, 0xAB, 3000);
    std::memset(two, 0xAB, 3000);
    BuffToMix = c.buff;
    NextPos();
    EXPECT_EQ(BuffToMix, c.buff);
    EXPECT_EQ(ModStatus.CurrRow, 1);
    EXPECT_EQ(one[0], c.first ? 126 : 0xAB) << int{c.buff};
    EXPECT_EQ(one[2645], c.first ? 126 : 0xAB) << int{c.buff};
    EXPECT_EQ(two[0], c.second ? 126 : 0xAB) << int{c.buff};
    EXPECT_EQ(two[2645], c.second ? 126 : 0xAB) << int{c.buff};
    EXPECT_EQ(one[2646], 0xAB);
    EXPECT_EQ(two[2646], 0xAB);
  }
}

// A sample without a loop used to go back to a stale loop start when one step took its
// position past twice its end, and so played for ever, here from another instrument's
// data. It must end at its end.
TEST(Mixer, SampleWithoutLoopEndsEvenAtAHugeStep) {
  ClearSong(1);
  Sample looping;
  looping.points.assign(10, -100);
  looping.loop_start = 0;
  looping.loop_end = 10;
  looping.type = 1;
  int first = AddInstrument(looping);  // points 0..9, loop from 0
  Sample tiny;
  tiny.points = {127};
  tiny.finetune = 127;               // period 4: 37806 / 4 = 9451, about 37 points per sample
  int second = AddInstrument(tiny);  // point 10, ends at 11, no loop
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(first));
  SetCell(0, 1, 0, kC4, static_cast<int8_t>(second));
  NextPos();
  std::vector<uint8_t> block = PlayRow();
  EXPECT_EQ(Track[0].Step, 9451u);
  std::vector<uint8_t> expected(2646, 126);
  expected[0] = 149;
  EXPECT_EQ(block, expected);
  EXPECT_EQ(PlayRow(), std::vector<uint8_t>(2646, 126));
}

// The plain mix, one division per sample, for comparison with the fast one.
struct Result {
  std::vector<uint8_t> block;
  std::vector<uint32_t> positions;
};

Result PlainMix(int32_t length, int channels) {
  std::vector<uint16_t> acc(length, 32278);
  std::vector<uint32_t> positions;
  for (int a = 0; a < channels; ++a) {
    CHANNELS t = Track[a];
    uint32_t pos = t.SPos >> 8;
    if (pos < t.SEnd) {
      for (int32_t b = 0; b < length; ++b) {
        int s = Samples[pos];
        int w = (t.Volume >> 2) + (Inst[t.InstNr - 1].Volume >> 1);
        int d = (s * w) / (65 - GlobalVolume);
        acc[b] = static_cast<uint16_t>(acc[b] + d);
        t.SPos += t.Step;
        pos = t.SPos >> 8;
        if (TrackLoops[a] && pos >= t.Lend) {
          t.SPos = t.Lstart;
          pos = t.SPos >> 8;
        }
        if (pos >= t.SEnd) break;
      }
    }
    positions.push_back(t.SPos);
  }
  Result r;
  for (uint16_t v : acc) r.block.push_back(static_cast<uint8_t>(v >> 8));
  r.positions = positions;
  return r;
}

TEST(Mixer, FastMixEqualsThePlainMix) {
  std::mt19937 rng(20261220);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  ClearSong(kMaxChannels);
  for (int i = 0; i < 128; ++i) {
    Inst[i].Volume = static_cast<int8_t>(pick(0, 5) == 0 ? pick(0, 255) : pick(0, 64));
  }
  for (int i = 0; i < 200000; ++i) Samples[i] = static_cast<int8_t>(pick(0, 255));
  for (int round = 0; round < 200; ++round) {
    int channels = static_cast<int>(pick(0, 32));
    for (int a = 0; a < channels; ++a) {
      CHANNELS& t = Track[a];
      uint32_t start = pick(0, 100000);
      uint32_t size = pick(0, 5) == 0 ? pick(0, 4) : pick(1, 60000);
      t.InstNr = static_cast<uint8_t>(pick(1, 128));
      t.Volume = static_cast<int8_t>(pick(0, 4) == 0 ? pick(0, 255) : pick(0, 64));
      t.SEnd = start + size;
      t.SPos = (start + pick(0, size + 2)) * 256 + pick(0, 255);
      switch (pick(0, 5)) {  // steps: slow, usual, fast, none, larger than the sample
        case 0:
          t.Step = pick(1, 64);
          break;
        case 1:
          t.Step = pick(20, 800);
          break;
        case 2:
          t.Step = pick(800, 41134);
          break;
        case 3:
          t.Step = 0;
          break;
        default:
          t.Step = (size + 1) * 256 * pick(1, 3) + pick(0, 300);
          break;
      }
      TrackLoops[a] = pick(0, 2) != 0;
      if (TrackLoops[a]) {
        uint32_t ls = pick(0, size);
        uint32_t le = pick(0, 6) == 0 ? pick(0, size + 10) : pick(ls, size);
        t.Lend = start + le;
        t.Lstart = (start + (pick(0, 8) == 0 ? pick(0, size + 5) : ls)) * 256;
      } else {
        t.Lend = 2 * t.SEnd;
        t.Lstart = pick(0, 200000) * 256;  // stale: never used
      }
    }
    GlobalVolume = static_cast<int8_t>(pick(0, 3) == 0 ? pick(0, 64) : 64);
    int32_t length = static_cast<int32_t>(pick(0, 3) == 0 ? pick(0, kMaxBlock) : pick(0, 3000));
    // A few blocks in a row, so that positions carry over and loops wrap.
    for (int again = 0; again < 3; ++again) {
      Result plain = PlainMix(length, channels);
      MixBlock(length, channels);
      ASSERT_EQ(std::vector<uint8_t>(SampBuff1, SampBuff1 + length), plain.block)
          << "round " << round;
      for (int a = 0; a < channels; ++a) {
        ASSERT_EQ(Track[a].SPos, plain.positions[a]) << "round " << round << " channel " << a;
      }
    }
  }
}

}  // namespace
