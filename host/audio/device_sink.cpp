/*
 * Passes sound to an output and steers the emulated clock by how full that output's queue is.
 * OnSound notes the fill, plays the bytes, then Steer gives the new fill and the elapsed host time
 * to the PaceController and hands the resulting factor to the clock. Open has to come first, since
 * it clears the measurements and takes the target from the opened output. Sound goes through
 * `out_`, while the trace lines and Figures read their counters from `device_`, so both stay empty
 * when another output is used.
 */
#include "device_sink.h"

#include <algorithm>
#include <cstdio>

#include "host/audio/device.h"

namespace host::audio {
namespace {

double Seconds(pc::Nanos d) {
  return static_cast<double>(d) / 1e9;
}

}  // namespace

// The host's audio device as the sink plays into it.
class DeviceOutput final : public DeviceSink::Output {
 public:
  bool Open(std::string* reason) override { return device.Open(reason); }
  void Close() override { device.Close(); }
  bool IsOpen() const override { return device.IsOpen(); }
  void Play(const uint8_t* bytes, size_t count, uint32_t rate) override {
    device.Play(bytes, count, rate);
  }
  double QueuedSeconds() const override { return device.QueuedSeconds(); }
  double TargetSeconds() const override { return device.TargetSeconds(); }
  bool Playing() const override { return device.Queue() != nullptr && device.Queue()->Playing(); }

  AudioDevice device;
};

DeviceSink::DeviceSink(pc::ClockControl* clock, pc::HostWait* host)
    : DeviceSink(clock, host, nullptr) {}

// `device_` is built even when `output` is given, because Steer and Figures dereference it.
// `output` is not owned and has to outlive the sink, whose destructor still closes it.
DeviceSink::DeviceSink(pc::ClockControl* clock, pc::HostWait* host, Output* output)
    : clock_(clock), host_(host), device_(std::make_unique<DeviceOutput>()) {
  out_ = output != nullptr ? output : device_.get();
}

DeviceSink::~DeviceSink() {
  Close();
}

bool DeviceSink::Open(const std::string& trace_path, std::string* reason) {
  Close();
  opened_ = host_->HostNow();
  pace_ = PaceController();
  have_update_ = false;
  factor_set_ = factor_min_ = factor_max_ = 1.0;
  fill_sum_ = fill_max_ = 0;
  // Larger than any real fill, so the first sample replaces it; Figures prints 0 while there are
  // no samples.
  fill_min_ = 1e9;
  fill_samples_ = 0;
  if (!out_->Open(reason)) return false;
  PaceController::Config config;
  // Asked for only after a successful open, as the target depends on the device's rate and block:
  // 480 frames at 48000 Hz give (240 + 720) / 48000 = 0.02 s.
  config.target = out_->TargetSeconds();
  pace_ = PaceController(config);
  trace_error_.clear();
  // A trace that cannot be created does not make Open fail. The fallback text keeps `trace_error_`
  // non-empty, which is how TraceProblem recognises a creation error.
  if (!trace_path.empty() && !trace_.Open(trace_path, &trace_error_) && trace_error_.empty())
    trace_error_ = "interrupted";
  return true;
}

void DeviceSink::Close() {
  trace_.Close();
  out_->Close();
}

std::string DeviceSink::TraceProblem() const {
  return trace_error_.empty() ? trace_.Problem() : trace_error_;
}

void DeviceSink::OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos) {
  if (!out_->IsOpen()) return;
  // Taken before Play adds to the queue, so the minimum records the low point between deliveries
  // and the maximum the high point after one.
  double before = out_->QueuedSeconds();
  out_->Play(bytes, count, rate);
  Steer(before);  // the device plays only in real time: the clock follows it
}

