/*
 * Parses a WAV into mono samples, turns them into a running sum of squares, and reads window
 * levels from that sum by subtraction. Align slides the native windows against DOSBox's fixed ones
 * and returns the best lag, which a caller then hands to Gaps. Windows and Correlation are the
 * shared steps, and nothing is kept between calls. Levels are compared by shape or by a fitted
 * ratio, so the two recordings may differ in loudness.
 */
#include "tests/dos/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/files.h"

namespace sound {

namespace {

uint32_t U32(const uint8_t* b) {
  // The top byte is widened before its shift because a value of 128 or more shifted by 24 does not
  // fit a signed int.
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}
uint16_t U16(const uint8_t* b) {
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Takes a copy because nth_element reorders it. With an even count the upper middle value is
// returned: 3 for {1, 2, 3, 4}.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

bool ReadWave(const std::string& path, Wave* out, std::string* error) {
  const std::vector<uint8_t> f = testfiles::ReadBytes(path);
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 ||
      std::memcmp(&f[8], "WAVE", 4) != 0) {
    *error = path + " is not a WAV file";
    return false;
  }
  int channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= f.size();) {
    const uint32_t size = U32(&f[at + 4]);
    // A data size that runs past the end of the file is cut to the bytes present.
    const size_t body = at + 8, end = std::min(f.size(), body + size);
    if (std::memcmp(&f[at], "fmt ", 4) == 0 && size >= 16) {
      channels = U16(&f[body + 2]);
      out->rate = static_cast<int>(U32(&f[body + 4]));
      bits = U16(&f[body + 14]);
    } else if (std::memcmp(&f[at], "data", 4) == 0) {
      // The format chunk has to come before the data chunk: until it is read, channels is 0 and
      // the file is refused here.
      if (channels < 1 || (bits != 8 && bits != 16) || out->rate <= 0) {
        *error = path + ": not 8- or 16-bit PCM";
        return false;
      }
      const size_t frame = static_cast<size_t>(channels) * bits / 8;
      out->mono.clear();
      for (size_t s = body; s + frame <= end; s += frame) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
          sum += bits == 8 ? (f[s + c] - 128) / 128.0
                           : static_cast<int16_t>(U16(&f[s + c * 2])) / 32768.0;
        }
        out->mono.push_back(sum / channels);
      }
      return true;
    }
    // Chunks are padded to an even length, so a 5-byte chunk moves on by 6.
    at = body + size + (size & 1);
  }
  *error = path + ": no sound data";
  return false;
}

// One entry more than there are samples, with sum_[0] = 0, so the squares of samples i to j-1 are
// sum_[j] - sum_[i].
Level::Level(const Wave& w) : rate_(w.rate), sum_(w.mono.size() + 1) {
  for (size_t i = 0; i < w.mono.size(); ++i) sum_[i + 1] = sum_[i] + w.mono[i] * w.mono[i];
}

double Level::LengthMs() const {
  return (sum_.size() - 1) * 1000.0 / rate_;
}

double Level::At(double start_ms, double ms) const {
  const auto index = [&](double t) {
    const double i = std::floor(t * rate_ / 1000.0);
    return static_cast<size_t>(std::clamp(i, 0.0, double(sum_.size() - 1)));
  };
  const size_t from = index(start_ms), to = index(start_ms + ms);
  const double n = ms * rate_ / 1000.0;
  // Divides by the full window length even when clamping shortened the range, so the part outside
  // the recording counts as silence.
  return to > from ? std::sqrt((sum_[to] - sum_[from]) / n) : 0;
}

std::vector<double> Windows(const Level& a, double from_ms, int count) {
  std::vector<double> w(count);
  for (int i = 0; i < count; ++i) w[i] = a.At(from_ms + i * kWindowMs, kWindowMs);
  return w;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n;
  mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  // A flat sequence has no variance; it yields 0 instead of a division by zero.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

Alignment Align(const Level& dosbox, const Level& native, double from_ms, double to_ms,
                double max_lag_ms, double centre_ms) {
  const int count = static_cast<int>((to_ms - from_ms) / kWindowMs);
  const std::vector<double> d = Windows(dosbox, from_ms, count);
  // Every 5 ms first, then each millisecond around the best of those.
  Alignment coarse;
  for (double lag = centre_ms - max_lag_ms; lag <= centre_ms + max_lag_ms; lag += 5) {
    const double r = Correlation(d, Windows(native, from_ms + lag, count));
    if (r > coarse.correlation) coarse = {lag, r};
  }
  Alignment best = coarse;
  // Four milliseconds either side fill the spaces between the coarse steps.
  for (double lag = coarse.lag_ms - 4; lag <= coarse.lag_ms + 4; lag += 1) {
    const double r = Correlation(d, Windows(native, from_ms + lag, count));
    if (r > best.correlation) best = {lag, r};
  }
  return best;
}

std::vector<double> Gaps(const Level& dosbox, const Level& native, double lag_ms, double from_ms,
                         double to_ms) {
  const int count = static_cast<int>((to_ms - from_ms) / kWindowMs);
  const std::vector<double> d = Windows(dosbox, from_ms, count);
  const std::vector<double> n = Windows(native, from_ms + lag_ms, count);
  std::vector<double> playing, ratio;
  for (int i = 0; i < count; ++i)
    if (n[i] > 0) playing.push_back(n[i]);
  // With no native sound the median is 0 and no window exceeds it, so the result is empty.
  const double quiet = Median(playing) / 10;
  for (int i = 0; i < count; ++i)
    if (n[i] > quiet) ratio.push_back(d[i] / n[i]);
  // The median ignores the gaps themselves while they are a minority. At scale 0.5, a native level
  // of 0.4 predicts 0.2, and DOSBox below 0.02 is a gap.
  const double scale = Median(ratio);  // DOSBox's level for a native level of 1
  std::vector<double> gaps;
  for (int i = 0; i < count; ++i)
    if (n[i] > quiet && d[i] < n[i] * scale / 10) gaps.push_back(from_ms + i * kWindowMs);
  return gaps;
}

}  // namespace sound
