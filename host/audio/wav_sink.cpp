#include "wav_sink.h"

#include "machine/pc.h"

namespace host {

void WavSink::OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos) {
  if (!wav_.IsOpen()) return;
  if (!wav_.Write(bytes, count, rate) && !rate_change_told_) {
    rate_change_told_ = true;
    pc::Notice("intro: the card changed its rate to " + std::to_string(rate) +
               " Hz; the WAV file keeps the first rate, " + std::to_string(wav_.Rate()) + " Hz");
  }
}

void WavSink::Close() {
  if (!wav_.IsOpen()) return;
  wav_.Close();
  if (wav_.Failed())
    pc::Notice("intro: writing the WAV file failed; it holds less than was played");
}

}  // namespace host
