// The audio device host (INTRO_AUDIO=device, in real time): the card's bytes through the
// host's audio device, with the emulated clock steered so that the card plays exactly as
// fast as the device (through the machine's clock control).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/audio/pace.h"
#include "host/output.h"
#include "machine/seams.h"

namespace host::audio {

class DeviceOutput;

class DeviceSink : public pc::AudioSink {
 public:
  // What the sink plays into and steers by: the host's audio device behind its queue.
  class Output {
   public:
    virtual ~Output() = default;
    virtual bool Open(std::string* reason) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual void Play(const uint8_t* bytes, size_t count, uint32_t rate) = 0;
    // Seconds of sound waiting in the queue, and the fill to hold on average.
    virtual double QueuedSeconds() const = 0;
    virtual double TargetSeconds() const = 0;
    // The device plays from the queue (it does not wait for the queue's start level).
    virtual bool Playing() const = 0;
  };

  // `host` is the host's clock, by which the steering keeps its pace.
  DeviceSink(pc::ClockControl* clock, pc::HostWait* host);
  // A test hook: `output` in place of the host's audio device.
  DeviceSink(pc::ClockControl* clock, pc::HostWait* host, Output* output);
  DeviceSink(const DeviceSink&) = delete;
  DeviceSink& operator=(const DeviceSink&) = delete;
  ~DeviceSink() override;

  // Opens the default output device; on failure returns false with the reason. A
  // non-empty `trace_path` gets the steering, ten lines a second.
  bool Open(const std::string& trace_path, std::string* reason);
  void Close();
  bool IsOpen() const { return out_->IsOpen(); }

  void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) override;

  // The device's part of the stats line (empty when it is not open).
  std::string Figures() const;
  // Why the trace could not be created or written completely; empty when it was fine.
  std::string TraceProblem() const;

 private:
  void Steer(double fill_before);

  // Long before any moment of the host clock: the first trace line and the first factor
  // go out at once.
  static constexpr pc::Nanos kLongAgo = INT64_MIN / 2;

  pc::ClockControl* clock_;
  pc::HostWait* host_;
  std::unique_ptr<DeviceOutput> device_;  // the host's audio device
  Output* out_;                           // it, or a test's stand-in
  PaceController pace_;
  OutputFile trace_;
  std::string trace_error_;  // why the trace could not be created
  pc::Nanos opened_ = 0, last_trace_ = kLongAgo;
  bool have_update_ = false;
  pc::Nanos last_update_ = 0, last_factor_ = kLongAgo;
  double factor_set_ = 1.0, factor_min_ = 1.0, factor_max_ = 1.0;
  double fill_sum_ = 0, fill_min_ = 1e9, fill_max_ = 0;
  uint64_t fill_samples_ = 0;
};

}  // namespace host::audio
