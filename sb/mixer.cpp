// The channel mixer: every channel's sample points, scaled by its weight and the master
// volume, summed into a 16-bit accumulator that starts at a bias and wraps without
// clipping; the block is the accumulator's high bytes. No interpolation, no panning.
//
// The mix runs inside the card's interrupt, so it is built for speed without changing a
// single output value:
// - Nothing changes GlobalVolume or a channel's weight within one call, so the scaled value
//   (s * w) / (65 - GlobalVolume) of a point s comes from one factor per channel and block
//   (ScaleFactor) with a multiply and a shift, exact for every point, weight and divisor;
//   the scalar code looks it up in a table of the 256 values, kept in a small cache by
//   weight and divisor, so a table is built only when a new pair turns up.
// - The play position is tested against the loop end and the sample end only where it can
//   reach them: the number of samples before that is worked out from Step, and the samples
//   in between (a run) are mixed by a loop that only reads, scales, adds and steps.
// - On x86 a run is mixed 16 or 32 samples at a time in vector registers, the scaling
//   done by 16-bit multiplies. A step of at most one point per sample reads 16 samples
//   from at most 16 neighbouring points, so those are loaded at once and the samples'
//   points picked out with a byte shuffle (SSSE3, or AVX2 for 32 samples); with AVX2,
//   steps of up to two and four points per sample take two and four such windows for 16
//   samples, and larger steps gather the points. The program is built for the x86-64
//   baseline and picks the fastest loop the processor has at the first call; the plain
//   loop mixes what is left over after the vector loops, and everything elsewhere.

#include <algorithm>

#include "mix.h"
#include "sb.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define SB_MIX_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr uint16_t kBias = 32278;  // 0x7E16: silence is the byte 126
constexpr int kFullVolume = 64;

// How one channel's points are scaled in this block.
struct Scale {
  uint32_t factor;        // ScaleFactor of the weight and divisor
  bool negative;          // the weight is below 0
  const uint16_t* table;  // the scaled value of every point, indexed by the point's byte
};

// (|s| * ScaleFactor(w, d)) >> 16 is |s * w| / d truncated, for every point s (|s| <= 128),
// weight w and divisor d from 1 to 193: the factor is |w| * 65536 / d rounded up, more
// than the exact quotient by e / (d * 65536) with e < d, so the product exceeds
// |s * w| / d by |s| * e / (d * 65536), which is below 1 / d since |s| * e < 128 * 193 <
// 65536, and so never reaches the next whole number. The sign is that of s * w, as for a
// division truncated toward zero.
uint32_t ScaleFactor(int w, int divisor) {
  const uint32_t m = static_cast<uint32_t>(w < 0 ? -w : w);
  return (m * 65536u + static_cast<uint32_t>(divisor) - 1) / static_cast<uint32_t>(divisor);
}

// A small cache of scale tables by (weight, divisor): a channel keeps its weight from
// block to block except where a note or a volume effect changes it, and channels often
// share one. A slot with divisor 0 is empty.
struct ScaleTable {
  int w;
  int divisor;
  uint16_t values[256];
};
constexpr unsigned kCachedTables = 64;
ScaleTable scale_tables[kCachedTables];

const uint16_t* ScaleTableFor(int w, int divisor, uint32_t factor) {
  // Weights run from -96 to 94 and divisors from 1 to 193: the slot index is never negative,
  // and neighbouring weights of one divisor fall in different slots.
  ScaleTable& slot = scale_tables[static_cast<unsigned>(w + 96 + 37 * divisor) % kCachedTables];
  if (slot.divisor != divisor || slot.w != w) {
    for (int b = 0; b < 256; ++b) {
      const int s = static_cast<int8_t>(b);
      const int v = static_cast<int>((static_cast<uint32_t>(s < 0 ? -s : s) * factor) >> 16);
      slot.values[b] = static_cast<uint16_t>((s < 0) != (w < 0) ? -v : v);
    }
    slot.w = w;
    slot.divisor = divisor;
  }
  return slot.values;
}

