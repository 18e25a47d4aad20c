#include "host/audio/pace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/audio/device.h"
#include "host/audio/queue.h"

namespace {

// A simulated real-time run: the card plays 64-byte chunks at 22222 Hz of emulated time,
// the emulated clock runs at the controller's factor of the host clock, and each chunk
// reaches the queue when the emulation wakes for it, up to 4 ms late (the host's
// scheduling). The device, whose crystal is off by `device_offset` against the host
// clock, takes one 480-frame block of 16-bit frames at 48 kHz at each callback. The
// queue is the real one, sized as for the device.
struct RunResult {
  host::audio::AudioQueue::Stats stats;
  double final_factor = 0;
  double min_factor = 1, max_factor = 1;
  double late_fill_min = 1e9, late_fill_max = 0;  // over the last half of the run, seconds
  double late_fill_avg = 0;
  double late_factor_avg = 0, late_factor_min = 2, late_factor_max = 0;
};

RunResult SimulateRun(double device_offset, double seconds, bool steer) {
  constexpr int kRate = 48000, kBlock = 480, kFrame = 2;
  constexpr double kCardRate = 22222;
  constexpr int kChunk = 64;
  host::audio::AudioQueue queue(host::audio::AudioDevice::CapacityFrames(kRate, kBlock) * kFrame,
                                kFrame, 0,
                                host::audio::AudioDevice::StartFrames(kRate, kBlock) * kFrame);
  host::audio::PaceController::Config config;
  config.target = host::audio::AudioDevice::TargetSeconds(kRate, kBlock);
  host::audio::PaceController pace(config);

  RunResult r;
  double factor = 1.0;
  double host = 0, emulated = 0;  // seconds
  double last_update = 0;
  bool updated = false;
  double next_pop = 0;
  double converted_carry = 0;  // frames owed by the rate conversion
  uint32_t noise = 12345;
  double late_sum = 0, late_factor_sum = 0;
  uint64_t late_count = 0;
  std::vector<uint8_t> frames, out(kBlock * kFrame);
  const double chunk_seconds = kChunk / kCardRate;
  double next_chunk = chunk_seconds;  // emulated time at which the next chunk has played

  while (host < seconds) {
    // When the emulation wakes for the next chunk (host time), and when the device next
    // takes a block: whichever is first happens.
    noise = noise * 1664525 + 1013904223;
    double lateness = (noise >> 8) / double(1 << 24) * 0.004;
    double wake = host + (next_chunk - emulated) / factor + lateness;
    if (next_pop <= wake) {
      emulated += (next_pop - host) * factor;
      host = next_pop;
      queue.Pop(out.data(), out.size());
      next_pop += kBlock / (kRate * (1.0 + device_offset));
      continue;
    }
    emulated += (wake - host) * factor;
    host = wake;
    while (next_chunk <= emulated) {
      converted_carry += kChunk * kRate / kCardRate;
      int n = static_cast<int>(converted_carry);
      converted_carry -= n;
      frames.assign(static_cast<size_t>(n) * kFrame, 1);
      queue.Push(frames.data(), frames.size());
      next_chunk += chunk_seconds;
    }
    double fill = static_cast<double>(queue.Fill()) / kFrame / kRate;
    if (steer && !queue.Playing()) {
      updated = false;  // as the front-end does: no steering while the device waits
    } else if (steer) {
      factor = pace.Update(fill, updated ? host - last_update : 1e9);
      updated = true;
      last_update = host;
      r.min_factor = std::min(r.min_factor, factor);
      r.max_factor = std::max(r.max_factor, factor);
    }
    if (host > seconds / 2) {
      r.late_fill_min = std::min(r.late_fill_min, fill);
      r.late_fill_max = std::max(r.late_fill_max, fill);
      late_sum += fill;
      ++late_count;
      late_factor_sum += factor;
      r.late_factor_min = std::min(r.late_factor_min, factor);
      r.late_factor_max = std::max(r.late_factor_max, factor);
    }
  }
  r.stats = queue.GetStats();
  r.final_factor = factor;
  r.late_fill_avg = late_count ? late_sum / late_count : 0;
  r.late_factor_avg = late_count ? late_factor_sum / late_count : 0;
  return r;
}

// Over a long run the device's clock, fast, slow or exact, is followed: the queue never
// runs dry and never overflows, its fill settles at the target, and the factor settles
// at the device's offset, within the narrow band.
TEST(PaceController, FollowsTheDeviceClockWithoutDrift) {
  const double target = host::audio::AudioDevice::TargetSeconds(48000, 480);
  for (double offset : {0.003, -0.003, 0.0, 0.0045}) {
    SCOPED_TRACE(testing::Message() << "device offset " << offset);
    RunResult r = SimulateRun(offset, 20 * 60, true);
    EXPECT_EQ(r.stats.underruns, 0u);
    EXPECT_EQ(r.stats.short_pops, 0u);
    EXPECT_EQ(r.stats.dropped, 0u);
    EXPECT_NEAR(r.late_factor_avg, 1.0 + offset, 0.0001);
    EXPECT_NEAR(r.late_fill_avg, target, 0.002);
    EXPECT_GT(r.late_fill_min, 0.0);
    EXPECT_GE(r.min_factor, 0.995);
    EXPECT_LE(r.max_factor, 1.005);
  }
}

// The same runs without steering: a device 0.3% off drifts the queue out of its bounds
// within minutes. This is what the controller is for.
TEST(PaceController, WithoutSteeringTheQueueDrifts) {
  RunResult fast = SimulateRun(0.003, 5 * 60, false);
  EXPECT_GT(fast.stats.underruns, 0u);
  RunResult slow = SimulateRun(-0.003, 5 * 60, false);
  EXPECT_GT(slow.stats.dropped, 0u);
}

// A device further off than the band allows: the factor stays at the edge of the band
// (the integral does not wind up), and comes back as soon as the fill allows.
TEST(PaceController, StaysInTheBandAndDoesNotWindUp) {
  host::audio::PaceController pace;
  double f = pace.Update(0.5, 1e9);
  for (int i = 0; i < 100000; ++i) f = pace.Update(0.5, 0.003);  // far too full, 5 minutes
  EXPECT_DOUBLE_EQ(f, 0.995);
  // The fill is back at the target: within a second or two the factor is near 1 again,
  // instead of paying back a huge integral over minutes.
  host::audio::PaceController::Config config;
  for (int i = 0; i < 700; ++i) f = pace.Update(config.target, 0.003);
  EXPECT_NEAR(f, 1.0, 0.002);
}

// A pause in the sound (the card stopped, the host was away) starts the smoothing afresh
// instead of treating the gap as one long step of error.
TEST(PaceController, PauseStartsAfresh) {
  host::audio::PaceController::Config config;
  host::audio::PaceController pace(config);
  pace.Update(config.target, 1e9);
  for (int i = 0; i < 1000; ++i) pace.Update(config.target, 0.003);
  double before = pace.Factor();
  double after = pace.Update(0.0, 5.0);  // five seconds later, the queue empty
  EXPECT_DOUBLE_EQ(after, before);
  EXPECT_DOUBLE_EQ(pace.SmoothedFill(), 0.0);
}

}  // namespace
