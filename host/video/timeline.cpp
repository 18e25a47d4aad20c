#include "timeline.h"

#include <algorithm>
#include <cstdlib>

namespace host::video {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
using Wide = __int128;  // time x rate stays exact for runs of any length

// Rounds a / b down, for b > 0 and a of either sign.
Wide FloorDiv(Wide a, Wide b) {
  Wide q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

int64_t SoundTimeline::SampleAt(Nanos t) const {
  return static_cast<int64_t>(FloorDiv(Wide(t - start_) * rate_ + kSecond / 2, kSecond));
}

void SoundTimeline::HoldUntil(int64_t end, std::vector<uint8_t>* out) {
  if (end <= samples_) return;
  out->insert(out->end(), static_cast<size_t>(end - samples_), level_);
  held_ += static_cast<uint64_t>(end - samples_);
  samples_ = end;
}

void SoundTimeline::Add(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when,
                        std::vector<uint8_t>* out) {
  if (count == 0 || rate == 0) return;
  if (when < start_) {
    // Byte i plays at when + i / rate: skip those before the start.
    auto skip = static_cast<uint64_t>(-FloorDiv(-Wide(start_ - when) * rate, kSecond));
    if (skip >= count) return;
    bytes += skip;
    count -= static_cast<uint32_t>(skip);
    when += static_cast<Nanos>(FloorDiv(Wide(skip) * kSecond, rate));
  }
  // The chunk's place on the grid, in billionths of a sample.
  const Wide place = Wide(when - start_) * rate_;
  HoldUntil(static_cast<int64_t>(FloorDiv(place + kSecond / 2, kSecond)), out);

  if (std::abs(static_cast<int64_t>(rate) - rate_) * 1000 <= rate_) {
    // How far the track already reaches past the chunk's time.
    const Wide lead = Wide(samples_) * kSecond - place;
    if (lead >= kSecond) {
      auto drop = static_cast<uint32_t>(std::min<Wide>(lead / kSecond, count));
      bytes += drop;
      count -= drop;
      dropped_ += drop;
    }
    if (count == 0) return;
    out->insert(out->end(), bytes, bytes + count);
    samples_ += count;
    level_ = bytes[count - 1];
    return;
  }

  // Another rate: each sample the chunk covers takes the byte playing at its middle,
  // (2k + 1) / 2 samples from the start.
  const Nanos end = when + static_cast<Nanos>(FloorDiv(Wide(count) * kSecond, rate));
  const int64_t last = SampleAt(end);
  const Wide offset = Wide(when - start_) * 2 * rate_;  // the chunk's start, x 2 x rate_
  for (; samples_ < last; ++samples_) {
    Wide i =
        FloorDiv(((2 * Wide(samples_) + 1) * kSecond - offset) * rate, 2 * Wide(rate_) * kSecond);
    i = std::clamp<Wide>(i, 0, count - 1);
    level_ = bytes[static_cast<size_t>(i)];
    out->push_back(level_);
  }
}

}  // namespace host::video
