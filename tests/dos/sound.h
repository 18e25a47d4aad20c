// Two recordings of the same song compared by their level over time: DOSBox's wave
// capture (16-bit stereo at its mixer's rate) and the native WAV (the card's 8-bit mono
// bytes). Each becomes the RMS level of 20 ms windows; the native one is aligned to
// DOSBox's by the lag, in whole milliseconds, that correlates the two best.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sound {

struct Wave {
  int rate = 0;
  std::vector<double> mono;  // samples around 0, full scale 1
};

// A PCM WAV file (8-bit unsigned or 16-bit signed, any channel count), channels averaged.
bool ReadWave(const std::string& path, Wave* out, std::string* error);

// The RMS level of the window of `ms` milliseconds that starts at `start_ms`, from a
// running sum of squares (0 outside the recording).
class Level {
 public:
  explicit Level(const Wave& w);
  double At(double start_ms, double ms) const;
  double LengthMs() const;

 private:
  int rate_;
  std::vector<double> sum_;  // sum_[i]: squares of samples 0..i-1
};

inline constexpr double kWindowMs = 20;

// The levels of consecutive windows of `a` from `from_ms`, `count` of them.
std::vector<double> Windows(const Level& a, double from_ms, int count);
// Pearson's correlation of two sequences of the same length.
double Correlation(const std::vector<double>& a, const std::vector<double>& b);

struct Alignment {
  double lag_ms = 0;  // native time = DOSBox time + lag
  double correlation = -1;
};
// The lag within `max_lag_ms` of `centre_ms` that correlates DOSBox's windows over
// [from_ms, to_ms) of its capture best with the native level.
Alignment Align(const Level& dosbox, const Level& native, double from_ms, double to_ms,
                double max_lag_ms, double centre_ms = 0);

// The windows (DOSBox time, ms) in [from_ms, to_ms) where the native recording plays
// (its level above a tenth of its median playing level) but DOSBox's is below a tenth of
// what the native level there leads one to expect: sound missing from the capture.
std::vector<double> Gaps(const Level& dosbox, const Level& native, double lag_ms, double from_ms,
                         double to_ms);

}  // namespace sound
