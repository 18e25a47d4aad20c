#include "pace.h"

#include <algorithm>
#include <cmath>

namespace host::audio {

double PaceController::Update(double fill, double dt) {
  if (!started_ || dt > config_.gap || dt < 0) {
    // First look, or after a pause: the old average says nothing about now. The integral
    // is kept, since it holds what the device's clock is worth against the host's.
    started_ = true;
    smoothed_ = fill;
    return factor_;
  }
  smoothed_ += (fill - smoothed_) * (1.0 - std::exp(-dt / config_.smooth));
  double error = smoothed_ - config_.target;
  double integral = integral_ + error * dt;
  double u = -(config_.kp * error + config_.ki * integral);
  if (std::fabs(u) <= config_.limit) {
    integral_ = integral;
  } else {
    // Saturated: hold the integral where it is, so that it does not wind up.
    u = std::clamp(-(config_.kp * error + config_.ki * integral_), -config_.limit, config_.limit);
  }
  factor_ = 1.0 + u;
  return factor_;
}

}  // namespace host::audio
