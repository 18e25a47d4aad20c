// The sound card of the emulated PC: a Sound Blaster DSP at the jumpers it is given, on
// the board's 8237 DMA controller.
#include <memory>

#include "core.h"
#include "dma8237.h"
#include "dsp.h"

namespace pc {

namespace {
std::unique_ptr<Dsp> card;
uint16_t card_base = 0;  // the card's first port

uint8_t CardRead(void* dsp, uint16_t port) {
  return static_cast<Dsp*>(dsp)->Read(static_cast<uint16_t>(port - card_base));
}
void CardWrite(void* dsp, uint16_t port, uint8_t value) {
  static_cast<Dsp*>(dsp)->Write(static_cast<uint16_t>(port - card_base), value);
}
}  // namespace

void RemoveCard() {
  if (card) CancelEvents(card.get());
  card.reset();
}

void InstallCard(const CardJumpers& jumpers) {
  RemoveCard();
  card = std::make_unique<Dsp>(jumpers, &TheDma());
  card_base = static_cast<uint16_t>(jumpers.port);
  MapPorts(jumpers.port, 0x10, CardRead, CardWrite, card.get());
}

}  // namespace pc
