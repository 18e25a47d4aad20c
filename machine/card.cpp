// The sound card of the emulated PC: a Sound Blaster DSP at the jumpers it is given, on
// the board's 8237 DMA controller.
#include <memory>

#include "core.h"
#include "dma8237.h"
#include "dsp.h"

namespace pc {

namespace {
std::unique_ptr<Dsp> card;
}

void RemoveCard() {
  if (card) CancelEvents(card.get());
  card.reset();
}

void InstallCard(const CardJumpers& jumpers) {
  RemoveCard();
  card = std::make_unique<Dsp>(jumpers, &TheDma());
  Dsp* dsp = card.get();
  MapPorts(
      jumpers.port, 0x10,
      [dsp, base = jumpers.port](uint16_t port) { return dsp->Read(port - base); },
      [dsp, base = jumpers.port](uint16_t port, uint8_t value) { dsp->Write(port - base, value); });
}

}  // namespace pc
