#include "pc.h"

// Placeholder until the audio front-end is written: plays nothing.
namespace pc {
void OpenAudio(const Settings&) {}
void AudioPlay(const uint8_t*, uint32_t, uint32_t, Nanos) {}
}  // namespace pc
