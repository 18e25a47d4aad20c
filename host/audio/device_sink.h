// The audio device host (INTRO_AUDIO=device, in real time): the card's bytes through the
// host's audio device, with the emulated clock steered so that the card plays exactly as
// fast as the device (through the machine's clock control).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/audio/device.h"
#include "host/audio/pace.h"
#include "host/output.h"
#include "machine/seams.h"

namespace host {

class DeviceSink : public pc::AudioSink {
 public:
  explicit DeviceSink(pc::ClockControl* clock) : clock_(clock) {}
  DeviceSink(const DeviceSink&) = delete;
  DeviceSink& operator=(const DeviceSink&) = delete;
  ~DeviceSink() override { Close(); }

  // Opens the default output device; on failure returns false with the reason. A
  // non-empty `trace_path` gets the steering, ten lines a second.
  bool Open(const std::string& trace_path, std::string* reason);
  void Close();
  bool IsOpen() const { return device_.IsOpen(); }

  void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) override;

  // The device's part of the stats line (empty when it is not open).
  std::string Figures() const;
  // Why the trace could not be created or written completely; empty when it was fine.
  std::string TraceProblem() const;

 private:
  using Clock = std::chrono::steady_clock;
  void Steer(double fill_before);

  pc::ClockControl* clock_;
  pc::AudioDevice device_;
  pc::PaceController pace_;
  OutputFile trace_;
  std::string trace_error_;  // why the trace could not be created
  Clock::time_point opened_, last_trace_;
  bool have_update_ = false;
  Clock::time_point last_update_, last_factor_;
  double factor_set_ = 1.0, factor_min_ = 1.0, factor_max_ = 1.0;
  double fill_sum_ = 0, fill_min_ = 1e9, fill_max_ = 0;
  uint64_t fill_samples_ = 0;
};

}  // namespace host
