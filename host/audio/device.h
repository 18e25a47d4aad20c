// The host's audio device, through SDL2: opened quietly (no library message reaches the
// terminal), fed with the card's 8-bit unsigned mono bytes, converted at once to the
// device's rate in 16-bit frames, into a bounded queue that the device's callback drains
// without ever waiting.
//
// The conversion is our own, not an SDL audio stream: SDL 2.26's stream holds resampled
// input back and releases it in pieces of some 20-45 ms, more than the whole queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "convert.h"
#include "queue.h"

namespace host::audio {

class AudioDevice {
 public:
  struct Info {
    std::string driver;    // SDL's name of the audio driver in use
    int rate = 0;          // frames per second the device plays
    int block_frames = 0;  // frames the device takes at each callback
    int frame_bytes = 0;   // bytes of one frame in the device's format
  };

  AudioDevice();
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens the default output device and starts it. On failure returns false with the
  // reason in `reason`, and nothing stays open.
  bool Open(std::string* reason);
  void Close();
  bool IsOpen() const;

  // Converts `count` bytes of the card's sound at `rate` Hz and queues them (what does
  // not fit is dropped). A new rate restarts the conversion's phase.
  void Play(const uint8_t* bytes, size_t count, uint32_t rate);

  const Info& GetInfo() const;
  // The queue between Play and the device; only while open.
  const AudioQueue* Queue() const;
  // Seconds of sound waiting in the queue.
  double QueuedSeconds() const;
  // The fill the queue is meant to hold, on average, in seconds (below).
  double TargetSeconds() const;

  // The sizes chosen for a device block of `block_frames` at `rate`. The device takes a
  // whole block at each callback, so the fill goes up and down by a block around its
  // target. Below that the queue keeps a margin for the host's scheduling of the
  // emulation; above it a headroom for a device whose callbacks come irregularly (a sound
  // server may call 5 ms early or late, or skip a few blocks and catch up) and for the
  // steering's error: after such a hiccup the fill stays above its mark for seconds while
  // the clock is steered gently back, and the headroom keeps that sound instead of
  // dropping it. The queue starts (and starts again after running dry) at one block plus
  // the margin; the fill to hold on average is half a block plus the margin, which with
  // the device's block is the latency. The capacity is a bound, not the latency.
  static constexpr int kMarginMs = 15;
  static constexpr int kHeadroomMs = 90;
  static size_t CapacityFrames(int rate, int block_frames);
  static size_t StartFrames(int rate, int block_frames);
  static double TargetSeconds(int rate, int block_frames);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace host::audio
