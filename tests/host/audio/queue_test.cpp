#include "host/audio/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kSilence = 0x55;

std::vector<uint8_t> Counting(size_t n, uint8_t from) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

// Brings a queue whose start level is one byte into its playing state, empty.
void StartPlaying(host::audio::AudioQueue& q) {
  uint8_t b = 0;
  q.Push(&b, 1);
  q.Pop(&b, 1);
  ASSERT_TRUE(q.Playing());
  ASSERT_EQ(q.Fill(), 0u);
}

// The queue never holds more than its capacity: a push that does not fit is cut, in whole
// frames, and the rest is counted as dropped.
TEST(AudioQueue, BoundedPushCutsAndCounts) {
  struct Case {
    size_t capacity, frame, already, push, taken;
  };
  const Case cases[] = {
      {100, 1, 0, 60, 60},    // fits
      {100, 1, 60, 60, 40},   // cut to the room left
      {100, 1, 100, 5, 0},    // full
      {100, 4, 0, 103, 100},  // whole frames only
      {100, 4, 96, 3, 0},     // less than a frame offered
      {100, 4, 90, 9, 8},     // 88 taken first, then room for 3 frames, 2 offered whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " frame " << c.frame
                                    << " already " << c.already << " push " << c.push);
    host::audio::AudioQueue q(c.capacity, c.frame, kSilence, c.frame);
    std::vector<uint8_t> data = Counting(200, 0);
    size_t already = q.Push(data.data(), c.already);
    EXPECT_EQ(q.Push(data.data(), c.push), c.taken);
    EXPECT_EQ(q.Fill(), already + c.taken);
    EXPECT_LE(q.Fill(), q.Capacity());
    EXPECT_EQ(q.Fill() % c.frame, 0u);
    host::audio::AudioQueue::Stats s = q.GetStats();
    EXPECT_EQ(s.pushed, q.Fill());
    EXPECT_EQ(s.dropped, c.already - already + c.push - c.taken);
  }
}

// Bytes come out in the order they went in, across many wraps of the ring, whatever the
// sizes of pushes and pops.
TEST(AudioQueue, FirstInFirstOutAcrossWraps) {
  host::audio::AudioQueue q(37, 1, kSilence, 1);
  StartPlaying(q);
  uint8_t next_in = 0, next_out = 0;
  for (int round = 0; round < 500; ++round) {
    size_t push = 1 + (round * 7) % 23;
    std::vector<uint8_t> data = Counting(push, next_in);
    size_t taken = q.Push(data.data(), data.size());
    next_in = static_cast<uint8_t>(next_in + taken);
    size_t pop = std::min<size_t>(1 + (round * 5) % 19, q.Fill());
    std::vector<uint8_t> out(pop);
    q.Pop(out.data(), pop);
    for (size_t i = 0; i < pop; ++i) ASSERT_EQ(out[i], next_out++) << "round " << round;
  }
  EXPECT_EQ(q.GetStats().short_pops, 0u);
}

// The device thread never waits: a pop takes what is there and pads with silence.
// Before the queue first reaches its start level it gives silence and consumes nothing,
// then it starts from exactly that level; after running dry it waits for it again. A dry spell
// counts as an underrun when the sound goes on after it, with the silence played inside it; the end
// of the sound (the card stopped) counts none.
TEST(AudioQueue, ShortfallPaddedWithSilenceAndUnderrunsCounted) {
  host::audio::AudioQueue q(64, 2, kSilence, 8);
  std::vector<uint8_t> data = Counting(64, 1);
  std::vector<uint8_t> out(10);

  q.Push(data.data(), 6);  // below the start level
  q.Pop(out.data(), 10);
  EXPECT_EQ(out, std::vector<uint8_t>(10, kSilence));
  EXPECT_EQ(q.Fill(), 6u);
  EXPECT_FALSE(q.Playing());

  q.Push(data.data() + 6, 4);  // 10 queued: starts at the start level, 2 skipped
  q.Pop(out.data(), 4);
  EXPECT_TRUE(q.Playing());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), Counting(4, 3));

  q.Pop(out.data(), 10);  // 4 left: runs dry
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), Counting(4, 7));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()), std::vector<uint8_t>(6, kSilence));
  EXPECT_FALSE(q.Playing());
  host::audio::AudioQueue::Stats s = q.GetStats();
  EXPECT_EQ(s.short_pops, 1u);
  EXPECT_EQ(s.underruns, 0u) << "not yet: the sound may simply have ended";

  q.Pop(out.data(), 10);  // the gap goes on
  q.Push(data.data(), 8);
  q.Pop(out.data(), 2);  // the sound goes on: that was an underrun
  s = q.GetStats();
  EXPECT_EQ(s.underruns, 1u);
  EXPECT_EQ(s.underrun_bytes, 6u + 10u);
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(s.played, 4u + 4u + 2u);
  EXPECT_EQ(s.padded, 10u + 6u + 10u);
  EXPECT_EQ(s.pushed, 18u);

  // Runs dry for good: no further underrun.
  q.Pop(out.data(), 10);
  q.Pop(out.data(), 10);
  EXPECT_EQ(q.GetStats().underruns, 1u);
  EXPECT_EQ(q.GetStats().short_pops, 2u);
}

// Pushes queue whole frames only, so pops hand whole frames to the device, and the
// silence after them starts on a frame boundary.
TEST(AudioQueue, PopsWholeFrames) {
  host::audio::AudioQueue q(64, 4, kSilence, 8);
  std::vector<uint8_t> data = Counting(12, 1);
  EXPECT_EQ(q.Push(data.data(), 10), 8u);
  std::vector<uint8_t> out(12);
  q.Pop(out.data(), 12);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), Counting(8, 1));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), std::vector<uint8_t>(4, kSilence));
}

// One producer and one consumer on two threads, as with the emulation and the device's
// callback: nothing is lost, duplicated or reordered, and neither side waits for the other.
TEST(AudioQueue, ProducerAndConsumerThreads) {
  host::audio::AudioQueue q(256, 1, kSilence, 1);
  StartPlaying(q);
  constexpr uint64_t kTotal = 1 << 20;
  std::atomic<bool> done{false};
  uint64_t received = 0;
  bool in_order = true;
  std::thread consumer([&] {
    std::vector<uint8_t> out(48);
    while (!done.load() || q.Fill() > 0) {
      size_t n = std::min<size_t>(out.size(), q.Fill());
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      q.Pop(out.data(), n);
      for (size_t i = 0; i < n; ++i) {
        if (out[i] != static_cast<uint8_t>(received * 7)) in_order = false;
        ++received;
      }
    }
  });
  uint64_t sent = 0;
  std::vector<uint8_t> chunk(64);
  while (sent < kTotal) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), kTotal - sent));
    for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
    size_t taken = q.Push(chunk.data(), n);
    // What did not fit is dropped by the queue; the test pushes it again so that the
    // stream stays whole and its order can be checked.
    sent += taken;
    if (taken < n) std::this_thread::yield();
  }
  done.store(true);
  consumer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(q.GetStats().short_pops, 0u);
}

}  // namespace
