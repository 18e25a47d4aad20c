/*
 * Hands the card's bytes to the WAV writer and words its complaints for the user.
 */
#include "wav_sink.h"

#include <cstring>

#include "machine/seams.h"

namespace host {

void WavSink::OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos) {
  if (!wav_.IsOpen()) return;
  // False here means another rate; the bytes were still taken.
  if (!wav_.Write(bytes, count, rate) && !rate_change_told_) {
    rate_change_told_ = true;
    pc::Notice("intro: the card changed its rate to " + std::to_string(rate) +
               " Hz; the WAV file keeps the first rate, " + std::to_string(wav_.Rate()) + " Hz");
  }
}

void WavSink::Close() {
  wav_.Close();
}

// The writer keeps its error after Close, so this still answers then.
std::string WavSink::Problem() const {
  return !path_.empty() && wav_.Failed() ? std::strerror(wav_.Error()) : "";
}

}  // namespace host
