// The audio front-end: where the card's sound goes (INTRO_AUDIO).
//
//   device    the host's default output. In real time the emulated clock is steered to
//             follow the device's clock. In virtual time there is no real pace to play
//             at, so the device is not opened and nothing is heard.
//   wav:PATH  a WAV file of exactly the bytes the card played.
//   none      nothing.
//
// INTRO_AUDIO_STATS=PATH writes one line of figures at the end (queue, underruns, clock
// factor, latency, CPU time), for the measurements in bench/audio; INTRO_AUDIO_TRACE=PATH
// follows the steering of the clock, ten lines a second.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device.h"
#include "pace.h"
#include "wav.h"
#include "machine/pc.h"

namespace pc {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Audio {
  enum class Sink { None, Device, Wav };
  Sink sink = Sink::None;
  bool active = false;  // opened in this run, its end hook registered
  WavWriter wav;
  AudioDevice device;
  PaceController pace;
  std::string stats_path;
  std::FILE* trace = nullptr;  // INTRO_AUDIO_TRACE: the steering, ten lines a second
  Clock::time_point last_trace;
  bool rate_change_told = false;
  std::atomic<bool> in_play{false};

  // Figures for the stats line.
  Clock::time_point opened;
  double cpu_at_open = 0;
  uint64_t card_bytes = 0;
  bool have_update = false;
  Clock::time_point last_update, last_factor;
  double factor_set = 1.0, factor_min = 1.0, factor_max = 1.0;
  double fill_sum = 0, fill_min = 1e9, fill_max = 0;
  uint64_t fill_samples = 0;
};

// Never destroyed: the machine's end hooks may run from exit(), after static objects
// are gone.
Audio& State() {
  static Audio& audio = *new Audio;
  return audio;
}

void WriteStats(Audio& a) {
  if (a.stats_path.empty()) return;
  std::FILE* f = std::fopen(a.stats_path.c_str(), "w");
  if (f == nullptr) return;
  double wall = Seconds(Clock::now() - a.opened);
  double cpu = CpuSeconds() - a.cpu_at_open;
  const char* sink = a.sink == Audio::Sink::Device ? "device"
                     : a.sink == Audio::Sink::Wav  ? "wav"
                                                   : "none";
  std::fprintf(f, "sink=%s seconds=%.3f cpu_seconds=%.3f cpu_percent=%.2f card_bytes=%llu", sink,
               wall, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0,
               static_cast<unsigned long long>(a.card_bytes));
  if (const AudioQueue* q = a.device.Queue()) {
    const AudioDevice::Info& i = a.device.GetInfo();
    AudioQueue::Stats s = q->GetStats();
    double ms_per_byte = 1000.0 / i.frame_bytes / i.rate;
    double fill_avg = a.fill_samples ? a.fill_sum / static_cast<double>(a.fill_samples) : 0;
    double block_ms = 1000.0 * i.block_frames / i.rate;
    std::fprintf(f,
                 " driver=%s rate=%d block_frames=%d block_ms=%.2f capacity_ms=%.2f"
                 " start_ms=%.2f target_ms=%.2f fill_avg_ms=%.2f fill_min_ms=%.2f"
                 " fill_max_ms=%.2f latency_ms=%.2f underruns=%llu underrun_ms=%.2f"
                 " short_pops=%llu dropped_ms=%.2f played_ms=%.1f factor_min=%.5f"
                 " factor_max=%.5f factor_end=%.5f",
                 i.driver.c_str(), i.rate, i.block_frames, block_ms, q->Capacity() * ms_per_byte,
                 q->StartLevel() * ms_per_byte, 1000 * a.device.TargetSeconds(), 1000 * fill_avg,
                 a.fill_samples ? 1000 * a.fill_min : 0.0, 1000 * a.fill_max,
                 1000 * fill_avg + block_ms, static_cast<unsigned long long>(s.underruns),
                 s.underrun_bytes * ms_per_byte, static_cast<unsigned long long>(s.short_pops),
                 s.dropped * ms_per_byte, s.played * ms_per_byte, a.factor_min, a.factor_max,
                 a.pace.Factor());
  }
  std::fprintf(f, "\n");
  std::fclose(f);
}

// The end of the run: the WAV file gets its sizes, the device stops. Should the end come
// from a signal that landed inside AudioPlay, the device is left alone: the emulation
// may be halfway through it, and the process is going away.
void CloseAudio() {
  Audio& a = State();
  if (!a.active) return;
  a.active = false;
  bool wav_failed = a.wav.IsOpen() && (a.wav.Close(), a.wav.Failed());
  if (wav_failed) Notice("intro: writing the WAV file failed; it holds less than was played");
  WriteStats(a);
  if (a.trace != nullptr) std::fclose(a.trace);
  a.trace = nullptr;
  if (!a.in_play.load()) a.device.Close();
  a.sink = Audio::Sink::None;
}

// Steers the emulated clock so that the queue's fill stays at its target: the card then
// plays exactly as fast as the device.
void Steer(Audio& a, double fill_before) {
  Clock::time_point now = Clock::now();
  double fill = a.device.QueuedSeconds();
  if (!a.device.Queue()->Playing()) {
    // The device waits for the queue to reach its start level: nothing to follow yet.
    a.have_update = false;
    return;
  }
  double dt = a.have_update ? Seconds(now - a.last_update) : 1e9;
  a.have_update = true;
  a.last_update = now;
  a.fill_sum += fill;
  ++a.fill_samples;
  a.fill_min = std::min(a.fill_min, fill_before);
  a.fill_max = std::max(a.fill_max, fill);
  double factor = a.pace.Update(fill, dt);
  // The factor moves slowly; hand it over at most 20 times a second.
  if (factor != a.factor_set && Seconds(now - a.last_factor) >= 0.05) {
    SetRealTimeFactor(factor);
    a.factor_set = factor;
    a.last_factor = now;
    a.factor_min = std::min(a.factor_min, factor);
    a.factor_max = std::max(a.factor_max, factor);
  }
  if (a.trace != nullptr && Seconds(now - a.last_trace) >= 0.1) {
    a.last_trace = now;
    AudioQueue::Stats s = a.device.Queue()->GetStats();
    std::fprintf(
        a.trace, "%.3f fill_ms=%.2f smoothed_ms=%.2f factor=%.5f dropped=%llu underruns=%llu\n",
        Seconds(now - a.opened), 1000 * fill, 1000 * a.pace.SmoothedFill(), factor,
        static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.underruns));
  }
}

}  // namespace

