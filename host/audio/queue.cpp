/*
 * A lock-free byte ring between one pushing thread and one popping thread. `written_` and `read_`
 * only grow: their difference is the fill, and their remainder by the capacity is the place in the
 * ring. Push alone advances `written_` and Pop alone `read_`, each after its copy. Pop gives
 * silence until the start level is reached, then drains until it runs short and waits for that
 * level again.
 */
#include "queue.h"

#include <algorithm>
#include <cstring>

namespace host::audio {

AudioQueue::AudioQueue(size_t capacity, size_t frame_bytes, uint8_t silence, size_t start_level)
    : frame_bytes_(std::max<size_t>(frame_bytes, 1)), silence_(silence) {
  // Sizes are rounded down to whole frames, at least one. With 2-byte frames, a capacity of 7
  // becomes 6 and a start level of 9 becomes 8, then 6; a level above the capacity could never be
  // reached.
  capacity_ = std::max(capacity / frame_bytes_, size_t{1}) * frame_bytes_;
  start_level_ = std::clamp(start_level / frame_bytes_ * frame_bytes_, frame_bytes_, capacity_);
  ring_.assign(capacity_, silence_);
}

size_t AudioQueue::Fill() const {
  return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                             read_.load(std::memory_order_acquire));
}

size_t AudioQueue::Push(const uint8_t* bytes, size_t count) {
  uint64_t written = written_.load(std::memory_order_relaxed);
  size_t fill = static_cast<size_t>(written - read_.load(std::memory_order_acquire));
  // Whole frames only: 5 bytes offered with 10 free and 2-byte frames store 4 and drop 1. What is
  // already queued is never overwritten.
  size_t take = std::min(count, capacity_ - fill) / frame_bytes_ * frame_bytes_;
  if (take < count) dropped_.fetch_add(count - take, std::memory_order_relaxed);
  if (take == 0) return 0;
  size_t at = static_cast<size_t>(written % capacity_);
  // Splits the copy at the ring's end: with capacity 10, place 8 and 6 bytes, 2 go to the end and
  // 4 to the front.
  size_t first = std::min(take, capacity_ - at);
  std::memcpy(ring_.data() + at, bytes, first);
  std::memcpy(ring_.data(), bytes + first, take - first);
  // Released after the copies, so a Pop that sees the new count also sees the bytes.
  written_.store(written + take, std::memory_order_release);
  return take;
}

void AudioQueue::Pop(uint8_t* out, size_t count) {
  pops_.fetch_add(1, std::memory_order_relaxed);
  uint64_t read = read_.load(std::memory_order_relaxed);
  size_t fill = static_cast<size_t>(written_.load(std::memory_order_acquire) - read);
  if (!playing_.load(std::memory_order_relaxed)) {
    if (fill < start_level_) {
      std::memset(out, silence_, count);
      padded_.fetch_add(count, std::memory_order_relaxed);
      // Silence before the very first start is padding but not part of an underrun.
      if (dry_) dry_silence_ += count;
      return;
    }
    playing_.store(true, std::memory_order_relaxed);
    // Start at the start level exactly, whatever more came since the last callback: the
    // oldest bytes beyond it go. Otherwise the fill would begin anywhere up to a device
    // block above its mark, too close to the capacity.
    if (fill > start_level_) {
      size_t skip = fill - start_level_;
      read += skip;
      fill -= skip;
      skipped_.fetch_add(skip, std::memory_order_relaxed);
      read_.store(read, std::memory_order_release);
    }
    if (dry_) {
      // Counted when playing resumes, so a gap still going on is not yet in the statistics.
      underruns_.fetch_add(1, std::memory_order_relaxed);
      underrun_bytes_.fetch_add(dry_silence_, std::memory_order_relaxed);
      dry_ = false;
      dry_silence_ = 0;
    }
  }
  size_t take = std::min(count, fill) / frame_bytes_ * frame_bytes_;
  size_t at = static_cast<size_t>(read % capacity_);
  size_t first = std::min(take, capacity_ - at);
  std::memcpy(out, ring_.data() + at, first);
  std::memcpy(out + first, ring_.data(), take - first);
  read_.store(read + take, std::memory_order_release);
  if (take < count) {
    std::memset(out + take, silence_, count - take);
    padded_.fetch_add(count - take, std::memory_order_relaxed);
    short_pops_.fetch_add(1, std::memory_order_relaxed);
    playing_.store(false, std::memory_order_relaxed);
    dry_ = true;
    // The gap's length starts with this shortfall and grows with later silent calls: 960 asked
    // with 400 queued adds 560, and a silent call of 960 makes it 1520.
    dry_silence_ += count - take;
  }
}

AudioQueue::Stats AudioQueue::GetStats() const {
  Stats s;
  // `read_` also moves past skipped bytes, which were never played.
  s.played = read_.load(std::memory_order_acquire) - skipped_.load(std::memory_order_relaxed);
  s.pushed = written_.load(std::memory_order_acquire);
  s.dropped = dropped_.load(std::memory_order_relaxed);
  s.skipped = skipped_.load(std::memory_order_relaxed);
  s.padded = padded_.load(std::memory_order_relaxed);
  s.pops = pops_.load(std::memory_order_relaxed);
  s.short_pops = short_pops_.load(std::memory_order_relaxed);
  s.underruns = underruns_.load(std::memory_order_relaxed);
  s.underrun_bytes = underrun_bytes_.load(std::memory_order_relaxed);
  return s;
}

}  // namespace host::audio
