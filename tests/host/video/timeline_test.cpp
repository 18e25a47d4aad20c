#include "host/video/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using host::video::Nanos;
using host::video::SoundTimeline;

constexpr uint32_t kTrackRate = 22223;
constexpr uint32_t kCardRate = 22222;  // what the card reports for time constant 211
constexpr Nanos kCardPeriod = 45'000;  // its true period: 1,000,000 / 45 Hz
constexpr Nanos kHandler = 17'000;     // the driver's pause between two blocks, in virtual time

struct Chunk {
  std::vector<uint8_t> bytes;
  uint32_t rate;
  Nanos when;
};

std::vector<uint8_t> Bytes(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

std::vector<uint8_t> Hold(uint8_t level, size_t n) {
  return std::vector<uint8_t>(n, level);
}

// Emulated time of track sample k (start 0), to the nanosecond below.
Nanos At(double k) {
  return static_cast<Nanos>(k * 1e9 / kTrackRate);
}

// Each case: chunks in order, then a hold to `end`; the whole track, the held samples and
// the dropped bytes are what a card's DAC sampled on the track's grid gives.
TEST(SoundTimeline, PlacesChunksByTheirTime) {
  struct Case {
    const char* name;
    Nanos start;
    std::vector<Chunk> chunks;
    int64_t end;
    std::vector<uint8_t> track;
    uint64_t held, dropped;
  };
  const std::vector<uint8_t> a = Bytes(10, 100), b = Bytes(120, 100), c = Bytes(200, 50);
  std::vector<Chunk> back_to_back;
  std::vector<uint8_t> all;
  for (int i = 0; i < 150; ++i) {
    back_to_back.push_back({Bytes(static_cast<uint8_t>(i), 64), kCardRate, i * 64 * kCardPeriod});
    all = Cat({all, Bytes(static_cast<uint8_t>(i), 64)});
  }
  const std::vector<Case> cases = {
      {"the DAC's middle level before the first byte",
       0,
       {{Bytes(1, 3), kCardRate, At(5)}},
       8,
       Cat({Hold(128, 5), Bytes(1, 3)}),
       5,
       0},
      {"chunks back to back keep every byte though the card's clock is a shade slow", 0,
       back_to_back, 9600, all, 0, 0},
      {"the driver's pause between blocks closes up while it is under half a sample",
       0,
       {{a, kCardRate, 0}, {b, kCardRate, 100 * kCardPeriod + kHandler}},
       200,
       Cat({a, b}),
       0,
       0},
      {"pauses that add up past half a sample give one held sample",
       0,
       {{a, kCardRate, 0},
        {b, kCardRate, 100 * kCardPeriod + kHandler},
        {c, kCardRate, 200 * kCardPeriod + 2 * kHandler}},
       251,
       Cat({a, b, Hold(b.back(), 1), c}),
       1,
       0},
      {"a stall holds the last level, and so does the end",
       0,
       {{a, kCardRate, 0}, {c, kCardRate, At(1100)}},
       1200,
       Cat({a, Hold(a.back(), 1000), c, Hold(c.back(), 50)}),
       1050,
       0},
      {"a chunk under a sample early follows on whole",
       0,
       {{a, kCardRate, 0}, {c, kCardRate, At(99.1)}},
       150,
       Cat({a, c}),
       0,
       0},
      {"a chunk a sample or more early loses the bytes that would overlap",
       0,
       {{a, kCardRate, 0}, {c, kCardRate, At(97.6)}},
       150,
       Cat({a, std::vector<uint8_t>(c.begin() + 2, c.end()), Hold(c.back(), 2)}),
       2,
       2},
      {"bytes before the track's start are left out",
       1'000'000,
       {{a, kCardRate, 0}},
       80,
       // Byte 23 is the first at or after the start (23 x 45 us), 35 us in: sample 1.
       Cat({Hold(128, 1), std::vector<uint8_t>(a.begin() + 23, a.end()), Hold(a.back(), 2)}),
       3,
       0},
      {"a chunk at half the rate gives each byte two samples",
       0,
       {{Bytes(50, 4), kTrackRate / 2, 0}},
       8,
       {50, 50, 51, 51, 52, 52, 53, 53},
       0,
       0},
  };
  for (const Case& k : cases) {
    SoundTimeline t(kTrackRate, k.start);
    std::vector<uint8_t> out;
    for (const Chunk& c : k.chunks)
      t.Add(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.rate, c.when, &out);
    t.HoldUntil(k.end, &out);
    EXPECT_EQ(out, k.track) << k.name;
    EXPECT_EQ(t.Samples(), static_cast<int64_t>(out.size())) << k.name;
    EXPECT_EQ(t.HeldSamples(), k.held) << k.name;
    EXPECT_EQ(t.DroppedBytes(), k.dropped) << k.name;
  }
}

// An hour of the driver's blocks (2647 bytes each), with the handler's pause between them
// (virtual time) and without (real time, where port accesses take no time): every byte is
// kept, and every block starts within half a sample of its emulated time, however far
// into the run.
TEST(SoundTimeline, StaysOnTimeOverAnHourOfBlocks) {
  for (Nanos pause : {kHandler, Nanos{0}}) {
    SoundTimeline t(kTrackRate, 14'285'714);
    std::vector<uint8_t> out;
    const std::vector<uint8_t> block = Bytes(0, 2647);
    Nanos when = 300'000'000;
    uint64_t played = 0;
    double worst = 0;
    for (int i = 0; i < 30'000; ++i) {
      for (uint32_t at = 0; at < block.size(); at += 64) {
        const uint32_t n = std::min<uint32_t>(64, static_cast<uint32_t>(block.size()) - at);
        t.Add(block.data() + at, n, kCardRate, when + at * kCardPeriod, &out);
        // The chunk's bytes are the last ones settled.
        const double exact =
            static_cast<double>(when + at * kCardPeriod - t.Start()) * kTrackRate / 1e9;
        worst = std::max(worst, std::abs(static_cast<double>(t.Samples() - n) - exact));
        out.clear();
      }
      played += block.size();
      when += static_cast<Nanos>(block.size()) * kCardPeriod + pause;
    }
    EXPECT_LE(worst, 0.5) << "pause " << pause;
    EXPECT_EQ(t.DroppedBytes(), 0u) << "pause " << pause;
    EXPECT_EQ(static_cast<uint64_t>(t.Samples()) - t.HeldSamples(), played) << "pause " << pause;
    EXPECT_GT(t.HeldSamples(), 0u) << "pause " << pause;
  }
}

TEST(SoundTimeline, SampleAtRoundsToTheNearest) {
  SoundTimeline t(kTrackRate, 1000);
  EXPECT_EQ(t.SampleAt(1000), 0);
  EXPECT_EQ(t.SampleAt(1000 + 22'499), 0);  // just under half of 44998.4 ns
  EXPECT_EQ(t.SampleAt(1000 + 22'500), 1);
  EXPECT_EQ(t.SampleAt(1000 + 1'000'000'000), 22223);
  EXPECT_EQ(t.SampleAt(0), 0);
  EXPECT_EQ(t.SampleAt(1000 - 45'000), -1);
}

}  // namespace