void OpenAudio(const Settings& settings) {
  CloseAudio();  // what an earlier run in this process left
  Audio& a = State();
  a.stats_path.clear();
  if (const char* stats = std::getenv("INTRO_AUDIO_STATS")) a.stats_path = stats;
  a.opened = Clock::now();
  a.cpu_at_open = CpuSeconds();
  a.card_bytes = 0;
  a.rate_change_told = false;
  a.pace = PaceController();
  a.have_update = false;
  a.factor_set = a.factor_min = a.factor_max = 1.0;
  a.fill_sum = a.fill_max = 0;
  a.fill_min = 1e9;
  a.fill_samples = 0;

  const std::string& audio = settings.audio;
  if (audio.rfind("wav:", 0) == 0) {
    std::string path = audio.substr(4);
    std::string error;
    if (!a.wav.Open(path, &error)) {
      SettingError("INTRO_AUDIO", "device, none or wav:PATH of a file that can be created ('" +
                                      path + "': " + error + ")");
    }
    a.sink = Audio::Sink::Wav;
  } else if (audio == "device" && !settings.virtual_clock) {
    std::string reason;
    if (!a.device.Open(&reason)) {
      Notice("intro: no audio device (" + reason + "); running without sound");
    } else {
      a.sink = Audio::Sink::Device;
      PaceController::Config config;
      config.target = a.device.TargetSeconds();
      a.pace = PaceController(config);
    }
  }
  if (a.sink == Audio::Sink::Device) {
    if (const char* trace = std::getenv("INTRO_AUDIO_TRACE")) a.trace = std::fopen(trace, "w");
  }
  if (a.sink == Audio::Sink::None && a.stats_path.empty()) return;
  a.active = true;
  OnExit(CloseAudio);
}

void AudioPlay(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos) {
  Audio& a = State();
  a.card_bytes += count;
  switch (a.sink) {
    case Audio::Sink::Wav:
      if (!a.wav.Write(bytes, count, rate) && !a.rate_change_told) {
        a.rate_change_told = true;
        Notice("intro: the card changed its rate to " + std::to_string(rate) +
               " Hz; the WAV file keeps the first rate, " + std::to_string(a.wav.Rate()) + " Hz");
      }
      break;
    case Audio::Sink::Device: {
      a.in_play.store(true);
      double before = a.device.QueuedSeconds();
      a.device.Play(bytes, count, rate);
      Steer(a, before);  // the device plays only in real time: the clock follows it
      a.in_play.store(false);
      break;
    }
    case Audio::Sink::None:
      break;
  }
}

}  // namespace pc
