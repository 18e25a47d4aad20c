// The parts of the published format beyond the fixed layout. Each case is a pair: the song
// in the fixed layout, and the same song stored with the extension. The extended file
// must load into the fixed one's tables (with the differences named), and the step-by-step
// fixed-layout loader must get the extended file wrong, or the fixture shows nothing.
#include <gtest/gtest.h>

#include <functional>

#include "tests/xm/tables.h"

namespace {

using xmtest::Snapshot;

xmw::Sample Points(std::vector<int16_t> data) {
  xmw::Sample s;
  s.data = std::move(data);
  return s;
}

// Two patterns and three instruments with short 8-bit samples, the middle one looping.
xmw::Song Base() {
  xmw::Song song;
  song.channels = 2;
  song.orders = {0, 1};
  for (int p = 0; p < 2; ++p) {
    xmw::Pattern pat;
    pat.rows = 3;
    pat.cells = {{static_cast<uint8_t>(49 + p), 1, 0x40, 0x0C, 0x20}, {}, {}, {61, 3, 0, 0, 0}};
    song.patterns.push_back(pat);
  }
  for (int k = 0; k < 3; ++k) {
    xmw::Instrument in;
    in.name = "inst " + std::to_string(k);
    xmw::Sample s = Points({static_cast<int16_t>(10 * k), -20, 30, -40, 50, -60});
    s.volume = static_cast<uint8_t>(40 + k);
    s.relnote = static_cast<int8_t>(k - 1);
    if (k == 1) {
      s.loop = 1;
      s.loop_start = 2;
      s.loop_length = 4;
    }
    in.samples.push_back(s);
    song.instruments.push_back(in);
  }
  return song;
}

struct Extension {
  const char* name;
  std::function<void(xmw::Song& fixed, xmw::Song& extended)> make;
  // Undoes, in the extended song's tables, what the extension may rightly change.
  std::function<void(Snapshot&)> allowed = [](Snapshot&) {};
};

const Extension kExtensions[] = {
    {"larger instrument and sample headers",
     [](xmw::Song&, xmw::Song& song) {
       song.instruments[0].header_size = 300;
       song.instruments[0].sample_header_size = 64;
       song.instruments[1].header_size = 243;
     }},
    {"instrument without samples stored with a 33-byte header",
     [](xmw::Song& fixed, xmw::Song& song) {
       fixed.instruments[1].samples.clear();
       song.instruments[1].samples.clear();
       song.instruments[1].header_size = 33;
     }},
    {"extra samples of an instrument are stepped over",
     [](xmw::Song&, xmw::Song& song) {
       song.instruments[0].samples.push_back(Points({5, 5, 5, 5, 5, 5, 5, 5, 5}));
       song.instruments[1].samples.push_back(Points({9}));
       song.instruments[1].samples.push_back(Points({-9, 9, -9}));
     }},
    {"16-bit samples become 8-bit points",
     [](xmw::Song&, xmw::Song& song) {
       for (xmw::Instrument& in : song.instruments) {
         xmw::Sample& s = in.samples[0];
         s.sixteen_bit = true;
         // High byte the 8-bit point, low byte noise that must not leak.
         for (size_t i = 0; i < s.data.size(); ++i)
           s.data[i] = static_cast<int16_t>(s.data[i] * 256 + static_cast<int>(i * 37 % 256));
       }
     },
     [](Snapshot& s) {
       for (int k = 0; k < 3; ++k) {
         EXPECT_EQ(s.inst[k].Type & 0x10, 0x10) << "the type keeps its 16-bit flag";
         s.inst[k].Type = static_cast<int8_t>(s.inst[k].Type & ~0x10);
       }
     }},
    {"pattern stored with packed size 0 is empty",
     [](xmw::Song& fixed, xmw::Song& song) {
       // The fixed layout's pattern 1 is three rows of empty cells.
       fixed.patterns[1].cells.clear();
       song.patterns[1].packed_size = 0;
       song.patterns[1].raw = std::vector<uint8_t>{};
     }},
};

TEST(Extensions, LoadLikeTheFixedLayout) {
  for (const Extension& e : kExtensions) {
    SCOPED_TRACE(e.name);
    xmw::Song fixed = Base();
    xmw::Song extended = Base();
    e.make(fixed, extended);
    const std::vector<uint8_t> fixed_bytes = xmw::Write(fixed);
    const std::vector<uint8_t> extended_bytes = xmw::Write(extended);
    ASSERT_NE(fixed_bytes, extended_bytes);

    const Snapshot want = xmtest::LoadFresh(fixed_bytes);
    ASSERT_EQ(xmtest::Diff(want, xmtest::ReferenceFresh(fixed_bytes)), "");
    Snapshot got = xmtest::LoadFresh(extended_bytes);
    EXPECT_NE(xmtest::Diff(got, xmtest::ReferenceFresh(extended_bytes)), "")
        << "the fixed-layout loader reads this file correctly too";
    e.allowed(got);
    EXPECT_EQ(xmtest::Diff(got, want), "");
  }
}

TEST(Extensions, SixteenBitLoopPointsCountInPoints) {
  xmw::Song song = Base();
  xmw::Sample& s = song.instruments[1].samples[0];
  s.sixteen_bit = true;
  s.data.assign(101, 0x1234);
  s.loop_start = 20;  // stored as 40 and 60 bytes
  s.loop_length = 30;
  const Snapshot got = xmtest::LoadFresh(xmw::Write(song));
  EXPECT_EQ(got.inst[1].Size, 101);
  EXPECT_EQ(got.inst[1].LoopStart, 20);
  EXPECT_EQ(got.inst[1].LoopEnd, 50);
  EXPECT_EQ(got.samples[got.inst[1].SampStart + 100], 0x12);
  EXPECT_EQ(got.inst[2].SampStart, got.inst[1].SampStart + 101);
}

// 256 rows keep the fixed layout's reading: the low byte, 0 rows, no cells consumed. The
// cells then read as the next pattern's header, just as the fixed-layout loader reads them.
TEST(Extensions, TwoHundredFiftySixRowsStayZeroRows) {
  xmw::Song song = Base();
  song.patterns[0].rows = 256;
  song.patterns[0].cells.clear();
  song.patterns.resize(1);
  song.orders = {0};
  song.instruments.clear();
  const std::vector<uint8_t> bytes = xmw::Write(song);
  const Snapshot got = xmtest::LoadFresh(bytes);
  EXPECT_EQ(got.status.Rows[0], 0);
  EXPECT_EQ(xmtest::Diff(got, xmtest::ReferenceFresh(bytes)), "");
  EXPECT_NE(xmtest::Diff(got, xmtest::Fresh()), "");
}

}  // namespace