// A run: mixes the points at pos, pos + step, ... of `count` samples into acc[0 ..
// count-1] and returns the position after the last. The caller has made sure that every
// position read lies below the channel's bound, inside Samples.
using RunMixer = uint32_t (*)(const uint8_t* points, uint32_t pos, uint32_t step, int32_t count,
                              uint16_t* acc, const Scale& scale);

uint32_t MixRunPlain(const uint8_t* points, uint32_t pos, uint32_t step, int32_t count,
                     uint16_t* acc, const Scale& scale) {
  if (count <= 0) return pos;
  // The position as the address of its point and its fraction in the top 8 bits of a word:
  // a step adds the fractions and carries into the address with the whole points, so a
  // sample takes an add, an add with carry, two loads and an add into the sum, with no
  // shift and no multiply. That is seven registers, all a 386 has to spare. The caller
  // has made sure that pos + i * step stays below the bound for every sample i of the run,
  // so the carries give (pos + i * step) >> 8 exactly; the address moves only to points
  // that are read.
  const uint16_t* scaled = scale.table;
  const uint8_t* at = points + (pos >> 8);
  uint32_t fraction = pos << 24;
  const uint32_t step_fraction = step << 24;
  const uint32_t step_points = step >> 8;
  acc[0] = static_cast<uint16_t>(acc[0] + scaled[*at]);
  ++acc;
  auto next = [&](int k) {
    at += step_points + __builtin_add_overflow(fraction, step_fraction, &fraction);
    acc[k] = static_cast<uint16_t>(acc[k] + scaled[*at]);
  };
  const int32_t after_first = count - 1;
  for (int32_t n = after_first >> 5; n != 0; --n) {
    next(0);
    next(1);
    next(2);
    next(3);
    next(4);
    next(5);
    next(6);
    next(7);
    next(8);
    next(9);
    next(10);
    next(11);
    next(12);
    next(13);
    next(14);
    next(15);
    next(16);
    next(17);
    next(18);
    next(19);
    next(20);
    next(21);
    next(22);
    next(23);
    next(24);
    next(25);
    next(26);
    next(27);
    next(28);
    next(29);
    next(30);
    next(31);
    acc += 32;
  }
  for (int32_t n = after_first & 31; n != 0; --n) {
    next(0);
    ++acc;
  }
  return pos + static_cast<uint32_t>(count) * step;
}

#ifdef SB_MIX_X86

// Eight points s (sign-extended to 16 bits) scaled as ScaleFactor says and added to (or,
// for a negative weight, taken from) the eight sums at acc.
template <bool kNegative>
__attribute__((target("ssse3"))) inline void AddScaled8(uint16_t* acc, __m128i s,
                                                        __m128i factor_high, __m128i factor_low) {
  const __m128i m = _mm_abs_epi16(s);  // at most 128
  const __m128i q = _mm_add_epi16(_mm_mullo_epi16(m, factor_high), _mm_mulhi_epu16(m, factor_low));
  const __m128i v = _mm_sign_epi16(q, s);  // q is 0 where s is
  auto* at = reinterpret_cast<__m128i*>(acc);
  const __m128i sum = _mm_loadu_si128(at);
  _mm_storeu_si128(at, kNegative ? _mm_sub_epi16(sum, v) : _mm_add_epi16(sum, v));
}

