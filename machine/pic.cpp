// The first 8259 interrupt controller: requests, masks, priorities, end of interrupt,
// and the delivery of interrupts to the vectors at safe points.
#include "core.h"

namespace pc {
namespace {

// ---- 8259 ----
// Ports 0x20 (command: EOI, OCW3 read selection; reads IRR or ISR) and 0x21 (mask).
// Bit n of each register is IRQ line n; line 0 has the highest priority.
uint8_t irr = 0;  // request
uint8_t isr = 0;  // in service
uint8_t imr = 0;  // mask: 1 = masked
bool read_isr = false;
int init_step = 0;  // ICW2..ICW4 after an ICW1 on port 0x20, written to 0x21

// The mask the BIOS leaves on a typical machine: timer (0), keyboard (1), cascade (2) and
// floppy (6) enabled; COM2 (3), COM1 (4), LPT2 (5) and LPT1 (7) masked.
constexpr uint8_t kBootMask = 0xB8;

void PicCommand(uint8_t value) {
  if (value & 0x10) {                    // ICW1: start of initialisation
    init_step = (value & 0x01) ? 3 : 2;  // ICW2, ICW3 (cascade), ICW4 when asked for
    imr = 0;
    isr = 0;
    irr = 0;
    read_isr = false;
    return;
  }
  if (value & 0x08) {  // OCW3
    if ((value & 0x02) != 0) read_isr = (value & 0x01) != 0;
    return;
  }
  // OCW2
  int op = value >> 5;
  if (op == 1) {  // non-specific EOI: the highest-priority line in service
    for (int line = 0; line < 8; ++line) {
      if (isr & (1 << line)) {
        isr = static_cast<uint8_t>(isr & ~(1 << line));
        break;
      }
    }
  } else if (op == 3) {  // specific EOI
    isr = static_cast<uint8_t>(isr & ~(1 << (value & 7)));
  }
}

uint8_t PicRead(void*, uint16_t port) {
  if (port == 0x21) return imr;
  return read_isr ? isr : irr;
}

void PicWrite(void*, uint16_t port, uint8_t value) {
  if (port == 0x20) {
    PicCommand(value);
  } else if (init_step > 0) {
    --init_step;  // vector base, cascade and mode words are taken as the BIOS set them
  } else {
    imr = value;
  }
}

}  // namespace

void ResetPic() {
  irr = 0;
  isr = 0;
  imr = kBootMask;
  read_isr = false;
  init_step = 0;
  MapPorts(0x20, 2, PicRead, PicWrite);
}

void RaiseIrq(int line) {
  if (line < 0 || line > 7) return;
  irr = static_cast<uint8_t>(irr | 1 << line);
}

void DeliverInterrupts() {
  for (;;) {
    int chosen = -1;
    for (int line = 0; line < 8; ++line) {
      // A line in service holds off itself and every line of lower priority.
      if (isr & (1 << line)) break;
      if ((irr & (1 << line)) && !(imr & (1 << line))) {
        chosen = line;
        break;
      }
    }
    if (chosen < 0) return;
    uint8_t bit = static_cast<uint8_t>(1 << chosen);
    irr = static_cast<uint8_t>(irr & ~bit);
    isr = static_cast<uint8_t>(isr | bit);
    if (!CallVector(chosen + 8)) {
      // The host's default handler acknowledges the line and returns.
      isr = static_cast<uint8_t>(isr & ~bit);
    }
  }
}

}  // namespace pc
