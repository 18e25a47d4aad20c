// The raster's time per frame: the menu picture drawn as 720x400 dots, and scaled as the
// window and the screenshots scale it.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/raster/png.h"
#include "host/raster/raster.h"
#include "intro/intro.h"

namespace {

constexpr uint8_t kStandardPalette[48] = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63};

host::raster::Picture Menu() {
  return host::raster::Picture{MAIN, kStandardPalette, 100, true, 0, 0, 13, 14, false};
}

void BM_Draw(benchmark::State& state) {
  std::vector<uint8_t> rgb(host::raster::kBytes);
  const host::raster::Picture p = Menu();
  for (auto _ : state) {
    host::raster::Draw(p, host::raster::DefaultFont(), rgb.data());
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMicrosecond);

// Across only (the window at a whole vertical scale: 533, 1067, 1600 dots across for 1x, 2x,
// 3x), and across and down (the upscaled screenshot; a window of a broken height).
void BM_Scale(benchmark::State& state) {
  std::vector<uint8_t> rgb(host::raster::kBytes);
  host::raster::Draw(Menu(), host::raster::DefaultFont(), rgb.data());
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (auto _ : state) {
    host::raster::Scale(rgb.data(), w, h, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Scale)
    ->Args({533, 400})
    ->Args({1067, 400})
    ->Args({1600, 400})
    ->Args({1600, 1200})
    ->Args({1280, 960})
    ->Unit(benchmark::kMicrosecond);

void BM_Screenshot(benchmark::State& state) {
  std::vector<uint8_t> rgb(host::raster::kBytes);
  host::raster::Draw(Menu(), host::raster::DefaultFont(), rgb.data());
  std::string error;
  for (auto _ : state) {
    host::raster::WriteScreenshot("raster_bench.png", rgb.data(), state.range(0) != 0, &error);
  }
}
BENCHMARK(BM_Screenshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