// Steps of at most one point per sample (step <= 256): the 16 samples from pos read
// points (pos & 255) + i * step >> 8 places on from pos >> 8, i = 0 to 15, at most 15
// places (255 + 15 * 256 < 4096 fits 16 bits), so the 16 points from pos >> 8 are
// loaded at once and shuffled into place. A window past the end of Samples ends the
// vector loop; the plain loop reads only what the run needs.
template <bool kNegative>
__attribute__((target("ssse3"))) uint32_t MixRunWindow16(const uint8_t* points, uint32_t pos,
                                                         uint32_t step, int32_t count,
                                                         uint16_t* acc, const Scale& scale) {
  const __m128i factor_high = _mm_set1_epi16(static_cast<int16_t>(scale.factor >> 16));
  const __m128i factor_low = _mm_set1_epi16(static_cast<int16_t>(scale.factor & 0xFFFF));
  const __m128i steps = _mm_set1_epi16(static_cast<int16_t>(step));
  const __m128i ramp_low = _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), steps);
  const __m128i ramp_high = _mm_mullo_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), steps);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint32_t first = pos >> 8;
    if (first + 16 > static_cast<uint32_t>(kMaxSampleBytes)) break;
    const __m128i fraction = _mm_set1_epi16(static_cast<int16_t>(pos & 255));
    const __m128i places = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(fraction, ramp_low), 8),
                                            _mm_srli_epi16(_mm_add_epi16(fraction, ramp_high), 8));
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(points + first));
    const __m128i p = _mm_shuffle_epi8(window, places);
    AddScaled8<kNegative>(acc + i, _mm_srai_epi16(_mm_unpacklo_epi8(p, p), 8), factor_high,
                          factor_low);
    AddScaled8<kNegative>(acc + i + 8, _mm_srai_epi16(_mm_unpackhi_epi8(p, p), 8), factor_high,
                          factor_low);
    pos += 16 * step;
  }
  return MixRunPlain(points, pos, step, count - i, acc + i, scale);
}

__attribute__((target("ssse3"))) uint32_t MixRunSsse3(const uint8_t* points, uint32_t pos,
                                                      uint32_t step, int32_t count, uint16_t* acc,
                                                      const Scale& scale) {
  if (step > 256) return MixRunPlain(points, pos, step, count, acc, scale);
  return scale.negative ? MixRunWindow16<true>(points, pos, step, count, acc, scale)
                        : MixRunWindow16<false>(points, pos, step, count, acc, scale);
}

// Sixteen points s (16 bits each) scaled and added as AddScaled8 does.
template <bool kNegative>
__attribute__((target("avx2"))) inline void AddScaled16(uint16_t* acc, __m256i s,
                                                        __m256i factor_high, __m256i factor_low) {
  const __m256i m = _mm256_abs_epi16(s);
  const __m256i q =
      _mm256_add_epi16(_mm256_mullo_epi16(m, factor_high), _mm256_mulhi_epu16(m, factor_low));
  const __m256i v = _mm256_sign_epi16(q, s);  // q is 0 where s is
  auto* at = reinterpret_cast<__m256i*>(acc);
  const __m256i sum = _mm256_loadu_si256(at);
  _mm256_storeu_si256(at, kNegative ? _mm256_sub_epi16(sum, v) : _mm256_add_epi16(sum, v));
}

// The same for 32 samples: two windows of 16 points, from pos and from pos + 16 * step,
// one in each half of the register, as the byte shuffle works within halves.
template <bool kNegative>
__attribute__((target("avx2"))) uint32_t MixRunWindow32(const uint8_t* points, uint32_t pos,
                                                        uint32_t step, int32_t count, uint16_t* acc,
                                                        const Scale& scale) {
  const __m256i factor_high = _mm256_set1_epi16(static_cast<int16_t>(scale.factor >> 16));
  const __m256i factor_low = _mm256_set1_epi16(static_cast<int16_t>(scale.factor & 0xFFFF));
  const __m256i steps = _mm256_set1_epi16(static_cast<int16_t>(step));
  const __m256i ramp_low =
      _mm256_mullo_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7), steps);
  const __m256i ramp_high = _mm256_mullo_epi16(
      _mm256_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15), steps);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint32_t middle = pos + 16 * step;
    const uint32_t first = pos >> 8;
    const uint32_t second = middle >> 8;
    if (second + 16 > static_cast<uint32_t>(kMaxSampleBytes)) break;
    const __m256i fraction = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(pos & 255)),
                                               _mm_set1_epi16(static_cast<int16_t>(middle & 255)));
    const __m256i places =
        _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(fraction, ramp_low), 8),
                            _mm256_srli_epi16(_mm256_add_epi16(fraction, ramp_high), 8));
    const __m256i windows =
        _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(points + first)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(points + second)));
    const __m256i p = _mm256_shuffle_epi8(windows, places);
    AddScaled16<kNegative>(acc + i, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(p)), factor_high,
                           factor_low);
    AddScaled16<kNegative>(acc + i + 16, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(p, 1)),
                           factor_high, factor_low);
    pos += 32 * step;
  }
  return MixRunWindow16<kNegative>(points, pos, step, count - i, acc + i, scale);
}

