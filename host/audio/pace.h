// Keeps the emulated clock in step with the audio device's clock.
//
// In real time the card plays at its rate in emulated time, and the emulated clock runs at
// a factor of the host clock; the device plays at its rate by its own crystal, which is a
// little fast or slow against the host clock. Left alone, the queue between them would
// slowly fill up or run dry. The controller watches the queue's fill (smoothed, since the
// device takes whole blocks at a time) and steers the factor with a slow PI loop, within
// a narrow band, so the card's pace follows the device and the fill stays at its target.
#pragma once

namespace host::audio {

class PaceController {
 public:
  struct Config {
    double target = 0.02;  // the fill to hold, in seconds of device sound
    double kp = 1.0;       // per second of fill error
    double ki = 0.25;      // per second of fill error and second of time
    double limit = 0.005;  // the factor stays within 1 +- limit
    double smooth = 0.2;   // time constant of the fill's smoothing, seconds
    double gap = 0.5;      // a pause between updates longer than this starts afresh
  };
  PaceController() : PaceController(Config{}) {}
  explicit PaceController(const Config& config) : config_(config) {}

  // `fill` is the queue's fill now, in seconds of device sound; `dt` the host time since
  // the last update, in seconds. Returns the clock factor to use from now on.
  double Update(double fill, double dt);

  double Factor() const { return factor_; }
  double SmoothedFill() const { return smoothed_; }

 private:
  Config config_;
  bool started_ = false;
  double smoothed_ = 0;
  double integral_ = 0;  // of the fill error, seconds squared
  double factor_ = 1.0;
};

}  // namespace host::audio
