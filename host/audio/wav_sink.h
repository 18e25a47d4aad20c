// The WAV file host (INTRO_AUDIO=wav:PATH): exactly the bytes the card played.
#pragma once

#include <cstdint>
#include <string>

#include "host/audio/wav.h"
#include "machine/seams.h"

namespace host::audio {

class WavSink : public pc::AudioSink {
 public:
  // Creates the file; on failure returns false with the reason in `error`.
  bool Open(const std::string& path, std::string* error) {
    if (!wav_.Open(path, error)) return false;
    path_ = path;
    return true;
  }
  void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) override;
  // Completes the file.
  void Close();
  bool IsOpen() const { return wav_.IsOpen(); }
  // Why the file holds less than was played (its header counts what it holds); empty when
  // it holds everything.
  std::string Problem() const;
  const std::string& Path() const { return path_; }

 private:
  WavWriter wav_;
  std::string path_;
  bool rate_change_told_ = false;
};

}  // namespace host::audio