// The places in its window of the points of up to 8 samples from positions with fraction
// f: (f + i * step) >> 8 for ramp = i * step, in each byte of both halves (bytes 8-15 of a
// half repeat 0-7).
__attribute__((target("avx2"))) inline __m256i Places(__m256i fraction, __m256i ramp) {
  const __m256i places = _mm256_srli_epi16(_mm256_add_epi16(fraction, ramp), 8);
  return _mm256_packus_epi16(places, places);
}

// Two 16-bit fractions, one for each half of a register.
__attribute__((target("avx2"))) inline __m256i Fractions(uint32_t low, uint32_t high) {
  return _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(low & 255)),
                           _mm_set1_epi16(static_cast<int16_t>(high & 255)));
}

// Two windows of 16 points, from point `low` and from point `high`.
__attribute__((target("avx2"))) inline __m256i Windows(const uint8_t* points, uint32_t low,
                                                       uint32_t high) {
  return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(points + low)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(points + high)));
}

// Steps of at most two or four points per sample (step <= 512 or 1024): a window of 16
// points holds the points of 8 or 4 samples ((255 + 7 * 512) >> 8 and (255 + 3 * 1024)
// >> 8 are below 16), so 16 samples take two or four windows, shuffled and put together
// in order.
template <bool kNegative, int kPerWindow>
__attribute__((target("avx2"))) uint32_t MixRunWindows(const uint8_t* points, uint32_t pos,
                                                       uint32_t step, int32_t count, uint16_t* acc,
                                                       const Scale& scale) {
  static_assert(kPerWindow == 8 || kPerWindow == 4);
  const __m256i factor_high = _mm256_set1_epi16(static_cast<int16_t>(scale.factor >> 16));
  const __m256i factor_low = _mm256_set1_epi16(static_cast<int16_t>(scale.factor & 0xFFFF));
  const __m256i ramp = _mm256_mullo_epi16(
      kPerWindow == 8 ? _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7)
                      : _mm256_setr_epi16(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3),
      _mm256_set1_epi16(static_cast<int16_t>(step)));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint32_t p8 = pos + 8 * step;
    if ((((p8 + 7 * step) >> 8) + 16) > static_cast<uint32_t>(kMaxSampleBytes)) break;
    __m256i p;
    if constexpr (kPerWindow == 8) {
      // Halves: samples 0-7 and 8-15 in their bytes 0-7.
      p = _mm256_shuffle_epi8(Windows(points, pos >> 8, p8 >> 8), Places(Fractions(pos, p8), ramp));
    } else {
      // Halves: samples 0-3 and 8-11, then 4-7 and 12-15, in their bytes 0-3; interleaved,
      // samples 0-7 and 8-15 in bytes 0-7 of the halves.
      const uint32_t p4 = pos + 4 * step;
      const uint32_t p12 = pos + 12 * step;
      const __m256i a =
          _mm256_shuffle_epi8(Windows(points, pos >> 8, p8 >> 8), Places(Fractions(pos, p8), ramp));
      const __m256i b =
          _mm256_shuffle_epi8(Windows(points, p4 >> 8, p12 >> 8), Places(Fractions(p4, p12), ramp));
      p = _mm256_unpacklo_epi32(a, b);
    }
    p = _mm256_permute4x64_epi64(p, 0x08);  // bytes 0-7 of each half, side by side
    AddScaled16<kNegative>(acc + i, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(p)), factor_high,
                           factor_low);
    pos += 16 * step;
  }
  return MixRunPlain(points, pos, step, count - i, acc + i, scale);
}

