#include "host/audio/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<int16_t> ConvertInPieces(uint32_t from, uint32_t to, const std::vector<uint8_t>& in,
                                     size_t piece) {
  host::audio::RateConverter c;
  c.Reset(from, to);
  std::vector<int16_t> out;
  for (size_t at = 0; at < in.size(); at += piece) {
    c.Convert(in.data() + at, std::min(piece, in.size() - at), &out);
  }
  return out;
}

// The card's 8-bit unsigned levels become the same levels in 16 bits.
TEST(RateConverter, WidensTheCardsLevels) {
  struct Case {
    uint8_t in;
    int16_t out;
  };
  for (Case c : {Case{0x80, 0}, Case{0x00, -32768}, Case{0xFF, 32512}, Case{0xC0, 16384},
                 Case{0x40, -16384}, Case{0x81, 256}}) {
    EXPECT_EQ(host::audio::RateConverter::Widen(c.in), c.out) << int(c.in);
  }
}

// However the bytes arrive (one at a time, in card chunks, all at once) the frames are
// the same, and their number follows the rates exactly: no drift over a long run.
TEST(RateConverter, SameFramesWhateverThePiecesAndNoDrift) {
  struct Case {
    uint32_t from, to;
  };
  std::vector<uint8_t> in(22222 * 3);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
  for (Case c : {Case{22222, 48000}, Case{22222, 44100}, Case{11025, 48000}, Case{45454, 44100},
                 Case{22050, 22050}}) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    std::vector<int16_t> whole = ConvertInPieces(c.from, c.to, in, in.size());
    EXPECT_EQ(ConvertInPieces(c.from, c.to, in, 64), whole);
    EXPECT_EQ(ConvertInPieces(c.from, c.to, in, 1), whole);
    // Frame k sits at input position k * from / to, the last one before the last byte.
    uint64_t expected = (static_cast<uint64_t>(in.size()) * c.to + c.from - 1) / c.from;
    EXPECT_EQ(whole.size(), expected);
  }
  // Same rate: the frames are the input, one sample late (the first is the silence
  // before it).
  std::vector<int16_t> same = ConvertInPieces(22050, 22050, in, 100);
  EXPECT_EQ(same[0], 0);
  for (size_t k = 1; k < same.size(); ++k) {
    ASSERT_EQ(same[k], host::audio::RateConverter::Widen(in[k - 1])) << k;
  }
}

// Between two input samples the frames lie on the straight line joining them, and a
// constant level stays exactly that level.
TEST(RateConverter, InterpolatesOnTheLine) {
  std::vector<uint8_t> in = {0x80, 0x80, 0xC0, 0xC0, 0xC0, 0xC0};
  std::vector<int16_t> out = ConvertInPieces(1, 4, in, in.size());
  // Frames at quarter steps: after the leading silence, sample 1 (0x80) to 2 (0xC0).
  ASSERT_GE(out.size(), 16u);
  EXPECT_EQ(out[8], 0);     // at sample 2 of the sequence = in[1]
  EXPECT_EQ(out[9], 4096);  // a quarter of the way to 16384
  EXPECT_EQ(out[10], 8192);
  EXPECT_EQ(out[11], 12288);
  for (size_t k = 12; k < out.size(); ++k) EXPECT_EQ(out[k], 16384) << k;
}

// A change of the card's rate goes on from the last sample, without a jump.
TEST(RateConverter, RateChangeGoesOnFromTheLastSample) {
  host::audio::RateConverter c;
  c.Reset(22222, 48000);
  std::vector<uint8_t> high(200, 0xC0);
  std::vector<int16_t> out;
  c.Convert(high.data(), high.size(), &out);
  size_t before = out.size();
  c.Reset(11025, 48000);
  c.Convert(high.data(), high.size(), &out);
  ASSERT_GT(out.size(), before);
  EXPECT_EQ(out[before], 16384);
}

}  // namespace
