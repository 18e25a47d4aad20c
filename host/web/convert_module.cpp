// The audio device's rate converter as a module of its own, for the page's audio worklet:
// the worklet hands it the card's bytes and plays the frames it gives back.
#include <cstdint>
#include <vector>

#include "host/audio/convert.h"

namespace {

constexpr uint32_t kCapacity = 16384;  // card bytes per call
host::audio::RateConverter converter;
uint8_t input[kCapacity];
std::vector<int16_t> output;

}  // namespace

extern "C" {

__attribute__((export_name("conv_capacity"))) uint32_t ConvCapacity() {
  return kCapacity;
}

__attribute__((export_name("conv_input"))) uint8_t* ConvInput() {
  return input;
}

__attribute__((export_name("conv_reset"))) void ConvReset(uint32_t from, uint32_t to) {
  converter.Reset(from, to);
  // The most frames one call can give: a byte at the lowest card rate becomes at most
  // to / from + 1 frames.
  output.reserve(static_cast<size_t>(kCapacity) * (to / (from ? from : 1) + 2));
}

// Converts the first `count` bytes of the input; returns the number of output frames.
__attribute__((export_name("conv_run"))) uint32_t ConvRun(uint32_t count) {
  output.clear();
  if (count > kCapacity) count = kCapacity;
  converter.Convert(input, count, &output);
  return static_cast<uint32_t>(output.size());
}

__attribute__((export_name("conv_output"))) const int16_t* ConvOutput() {
  return output.data();
}

}  // extern "C"
