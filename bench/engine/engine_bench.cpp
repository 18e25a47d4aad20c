// One engine call (one row of 2646 samples at 22050 Hz, 0.12 s of sound) with 4 to 32
// channels sounding, and the same block mixed the plain way, one division per sample.
// "ns_per_channel_sample" is the call's time over channels x samples; "of_block_ppm" is
// the call's time in millionths of the block's playing time (the interrupt has that long
// before the next block is due); "x_realtime" is its inverse, how many blocks one block's
// time would mix. BM_NextPosHigh plays the notes one and two octaves higher (steps of up
// to two and four points per sample); BM_Kernel runs 32 channels through each of the
// mixer's loops that the processor has (0 plain, 1 SSSE3, 2 AVX2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "sb/mix.h"
#include "sb/sb.h"

namespace {

constexpr double kBlockSeconds = 2646.0 / 22050.0;

// Every channel plays its own looping instrument of 20000 points at a different pitch,
// started on row 0 of a 64-row pattern; the following rows are empty, so each call mixes
// all channels over a whole block.
void SetUpSong(int channels, int octaves = 0) {
  std::memset(&ModStatus, 0, sizeof ModStatus);
  std::memset(Track, 0, sizeof Track);
  std::memset(Inst, 0, sizeof Inst);
  for (auto& pattern : Patt[0])
    for (auto& cell : pattern) cell = PATTERN{128, 0, 0, 0, 0};
  PatternOrder[0] = 0;
  ModStatus.Rows[0] = 64;
  ModStatus.NrPatt = 1;
  ModStatus.NrChannels = channels;
  ModStatus.Active = 1;
  for (int i = 0; i < 20000 * 32; ++i) Samples[i] = static_cast<int8_t>((i * 37) ^ (i >> 5));
  for (int a = 0; a < channels; ++a) {
    INSTRUMENT& in = Inst[a];
    in.SampStart = a * 20000;
    in.Size = 20000;
    in.LoopStart = 1000;
    in.LoopEnd = 20000;
    in.Type = 1;
    in.Volume = 48;
    Track[a].Volume = 64;
    Patt[0][0][a] =
        PATTERN{static_cast<uint8_t>(37 + 12 * octaves + a), static_cast<int8_t>(a + 1), 0, 0, 0};
  }
  Freq = 22050;
  ModSpeed = 2646;
  GlobalVolume = 64;
  BuffToMix = 0;
  Mix1Addr = 0x2000;
  Mix2Addr = 0x3000;
}

using Clock = std::chrono::steady_clock;

void Report(benchmark::State& state, Clock::duration elapsed, int channels) {
  double per_call =
      std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
  state.counters["ns_per_channel_sample"] = per_call * 1e9 / (channels * 2646.0);
  state.counters["of_block_ppm"] = per_call / kBlockSeconds * 1e6;
  state.counters["x_realtime"] = kBlockSeconds / per_call;
}

void BM_NextPos(benchmark::State& state) {
  SetUpSong(static_cast<int>(state.range(0)));
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    NextPos();
    benchmark::DoNotOptimize(SampBuff1[0]);
  }
  Report(state, Clock::now() - start, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_NextPos)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_NextPosHigh(benchmark::State& state) {
  SetUpSong(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    NextPos();
    benchmark::DoNotOptimize(SampBuff1[0]);
  }
  Report(state, Clock::now() - start, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_NextPosHigh)->Args({32, 1})->Args({32, 2})->Unit(benchmark::kMicrosecond);

void BM_Kernel(benchmark::State& state) {
  const auto kernel = static_cast<MixKernel>(state.range(1));
  if (!MixKernelAvailable(kernel)) {
    state.SkipWithError("not on this processor");
    return;
  }
  UseMixKernel(kernel);
  SetUpSong(static_cast<int>(state.range(0)));
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    NextPos();
    benchmark::DoNotOptimize(SampBuff1[0]);
  }
  Report(state, Clock::now() - start, static_cast<int>(state.range(0)));
  UseMixKernel(kMixAvx2);  // the fastest there is, for what follows
}
BENCHMARK(BM_Kernel)
    ->Args({32, kMixPlain})
    ->Args({32, kMixSsse3})
    ->Args({32, kMixAvx2})
    ->Unit(benchmark::kMicrosecond);

// The mix written out plainly: a division for every channel and sample.
void PlainMix(int32_t length, int channels) {
  for (int32_t b = 0; b < length; ++b) SampBuff2[b] = 32278;
  for (int a = 0; a < channels; ++a) {
    CHANNELS& t = Track[a];
    uint32_t pos = t.SPos >> 8;
    if (pos >= t.SEnd) continue;
    for (int32_t b = 0; b < length; ++b) {
      int w = (t.Volume >> 2) + (Inst[t.InstNr - 1].Volume >> 1);
      SampBuff2[b] = static_cast<uint16_t>(SampBuff2[b] + (Samples[pos] * w) / (65 - GlobalVolume));
      t.SPos += t.Step;
      pos = t.SPos >> 8;
      if (TrackLoops[a] && pos >= t.Lend) {
        t.SPos = t.Lstart;
        pos = t.SPos >> 8;
      }
      if (pos >= t.SEnd) break;
    }
  }
  for (int32_t b = 0; b < length; ++b) SampBuff1[b] = static_cast<uint8_t>(SampBuff2[b] >> 8);
}

void BM_PlainMix(benchmark::State& state) {
  int channels = static_cast<int>(state.range(0));
  SetUpSong(channels);
  NextPos();  // starts the notes
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    PlainMix(2646, channels);
    benchmark::DoNotOptimize(SampBuff1[0]);
  }
  Report(state, Clock::now() - start, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_PlainMix)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
