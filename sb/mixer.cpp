// The channel mixer: every channel's sample points, scaled by its weight and the master
// volume, summed into a 16-bit accumulator that starts at a bias and wraps without
// clipping; the block is the accumulator's high bytes. No interpolation, no panning.
//
// The mix runs inside the card's interrupt, so it is built for speed without changing a
// single output value:
// - Nothing changes GlobalVolume or a channel's weight within one call, so the scaled value
//   (s * w) / (65 - GlobalVolume) of each of the 256 sample points is worked out once per
//   channel and block into a table, in place of a division per sample, and the table
//   itself is built by stepping, without divisions.
// - The play position is tested against the loop end and the sample end only where it can
//   reach them: the number of samples before that is worked out from Step, and the samples
//   in between are mixed by a loop that only reads, adds and steps.

#include <algorithm>

#include "mix.h"
#include "sb.h"

namespace {

constexpr uint16_t kBias = 32278;  // 0x7E16: silence is the byte 126
constexpr int kFullVolume = 64;

// Mixes channel `t` into SampBuff2[0 .. length-1] while it sounds; `scaled` holds the
// contribution of each sample point, indexed by the point's byte.
void MixChannel(CHANNELS& t, bool loops, int32_t length, const uint16_t* scaled) {
  // Every read lies below SEnd, and never outside the pool.
  const uint32_t end = std::min<uint32_t>(t.SEnd, kMaxSampleBytes);
  // Before either bound is reached the position needs no test.
  const uint64_t bound = uint64_t{loops ? std::min(t.Lend, end) : end} << 8;
  const auto* points = reinterpret_cast<const uint8_t*>(Samples);
  const uint32_t step = t.Step;
  uint32_t pos = t.SPos;
  uint16_t* acc = SampBuff2;
  int32_t left = length;
  while (left > 0) {
    // Steps that keep the position below the bound, and so the samples mixed before a
    // step can reach it: the sample at pos and one per such step.
    uint64_t safe = 0;
    if (pos < bound) safe = step == 0 ? UINT64_MAX : (bound - 1 - pos) / step;
    int32_t run = safe >= static_cast<uint64_t>(left) ? left : static_cast<int32_t>(safe) + 1;
    int32_t i = 0;
    for (; i + 4 <= run; i += 4) {
      uint16_t a0 = scaled[points[pos >> 8]];
      uint16_t a1 = scaled[points[(pos + step) >> 8]];
      uint16_t a2 = scaled[points[(pos + 2 * step) >> 8]];
      uint16_t a3 = scaled[points[(pos + 3 * step) >> 8]];
      acc[i] = static_cast<uint16_t>(acc[i] + a0);
      acc[i + 1] = static_cast<uint16_t>(acc[i + 1] + a1);
      acc[i + 2] = static_cast<uint16_t>(acc[i + 2] + a2);
      acc[i + 3] = static_cast<uint16_t>(acc[i + 3] + a3);
      pos += 4 * step;
    }
    for (; i < run; ++i) {
      acc[i] = static_cast<uint16_t>(acc[i] + scaled[points[pos >> 8]]);
      pos += step;
    }
    acc += run;
    left -= run;
    if (static_cast<uint64_t>(run) == safe + 1) {
      // The last step reached a bound: back to the loop start (the fraction past the loop
      // end is dropped), or the end of the sample for the rest of the block.
      if (loops && (pos >> 8) >= t.Lend) pos = t.Lstart;
      if ((pos >> 8) >= end) break;
    }
  }
  t.SPos = pos;
}

// scaled[byte of s] = (s * w) / divisor for every point s, truncated toward zero, without
// a division per entry: k * |w| / divisor for k = 0 to 128 steps by a quotient and a
// remainder, and the signs follow, since truncation toward zero is symmetric.
void ScaleTable(int w, int divisor, uint16_t* scaled) {
  const int m = w < 0 ? -w : w;
  const int q_step = m / divisor;
  const int r_step = m % divisor;
  int q = 0;
  int r = 0;
  for (int k = 0; k <= 128; ++k) {
    int v = w < 0 ? -q : q;
    if (k < 128) scaled[k] = static_cast<uint16_t>(v);
    if (k > 0) scaled[256 - k] = static_cast<uint16_t>(-v);
    q += q_step;
    r += r_step;
    if (r >= divisor) {
      r -= divisor;
      ++q;
    }
  }
}

}  // namespace

void MixBlock(int32_t length, int channels) {
  std::fill(SampBuff2, SampBuff2 + length, kBias);
  // A master volume above full would divide by 0 or by a negative number: it mixes as full.
  const int divisor = 65 - std::min<int>(GlobalVolume, kFullVolume);
  for (int a = 0; a < channels; ++a) {
    CHANNELS& t = Track[a];
    if ((t.SPos >> 8) >= t.SEnd || (t.SPos >> 8) >= static_cast<uint32_t>(kMaxSampleBytes)) {
      continue;  // ended, or never played: one comparison per block
    }
    const int w = (t.Volume >> 2) + (InstrumentOf(t.InstNr).Volume >> 1);
    uint16_t scaled[256];
    ScaleTable(w, divisor, scaled);
    MixChannel(t, TrackLoops[a], length, scaled);
  }
  for (int32_t b = 0; b < length; ++b) SampBuff1[b] = static_cast<uint8_t>(SampBuff2[b] >> 8);
}
