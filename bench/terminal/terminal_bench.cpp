#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "host/terminal/screen.h"

namespace {

struct Screen {
  uint8_t dac[48];
  uint8_t text[4000];
  pc::Frame frame{};
  Screen() {
    for (int i = 0; i < 48; i++) dac[i] = static_cast<uint8_t>(i % 3 == 0 ? 42 : 21);
    // Shades and blocks in several colours, as the menu picture has them.
    static const uint8_t kGlyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0x20, 'A'};
    for (int i = 0; i < 2000; i++) {
      text[i * 2] = kGlyphs[(i / 4) % 6];
      text[i * 2 + 1] = static_cast<uint8_t>(((i / 7) % 7 + 1) | (((i / 80) % 8) << 4));
    }
    frame.dac = dac;
    frame.text = text;
    frame.blink_on = true;
  }
};

// The colour modes, with the features of xterm's terminfo entry.
constexpr host::terminal::Features kXterm{.rep = true, .ech = true, .bce = true, .scroll = true};
constexpr host::terminal::ColorMode kModes[] = {host::terminal::ColorMode::TrueColor,
                                                host::terminal::ColorMode::Palette256,
                                                host::terminal::ColorMode::Indexed16};

// Every colour moves, as in a fade: arg 0 24-bit, 1 256 colours, 2 the palette.
void BM_FadeStep(benchmark::State& state) {
  Screen s;
  host::terminal::ScreenRenderer r(kModes[state.range(0)], kXterm);
  std::string out;
  size_t bytes = 0;
  int step = 0;
  for (auto _ : state) {
    for (int i = 0; i < 48; i++)
      s.dac[i] = static_cast<uint8_t>((s.dac[i] + (step % 2 ? 1 : 63)) % 64);
    step++;
    out.clear();
    r.Render(s.frame, &out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FadeStep)->DenseRange(0, 2);

// What sitting on a screen costs at each retrace.
void BM_UnchangedFrame(benchmark::State& state) {
  Screen s;
  host::terminal::ScreenRenderer r(kModes[state.range(0)], kXterm);
  std::string out;
  r.Render(s.frame, &out);
  for (auto _ : state) {
    out.clear();
    r.Render(s.frame, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_UnchangedFrame)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