// Steers the emulated clock so that the queue's fill stays at its target: the card then
// plays exactly as fast as the device.
void DeviceSink::Steer(double fill_before) {
  pc::Nanos now = host_->HostNow();
  double fill = out_->QueuedSeconds();
  if (!out_->Playing()) {
    // The device waits for the queue to reach its start level: nothing to follow yet.
    have_update_ = false;
    return;
  }
  // 1e9 exceeds the controller's `gap`, so the first update after a wait restarts the smoothing
  // and leaves the factor as it was, instead of adding the wait to the integral.
  double dt = have_update_ ? Seconds(now - last_update_) : 1e9;
  have_update_ = true;
  last_update_ = now;
  fill_sum_ += fill;
  ++fill_samples_;
  fill_min_ = std::min(fill_min_, fill_before);
  fill_max_ = std::max(fill_max_, fill);
  // Runs on each update while playing, even if the factor is not handed over, so that the
  // smoothing and the integral cover all the elapsed time.
  double factor = pace_.Update(fill, dt);
  // The factor moves slowly; hand it over at most 20 times a second.
  if (factor != factor_set_ && Seconds(now - last_factor_) >= 0.05) {
    clock_->SetRealTimeFactor(factor);
    factor_set_ = factor;
    last_factor_ = now;
    factor_min_ = std::min(factor_min_, factor);
    factor_max_ = std::max(factor_max_, factor);
  }
  const AudioQueue* queue = device_->device.Queue();
  if (trace_.IsOpen() && queue != nullptr && Seconds(now - last_trace_) >= 0.1) {
    last_trace_ = now;
    AudioQueue::Stats s = queue->GetStats();
    char line[160];
    const int n = std::snprintf(
        line, sizeof line,
        "%.3f fill_ms=%.2f smoothed_ms=%.2f factor=%.5f dropped=%llu underruns=%llu\n",
        Seconds(now - opened_), 1000 * fill, 1000 * pace_.SmoothedFill(), factor,
        static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.underruns));
    // snprintf returns the length it wanted, or a negative value on error. Clamping to 0..159
    // appends only characters really written: a result of 200 becomes 159, without the terminator.
    trace_.Append(line, static_cast<size_t>(std::max(0, std::min(n, int(sizeof line) - 1))));
    trace_.EndUnit();
  }
}

std::string DeviceSink::Figures() const {
  const AudioQueue* q = device_->device.Queue();
  if (q == nullptr) return "";
  const AudioDevice::Info& i = device_->device.GetInfo();
  AudioQueue::Stats s = q->GetStats();
  // With 2-byte frames at 48000 Hz, 960 bytes come to 10 ms.
  double ms_per_byte = 1000.0 / i.frame_bytes / i.rate;
  double fill_avg = fill_samples_ ? fill_sum_ / static_cast<double>(fill_samples_) : 0;
  double block_ms = 1000.0 * i.block_frames / i.rate;
  char line[1024];
  std::snprintf(line, sizeof line,
                " driver=%s rate=%d block_frames=%d block_ms=%.2f capacity_ms=%.2f"
                " start_ms=%.2f target_ms=%.2f fill_avg_ms=%.2f fill_min_ms=%.2f"
                " fill_max_ms=%.2f latency_ms=%.2f underruns=%llu underrun_ms=%.2f"
                " short_pops=%llu dropped_ms=%.2f played_ms=%.1f factor_min=%.5f"
                " factor_max=%.5f factor_end=%.5f",
                i.driver.c_str(), i.rate, i.block_frames, block_ms, q->Capacity() * ms_per_byte,
                q->StartLevel() * ms_per_byte, 1000 * device_->device.TargetSeconds(),
                1000 * fill_avg, fill_samples_ ? 1000 * fill_min_ : 0.0, 1000 * fill_max_,
                1000 * fill_avg + block_ms, static_cast<unsigned long long>(s.underruns),
                s.underrun_bytes * ms_per_byte, static_cast<unsigned long long>(s.short_pops),
                s.dropped * ms_per_byte, s.played * ms_per_byte, factor_min_, factor_max_,
                pace_.Factor());
  return line;
}

}  // namespace host::audio
