// The sound card of the emulated PC: the 8237 DMA controller and a Sound Blaster DSP at
// the jumpers that INTRO_CARD names.
#include <memory>

#include "dma8237.h"
#include "dsp.h"
#include "pc.h"

namespace pc {

namespace {
std::unique_ptr<Dsp> card;
}

void InstallCard(const Settings& settings) {
  CardJumpers jumpers;
  if (!ParseCardJumpers(settings.card, &jumpers)) SettingError("INTRO_CARD", kCardJumpersAccepted);
  if (card) CancelEvents(card.get());
  card.reset();
  InstallDma8237();
  card = std::make_unique<Dsp>(jumpers, &TheDma());
  Dsp* dsp = card.get();
  MapPorts(
      jumpers.port, 0x10,
      [dsp, base = jumpers.port](uint16_t port) { return dsp->Read(port - base); },
      [dsp, base = jumpers.port](uint16_t port, uint8_t value) { dsp->Write(port - base, value); });
}

}  // namespace pc
