// Converts the card's sound (8-bit unsigned mono at the card's rate) to the device's
// 16-bit signed mono frames at the device's rate, as it comes, a few bytes at a time.
//
// Linear interpolation with an exact rational phase: output frame k sits at input
// position k * from / to, kept as an integer numerator, so nothing drifts however long
// it runs. Each call's output depends only on the bytes so far, and every input byte is
// used as soon as the next one arrives (one sample of delay): no batching, which the
// queue's small bound relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::audio {

class RateConverter {
 public:
  // A new pair of rates; the phase starts afresh from the last sample seen, so the sound
  // goes on without a click.
  void Reset(uint32_t from, uint32_t to);

  // Appends to `out` the frames that the bytes up to the last of `in` allow.
  void Convert(const uint8_t* in, size_t count, std::vector<int16_t>* out);

  uint32_t From() const { return from_; }
  uint32_t To() const { return to_; }

  // 8-bit unsigned (0x80 = silence) to 16-bit signed.
  static int16_t Widen(uint8_t b) { return static_cast<int16_t>((b - 128) * 256); }

 private:
  uint32_t from_ = 0, to_ = 0;
  int16_t last_ = 0;    // the sample before the ones of the next call
  uint64_t phase_ = 0;  // position of the next output frame after `last_`, in 1/to samples
};

}  // namespace host::audio
