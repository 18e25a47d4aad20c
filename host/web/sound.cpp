/*
 * Sound bytes enter through OnSound, gather in pending_ and leave through Flush, while posted_
 * keeps the running total. Report brings back the worklet's count of what arrived, and FillSeconds
 * sets the two against each other to estimate the sound still unplayed. Steer, run after each
 * chunk in real time, turns that estimate into a clock factor. Started must come first: before it,
 * reports are ignored and real-time bytes are only counted.
 */
#include "sound.h"

#include <algorithm>

namespace host::web {
namespace {

constexpr size_t kPostBytes = 4096;  // hand over at least this often in a long run of play
constexpr int kQuantumFrames = 128;  // the Web Audio render quantum

}  // namespace

double PageSound::TargetSeconds(int context_rate) {
  return 0.5 * kQuantumFrames / context_rate + kMarginSeconds;
}

PageSound::PageSound(bool capture, pc::ClockControl* clock, Post post, HostClock host_clock)
    : capture_(capture),
      clock_(clock),
      post_(std::move(post)),
      host_clock_(std::move(host_clock)) {}

void PageSound::OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos) {
  stats_.card_bytes += count;
  if (!capture_ && !IsStarted()) return;
  // A post carries a single rate, so bytes gathered at the old rate must leave before the new ones
  // join them.
  if (rate != pending_rate_ && !pending_.empty()) Flush();
  pending_rate_ = rate;
  pending_.insert(pending_.end(), bytes, bytes + count);
  if (pending_.size() >= kPostBytes) Flush();
  if (!capture_) Steer();
}

void PageSound::Flush() {
  if (pending_.empty()) return;
  // The pointer reaches into pending_, which is emptied below, so it holds only during the call.
  post_(pending_.data(), pending_.size(), pending_rate_);
  posted_ += pending_.size();
  stats_.posted_bytes = posted_;
  last_rate_ = pending_rate_;
  pending_.clear();
}

void PageSound::Started(int context_rate) {
  context_rate_ = context_rate;
  audio::PaceController::Config config;
  config.target = TargetSeconds(context_rate);
  pace_ = audio::PaceController(config);
  have_update_ = false;
}

void PageSound::Report(double received_bytes, double queued_frames, bool playing) {
  if (!IsStarted()) return;
  have_report_ = true;
  playing_ = playing;
  report_at_ms_ = host_clock_();
  report_received_ = received_bytes;
  report_queued_seconds_ = queued_frames / context_rate_;
}

double PageSound::FillSeconds() const {
  if (!have_report_) return 0;
  double fill = report_queued_seconds_;
  // A report of 40 ms made 15 ms ago counts as 25 ms now.
  if (playing_) fill -= (host_clock_() - report_at_ms_) / 1000.0;
  fill = std::max(fill, 0.0);
  const double on_the_way = static_cast<double>(posted_ + pending_.size()) - report_received_;
  // One byte is one sample: 441 bytes at 22050 Hz add 20 ms.
  if (on_the_way > 0 && pending_rate_ > 0) fill += on_the_way / pending_rate_;
  return fill;
}

// As the audio device does natively: the fill goes into the pace controller, whose
// factor the clock takes at most 20 times a second. Nothing is steered while the
// worklet fills up to its start level.
void PageSound::Steer() {
  if (!have_report_ || !playing_) {
    have_update_ = false;
    return;
  }
  const double now = host_clock_();
  const double fill = FillSeconds();
  const double dt = have_update_ ? (now - last_update_ms_) / 1000.0 : 1e9;
  have_update_ = true;
  last_update_ms_ = now;
  // Seeded from the first fill, since a minimum starting at 0 could never rise.
  if (fill_count_ == 0) stats_.fill_min = stats_.fill_max = fill;
  stats_.fill_min = std::min(stats_.fill_min, fill);
  stats_.fill_max = std::max(stats_.fill_max, fill);
  fill_sum_ += fill;
  ++fill_count_;
  const double factor = pace_.Update(fill, dt);
  // A factor held back here is not lost: factor_set_ stays unchanged, so a later call tries again.
  if (factor != factor_set_ && now - last_factor_ms_ >= 50) {
    clock_->SetRealTimeFactor(factor);
    factor_set_ = factor;
    last_factor_ms_ = now;
    stats_.factor_min = std::min(stats_.factor_min, factor);
    stats_.factor_max = std::max(stats_.factor_max, factor);
  }
}

PageSound::Stats PageSound::GetStats() const {
  Stats s = stats_;
  s.fill_avg = fill_count_ ? fill_sum_ / static_cast<double>(fill_count_) : 0;
  s.factor = pace_.Factor();
  return s;
}

}  // namespace host::web
