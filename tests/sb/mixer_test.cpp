// The channel mixer: levels, sample ends and loops, the accumulator's wrap, the buffer the
// block goes to, and the fast mix against a plain one.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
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

// A row longer than the buffers (a high output rate) is mixed in parts, one MixBlock
// after another: the parts put together are the row mixed whole, whatever the seams cut
// through (a loop's wrap, a sample's end, a fraction of a step).
TEST(Mixer, ARowMixedInPartsIsTheRowMixedWhole) {
  ClearSong(3);
  Sample looped;
  for (int i = 0; i < 37; ++i) looped.points.push_back(static_cast<int8_t>(i * 7 - 120));
  looped.loop_start = 5;
  looped.loop_end = 37;
  looped.type = 1;
  const int loop = AddInstrument(looped);
  SetCell(0, 0, 0, kC4, static_cast<int8_t>(loop));
  NextPos();  // starts the looped note on channel 0
  const int plain = Instrument(40, 900);
  for (int i = 0; i < 900; ++i)
    Samples[Inst[plain - 1].SampStart + i] = static_cast<int8_t>(i % 251 - 125);
  Sound(1, plain, Inst[plain - 1].SampStart, 900, 333);  // ends inside the row
  Sound(2, plain, Inst[plain - 1].SampStart + 17, 600, 97);
  const CHANNELS saved[3] = {Track[0], Track[1], Track[2]};
  constexpr int32_t kRow = 3001;
  MixBlock(kRow, 3);
  const std::vector<uint8_t> whole(SampBuff1, SampBuff1 + kRow);
  for (int32_t first : {1, 1000, 1777, 3000}) {
    SCOPED_TRACE(first);
    for (int a = 0; a < 3; ++a) Track[a] = saved[a];
    MixBlock(first, 3);
    std::vector<uint8_t> parts(SampBuff1, SampBuff1 + first);
    MixBlock(kRow - first, 3);
    parts.insert(parts.end(), SampBuff1, SampBuff1 + (kRow - first));
    EXPECT_EQ(parts, whole);
  }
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

// Every way the mixer can run (the plain loop, and on x86 the SSSE3 and AVX2 loops), each tested
// where the processor has it.
class MixKernels : public testing::TestWithParam<MixKernel> {
 protected:
  void SetUp() override {
    if (!MixKernelAvailable(GetParam())) GTEST_SKIP() << "not on this processor or build";
    UseMixKernel(GetParam());
  }
  void TearDown() override { UseMixKernel(kMixAvx2); }  // back to the fastest there is
};

std::string KernelName(const testing::TestParamInfo<MixKernel>& info) {
  static const char* const kNames[] = {"Plain", "Ssse3", "Avx2"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Mixer, MixKernels, testing::Values(kMixPlain, kMixSsse3, kMixAvx2),
                         KernelName);

// Random blocks against the plain mix: every channel count from 1 to 32, lengths odd and
// even, short and up to the largest block, steps of each kind the loops tell apart (below
// one point per sample, up to two, up to four, more, none, past the whole sample), loops
// that wrap within the block, samples that end in it, and samples at the very end of the
// pool, where a vector loop must not load past it.
TEST_P(MixKernels, EqualsThePlainMix) {
  std::mt19937 rng(20261220 + GetParam());
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  ClearSong(kMaxChannels);
  for (int i = 0; i < 128; ++i) {
    Inst[i].Volume = static_cast<int8_t>(pick(0, 5) == 0 ? pick(0, 255) : pick(0, 64));
  }
  for (int i = 0; i < kMaxSampleBytes; ++i) Samples[i] = static_cast<int8_t>(pick(0, 255));
  for (int round = 0; round < 320; ++round) {
    int channels = round % kMaxChannels + 1;
    for (int a = 0; a < channels; ++a) {
      CHANNELS& t = Track[a];
      uint32_t size = pick(0, 5) == 0 ? pick(0, 40) : pick(1, 60000);
      uint32_t start = pick(0, 7) == 0 ? kMaxSampleBytes - size - pick(0, 3) : pick(0, 900000);
      t.InstNr = static_cast<uint8_t>(pick(1, 128));
      t.Volume = static_cast<int8_t>(pick(0, 4) == 0 ? pick(0, 255) : pick(0, 64));
      t.SEnd = start + size;
      t.SPos = (start + pick(0, size + 2)) * 256 + pick(0, 255);
      switch (pick(0, 8)) {
        case 0:
          t.Step = pick(1, 64);
          break;
        case 1:
          t.Step = pick(20, 256);
          break;
        case 2:
          t.Step = pick(257, 512);
          break;
        case 3:
          t.Step = pick(513, 1024);
          break;
        case 4:
          t.Step = pick(1025, 4096);
          break;
        case 5:
          t.Step = pick(4096, 41134);
          break;
        case 6:
          t.Step = 0;
          break;
        case 7:
          t.Step = pick(250, 262);  // either side of one point per sample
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
    GlobalVolume = static_cast<int8_t>(pick(0, 3) == 0 ? pick(0, 192) - 128 : 64);
    int32_t length;
    switch (pick(0, 3)) {
      case 0:
        length = static_cast<int32_t>(pick(0, kMaxBlock));
        break;
      case 1:
        length = static_cast<int32_t>(pick(0, 70));
        break;
      default:
        length = static_cast<int32_t>(pick(0, 1500) * 2 + 1);  // odd
        break;
    }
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

// The last points of the pool, in a copy of it that ends where readable memory ends (an
// unreadable page follows): no loop reads past the pool's end, at a step of each kind, with
// and without a loop to the end, whatever the position's fraction. A read past it faults.
TEST_P(MixKernels, ReadsNothingPastTheEndOfThePool) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = (kMaxSampleBytes + page - 1) / page * page;
  void* map =
      mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(map) + bytes, page, PROT_NONE), 0);
  int8_t* copy = static_cast<int8_t*>(map) + (bytes - kMaxSampleBytes);
  ClearSong(1);
  Inst[0].Volume = 64;
  std::mt19937 rng(7);
  for (int i = kMaxSampleBytes - 4096; i < kMaxSampleBytes; ++i) {
    Samples[i] = static_cast<int8_t>(rng());
  }
  std::memcpy(copy, Samples, kMaxSampleBytes);
  UseSamplePool(copy);
  for (const uint32_t step : {1u, 100u, 255u, 256u, 300u, 512u, 700u, 1024u, 3000u, 41134u}) {
    for (const bool loops : {false, true}) {
      for (uint32_t back = 1; back <= 80; back += 3) {
        SCOPED_TRACE("step " + std::to_string(step) + (loops ? ", looping" : "") + ", from " +
                     std::to_string(back) + " points before the end");
        CHANNELS& t = Track[0];
        t.InstNr = 1;
        t.Volume = 64;
        t.SEnd = kMaxSampleBytes;
        t.SPos = (kMaxSampleBytes - back) * 256 + back % 256;
        t.Step = step;
        t.Lend = kMaxSampleBytes;
        t.Lstart = (kMaxSampleBytes - 200) * 256;
        TrackLoops[0] = loops;
        GlobalVolume = 64;
        const Result plain = PlainMix(kMaxBlock, 1);
        MixBlock(kMaxBlock, 1);
        ASSERT_EQ(std::vector<uint8_t>(SampBuff1, SampBuff1 + kMaxBlock), plain.block);
        ASSERT_EQ(Track[0].SPos, plain.positions[0]);
      }
    }
  }
  UseSamplePool(nullptr);
  munmap(map, bytes + page);
}

// Every point at every weight (-96 to 94) and every divisor (1 to 193, a master volume
// from 64 down to -128) gives the value of the division, truncated toward zero, at a
// step of each kind; the sums are read from the accumulator, all 16 bits.
TEST_P(MixKernels, ScalesEveryPointAtEveryWeightAndMasterVolume) {
  for (uint32_t points_per_sample : {1u, 2u, 4u, 5u}) {
    ClearSong(1);
    Sample s;
    s.points.assign(256 * points_per_sample, 0);
    for (int b = 0; b < 256; ++b) s.points[b * points_per_sample] = static_cast<int8_t>(b);
    int in = AddInstrument(s);
    for (int w = -96; w <= 94; ++w) {
      // w = (Volume >> 2) + (instrument volume >> 1)
      int from_instrument = std::clamp(w, -64, 63);
      Inst[in - 1].Volume = static_cast<int8_t>(2 * from_instrument);
      for (int global = 64; global >= -128; --global) {
        Sound(0, in, 0, 256 * points_per_sample, 256 * points_per_sample);
        Track[0].Volume = static_cast<int8_t>(4 * (w - from_instrument));
        GlobalVolume = static_cast<int8_t>(global);
        MixBlock(256, 1);
        for (int b = 0; b < 256; ++b) {
          int point = static_cast<int8_t>(b);
          uint16_t expected = static_cast<uint16_t>(32278 + point * w / (65 - global));
          ASSERT_EQ(SampBuff2[b], expected) << "point " << point << " weight " << w << " master "
                                            << global << " step x" << points_per_sample;
        }
      }
    }
  }
}

}  // namespace
