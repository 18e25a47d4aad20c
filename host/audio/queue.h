// The bounded queue between the emulation thread, which pushes the card's sound already
// converted to the device's format, and the audio device's callback, which pops it.
//
// One producer and one consumer, no locks: neither side ever waits. A push that does not
// fit is cut to what fits (the rest is dropped and counted); a pop that finds too little
// takes what is there and pads the rest with silence.
//
// Until it first holds `start_level` bytes, and after it has run dry, the queue plays
// silence; then it starts from exactly that level (older bytes beyond it are skipped),
// so that the fill begins at a known mark and a late producer is heard as one clean gap,
// not as a crackle of tiny pieces.
// Such a gap counts as an underrun once the sound goes on after it; a queue that runs dry
// because the card simply stopped playing counts none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::audio {

class AudioQueue {
 public:
  // `capacity` and `start_level` in bytes, both rounded down to whole frames of
  // `frame_bytes`; `silence` is the byte that fills a shortfall.
  AudioQueue(size_t capacity, size_t frame_bytes, uint8_t silence, size_t start_level);

  // Emulation thread: appends as much of `bytes` as fits, in whole frames; returns the
  // number of bytes taken.
  size_t Push(const uint8_t* bytes, size_t count);

  // Device thread: fills `out` with `count` bytes, from the queue and then silence.
  void Pop(uint8_t* out, size_t count);

  // Bytes waiting (either thread; a snapshot).
  size_t Fill() const;
  size_t Capacity() const { return capacity_; }
  size_t StartLevel() const { return start_level_; }
  // The device is playing queued sound (not waiting for the start level); a snapshot.
  bool Playing() const { return playing_.load(std::memory_order_relaxed); }

  struct Stats {
    uint64_t pushed = 0;          // bytes taken by Push
    uint64_t dropped = 0;         // bytes Push had no room for
    uint64_t skipped = 0;         // bytes skipped to start at the start level
    uint64_t played = 0;          // queued bytes handed to the device
    uint64_t padded = 0;          // bytes of silence handed to the device
    uint64_t pops = 0;            // calls of Pop
    uint64_t short_pops = 0;      // pops that ran out of queued bytes
    uint64_t underruns = 0;       // dry spells with sound after them
    uint64_t underrun_bytes = 0;  // silence inside those dry spells
  };
  Stats GetStats() const;

 private:
  std::vector<uint8_t> ring_;
  size_t capacity_;
  size_t frame_bytes_;
  uint8_t silence_;
  size_t start_level_;

  // Total bytes ever written and read; their difference is the fill.
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};

  // The consumer's own state.
  std::atomic<bool> playing_{false};  // queued bytes are being played (start level reached)
  bool dry_ = false;                  // it ran dry after having played
  uint64_t dry_silence_ = 0;          // silence padded since it ran dry

  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> skipped_{0};
  std::atomic<uint64_t> padded_{0};
  std::atomic<uint64_t> pops_{0};
  std::atomic<uint64_t> short_pops_{0};
  std::atomic<uint64_t> underruns_{0};
  std::atomic<uint64_t> underrun_bytes_{0};
};

}  // namespace host::audio
