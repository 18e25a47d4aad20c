// The page's sound: the card's bytes, as they come, on their way to the page's audio
// worklet, which converts them to the audio context's rate and plays them from a ring
// buffer; and the steering of the emulated clock by the worklet's fill, as the audio
// device steers it natively, so the card plays exactly as fast as the browser's audio.
//
// The bytes are gathered and handed over in one message per wait of the machine (or per
// 4 KB), not per 64-byte chunk of the card. In virtual time (capture) every byte goes to
// the worklet, which keeps them instead of playing them: there is no real pace to play
// at. In real time nothing is handed over until the page's audio runs (browsers start it
// only after a key or a click); until then the card plays into nothing, as without a
// device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/audio/pace.h"
#include "machine/seams.h"

namespace host::web {

class PageSound : public pc::AudioSink {
 public:
  // Hands `count` bytes at `rate` Hz to the worklet.
  using Post = std::function<void(const uint8_t* bytes, size_t count, uint32_t rate)>;
  // Milliseconds of the host's clock.
  using HostClock = std::function<double()>;

  // What the worklet holds on average: half the render quantum (128 frames) plus a margin
  // for the page's main thread, whose wake-ups hand over some 10 ms of sound at a time and
  // may come late on a busy machine (at 25 ms, a loaded one saw a few short underruns a
  // minute).
  static constexpr double kMarginSeconds = 0.03;
  static double TargetSeconds(int context_rate);

  // `clock` is steered in real time.
  PageSound(bool capture, pc::ClockControl* clock, Post post, HostClock host_clock);

  // The card's bytes.
  void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) override;
  // Hands over what Play gathered.
  void Flush();

  // The worklet plays at `context_rate` from now on.
  void Started(int context_rate);
  bool IsStarted() const { return context_rate_ > 0; }
  // The worklet's own account, sent every few render quanta: card bytes it received in
  // all, output frames it holds, and whether it plays (false while it fills up to its
  // start level, at the start and after running dry).
  void Report(double received_bytes, double queued_frames, bool playing);

  // Seconds of sound between the card and the speaker's side of the worklet: what the
  // worklet holds, less what it played since it said so, plus what is on its way to it.
  double FillSeconds() const;

  struct Stats {
    uint64_t card_bytes = 0;                          // all the card played
    uint64_t posted_bytes = 0;                        // handed to the worklet
    double fill_min = 0, fill_max = 0, fill_avg = 0;  // seconds, while playing
    double factor_min = 1, factor_max = 1, factor = 1;
  };
  Stats GetStats() const;

 private:
  void Steer();

  bool capture_;
  pc::ClockControl* clock_;
  Post post_;
  HostClock host_clock_;
  std::vector<uint8_t> pending_;
  uint32_t pending_rate_ = 0;
  uint32_t last_rate_ = 0;

  int context_rate_ = 0;
  // Bytes handed over.
  uint64_t posted_ = 0;
  // The last report.
  bool have_report_ = false;
  bool playing_ = false;
  double report_at_ms_ = 0;
  double report_queued_seconds_ = 0;
  double report_received_ = 0;

  audio::PaceController pace_;
  bool have_update_ = false;
  double last_update_ms_ = 0, last_factor_ms_ = -1e9;
  double factor_set_ = 1.0;

  Stats stats_;
  double fill_sum_ = 0;
  uint64_t fill_count_ = 0;
};

}  // namespace host::web