// Steps of more than one point per sample: the points of 16 samples fetched with two
// gathers of eight. A gather reads four bytes at each place, so it stops where the last
// would reach past the end of Samples.
template <bool kNegative>
__attribute__((target("avx2"))) uint32_t MixRunGather(const uint8_t* points, uint32_t pos,
                                                      uint32_t step, int32_t count, uint16_t* acc,
                                                      const Scale& scale) {
  const __m256i factor_high = _mm256_set1_epi16(static_cast<int16_t>(scale.factor >> 16));
  const __m256i factor_low = _mm256_set1_epi16(static_cast<int16_t>(scale.factor & 0xFFFF));
  const __m256i ramp = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                          _mm256_set1_epi32(static_cast<int>(step)));
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const auto* base = reinterpret_cast<const int*>(points);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint32_t middle = pos + 8 * step;
    if (((middle + 7 * step) >> 8) + 4 > static_cast<uint32_t>(kMaxSampleBytes)) break;
    const __m256i first =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(pos)), ramp), 8);
    const __m256i second =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(middle)), ramp), 8);
    const __m256i a = _mm256_and_si256(_mm256_i32gather_epi32(base, first, 1), low_byte);
    const __m256i b = _mm256_and_si256(_mm256_i32gather_epi32(base, second, 1), low_byte);
    // The pack works within halves: samples 0-3, 8-11, 4-7, 12-15, put back in order.
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    AddScaled16<kNegative>(acc + i, _mm256_srai_epi16(_mm256_slli_epi16(p, 8), 8), factor_high,
                           factor_low);
    pos += 16 * step;
  }
  return MixRunPlain(points, pos, step, count - i, acc + i, scale);
}

template <bool kNegative>
__attribute__((target("avx2"))) uint32_t MixRunAvx2Of(const uint8_t* points, uint32_t pos,
                                                      uint32_t step, int32_t count, uint16_t* acc,
                                                      const Scale& scale) {
  if (step <= 256) return MixRunWindow32<kNegative>(points, pos, step, count, acc, scale);
  if (step <= 512) return MixRunWindows<kNegative, 8>(points, pos, step, count, acc, scale);
  if (step <= 1024) return MixRunWindows<kNegative, 4>(points, pos, step, count, acc, scale);
  return MixRunGather<kNegative>(points, pos, step, count, acc, scale);
}

__attribute__((target("avx2"))) uint32_t MixRunAvx2(const uint8_t* points, uint32_t pos,
                                                    uint32_t step, int32_t count, uint16_t* acc,
                                                    const Scale& scale) {
  pos = scale.negative ? MixRunAvx2Of<true>(points, pos, step, count, acc, scale)
                       : MixRunAvx2Of<false>(points, pos, step, count, acc, scale);
  // The compiler adds no such clearing to a function built for AVX2 in a program built for
  // the baseline; without it the SSE code that follows (here, and in the C library) runs
  // slower on some processors.
  _mm256_zeroupper();
  return pos;
}

#endif  // SB_MIX_X86

RunMixer RunMixerOf(MixKernel kernel) {
  switch (kernel) {
#ifdef SB_MIX_X86
    case kMixSsse3:
      return MixRunSsse3;
    case kMixAvx2:
      return MixRunAvx2;
#endif
    default:
      return MixRunPlain;
  }
}

MixKernel FastestKernel() {
#ifdef SB_MIX_X86
  if (__builtin_cpu_supports("avx2")) return kMixAvx2;
  if (__builtin_cpu_supports("ssse3")) return kMixSsse3;
#endif
  return kMixPlain;
}

RunMixer run_mixer = nullptr;  // chosen at the first block
const int8_t* pool = Samples;  // the points the mixer reads (see UseSamplePool)

// Mixes channel `t` into SampBuff2[0 .. length-1] while it sounds.
void MixChannel(CHANNELS& t, bool loops, int32_t length, const Scale& scale) {
  // Every read lies below SEnd, and never outside the pool.
  const uint32_t end = std::min<uint32_t>(t.SEnd, kMaxSampleBytes);
  // Before either bound is reached the position needs no test.
  const uint64_t bound = uint64_t{loops ? std::min(t.Lend, end) : end} << 8;
  const auto* points = reinterpret_cast<const uint8_t*>(pool);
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
    pos = run_mixer(points, pos, step, run, acc, scale);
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

// SampBuff2 = the bias, where every sum starts.
void FillBias(int32_t length) {
  int32_t b = 0;
#ifdef SB_MIX_X86
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(kBias));
  for (; b + 8 <= length; b += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(SampBuff2 + b), bias);
  }
