// Stand-ins for what the hosts take from the host machine, so that a test can run the
// machine in real time, steered by an audio device, without waiting and without a device.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/audio/device_sink.h"
#include "machine/seams.h"

namespace fakes {

// The host's clock and sleeps, run by the test: a sleep moves the clock on at once by its
// length (and at least by a microsecond, as a call into the kernel takes), so a run in real
// time goes as fast as a run in virtual time and exactly the same way every time.
class HostClock : public pc::HostWait {
 public:
  pc::Nanos HostNow() override { return now_; }
  bool Wait(pc::Nanos timeout) override {
    now_ += std::max<pc::Nanos>(timeout, 1'000);
    return false;
  }

 private:
  pc::Nanos now_ = 1'000'000'000'000;  // some moment of a monotonic clock
};

// The host's audio device as the device sink sees it, with its queue under the test's
// control: the fill is what the test sets, the device plays from it once the test says so.
class AudioDevice : public host::audio::DeviceSink::Output {
 public:
  explicit AudioDevice(double target_seconds = 0.02) : target_(target_seconds) {}

  void SetFill(double seconds) { fill_ = seconds; }
  void SetPlaying(bool playing) { playing_ = playing; }
  uint64_t BytesPlayed() const { return played_; }

  bool Open(std::string*) override {
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void Play(const uint8_t*, size_t count, uint32_t) override { played_ += count; }
  double QueuedSeconds() const override { return fill_; }
  double TargetSeconds() const override { return target_; }
  bool Playing() const override { return playing_; }

 private:
  double target_;
  double fill_ = 0;
  bool playing_ = true;
  bool open_ = false;
  uint64_t played_ = 0;
};

}  // namespace fakes
