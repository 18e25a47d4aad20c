// The WAV file host (INTRO_AUDIO=wav:PATH): exactly the bytes the card played.
#pragma once

#include <cstdint>
#include <string>

#include "host/audio/wav.h"
#include "machine/seams.h"

namespace host {

class WavSink : public pc::AudioSink {
 public:
  // Creates the file; on failure returns false with the reason in `error`.
  bool Open(const std::string& path, std::string* error) { return wav_.Open(path, error); }
  void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) override;
  // Completes the file; a write that failed on the way gets a notice.
  void Close();
  bool IsOpen() const { return wav_.IsOpen(); }

 private:
  pc::WavWriter wav_;
  bool rate_change_told_ = false;
};

}  // namespace host