#endif
  // Two sums a store, sixteen a turn: a 386 has no vector registers.
  constexpr uint32_t kBiasPair = uint32_t{kBias} << 16 | kBias;
  for (; b + 16 <= length; b += 16) {
    __builtin_memcpy(SampBuff2 + b + 0, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 2, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 4, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 6, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 8, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 10, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 12, &kBiasPair, 4);
    __builtin_memcpy(SampBuff2 + b + 14, &kBiasPair, 4);
  }
  for (; b < length; ++b) SampBuff2[b] = kBias;
}

// SampBuff1 = the high bytes of SampBuff2.
void HighBytes(int32_t length) {
  int32_t b = 0;
#ifdef SB_MIX_X86
  for (; b + 16 <= length; b += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SampBuff2 + b));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SampBuff2 + b + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(SampBuff1 + b),
                     _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8)));
  }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // A sum's high byte is the second byte of its two: one byte load and one store each.
  const auto* high = reinterpret_cast<const uint8_t*>(SampBuff2) + 1;
  for (; b + 16 <= length; b += 16) {
    SampBuff1[b] = high[2 * b];
    SampBuff1[b + 1] = high[2 * b + 2];
    SampBuff1[b + 2] = high[2 * b + 4];
    SampBuff1[b + 3] = high[2 * b + 6];
    SampBuff1[b + 4] = high[2 * b + 8];
    SampBuff1[b + 5] = high[2 * b + 10];
    SampBuff1[b + 6] = high[2 * b + 12];
    SampBuff1[b + 7] = high[2 * b + 14];
    SampBuff1[b + 8] = high[2 * b + 16];
    SampBuff1[b + 9] = high[2 * b + 18];
    SampBuff1[b + 10] = high[2 * b + 20];
    SampBuff1[b + 11] = high[2 * b + 22];
    SampBuff1[b + 12] = high[2 * b + 24];
    SampBuff1[b + 13] = high[2 * b + 26];
    SampBuff1[b + 14] = high[2 * b + 28];
    SampBuff1[b + 15] = high[2 * b + 30];
  }
#endif
  for (; b < length; ++b) SampBuff1[b] = static_cast<uint8_t>(SampBuff2[b] >> 8);
}

}  // namespace

bool MixKernelAvailable(MixKernel kernel) {
  return kernel == kMixPlain || (kernel <= FastestKernel() && RunMixerOf(kernel) != MixRunPlain);
}

void UseSamplePool(const int8_t* points) {
  pool = points != nullptr ? points : Samples;
}

void UseMixKernel(MixKernel kernel) {
  run_mixer = RunMixerOf(MixKernelAvailable(kernel) ? kernel : FastestKernel());
}

void MixBlock(int32_t length, int channels) {
  if (run_mixer == nullptr) run_mixer = RunMixerOf(FastestKernel());
  FillBias(length);
  // A master volume above full would divide by 0 or by a negative number: it mixes as full.
  const int divisor = 65 - std::min<int>(GlobalVolume, kFullVolume);
  for (int a = 0; a < channels; ++a) {
    CHANNELS& t = Track[a];
    if ((t.SPos >> 8) >= t.SEnd || (t.SPos >> 8) >= static_cast<uint32_t>(kMaxSampleBytes)) {
      continue;  // ended, or never played: one comparison per block
    }
    const int w = (t.Volume >> 2) + (InstrumentOf(t.InstNr).Volume >> 1);
    const uint32_t factor = ScaleFactor(w, divisor);
    const Scale scale{factor, w < 0, ScaleTableFor(w, divisor, factor)};
    MixChannel(t, TrackLoops[a], length, scale);
  }
  HighBytes(length);
}
