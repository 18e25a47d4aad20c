// INTRO_AUDIO_STATS=PATH: one line of figures at the end of the run (the sink, wall and CPU
// time, the card's bytes, and the device's queue, underruns, clock factor and latency when
// the device played), for the measurements in bench/audio.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/output.h"
#include "machine/seams.h"

namespace host::audio {

class DeviceSink;

class AudioStats : public pc::AudioSink {
 public:
  // Counts from now on. `sink` names where the sound goes: device, wav or none.
  explicit AudioStats(std::string sink);
  // Creates the file the line goes to at the end; false, with the reason in `error`, when
  // it cannot.
  bool Open(const std::string& path, std::string* error) { return file_.Open(path, error); }
  void SetSink(std::string sink) { sink_ = std::move(sink); }
  void OnSound(const uint8_t*, uint32_t count, uint32_t, pc::Nanos) override {
    card_bytes_ += count;
  }
  // Writes the line and closes the file; `device` adds its figures when it played. False
  // when the file did not get it (Problem says why).
  bool Write(const DeviceSink* device);
  std::string Problem() const { return file_.Problem(); }
  const std::string& Path() const { return file_.Path(); }

 private:
  OutputFile file_;
  std::string sink_;
  std::chrono::steady_clock::time_point opened_;
  double cpu_at_open_;
  uint64_t card_bytes_ = 0;
};

}  // namespace host::audio
