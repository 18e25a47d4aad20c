// The sound track of a video: the card's bytes placed on a grid of samples at one fixed
// rate, each chunk at the sample nearest to the emulated time of its first byte.
//
// Sample k of the track is heard at emulated time start + k / rate. Where the card plays
// nothing (before its first byte, between two blocks, while it stalls, after it stops)
// the track holds the level of the last byte it played, as the card's DAC does; before
// the first byte that is the DAC's middle level, 128.
//
// Chunks are placed by their time, never by counting bytes, so the track keeps step with
// the pictures however long the run. A chunk that starts half a sample or more after the
// end of the track begins after held samples; one that starts earlier follows on
// directly, so that chunks played back to back keep every byte. That needs a grid at
// least as fast as the card: the card's true rate is not a whole number (1,000,000 / 45 Hz
// for time constant 211, which it reports as 22222 Hz), so the video's track runs at the
// next one up, 22223 Hz, and where the card plays without a pause one sample in some
// 28,000 holds the one before. Only a chunk that would start a whole sample or more
// before the track's end (a card faster than the grid) loses its first bytes, so that no
// sample is ever off its time by a sample period or more.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/seams.h"

namespace video {

using Nanos = int64_t;  // emulated time

// A video frame lasts kFrameNum / kFrameDen s: the VGA's frame, from one retrace to the
// next.
inline constexpr int kFrameNum = pc::kFrameTimeNum, kFrameDen = pc::kFrameTimeDen;
// The length of `frames` frames in seconds.
inline constexpr double FramesToSeconds(int64_t frames) {
  return static_cast<double>(frames) * kFrameNum / kFrameDen;
}

class SoundTimeline {
 public:
  // `rate`: the track's samples a second; `start`: the emulated time of sample 0.
  SoundTimeline(uint32_t rate, Nanos start) : rate_(rate), start_(start) {}

  // Places `count` bytes the card played at `rate` Hz, the first at emulated time `when`,
  // and appends to `out` the samples this settles: held ones up to the chunk's place, then
  // the chunk's own. A chunk at a rate within a thousandth of the track's (the card's,
  // as it reports it) is taken byte for byte; one at another rate sample by sample, at the
  // byte playing at each sample's time. Bytes before the track's start are left out.
  void Add(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when,
           std::vector<uint8_t>* out);

  // Appends held samples up to sample `end` (not included).
  void HoldUntil(int64_t end, std::vector<uint8_t>* out);

  // The track's sample nearest to emulated time `t`.
  int64_t SampleAt(Nanos t) const;

  uint32_t Rate() const { return rate_; }
  Nanos Start() const { return start_; }
  int64_t Samples() const { return samples_; }    // settled so far
  uint64_t HeldSamples() const { return held_; }  // inserted at the held level
  uint64_t DroppedBytes() const { return dropped_; }
  uint8_t Level() const { return level_; }

 private:
  uint32_t rate_;
  Nanos start_;
  int64_t samples_ = 0;
  uint64_t held_ = 0;
  uint64_t dropped_ = 0;
  uint8_t level_ = 128;
};

}  // namespace video
