// The AT's pair of 8259 interrupt controllers: requests, masks, priorities, end of
// interrupt, and the delivery of interrupts to the vectors at safe points. The second
// controller (lines 8-15) asks for service through line 2 of the first.
#include "core.h"

namespace pc {
namespace {

// ---- 8259 ----
// Ports base (command: EOI, OCW3 read selection; reads IRR or ISR) and base + 1 (mask).
// Bit n of each register is the controller's input n; input 0 has the highest priority.
struct Controller {
  uint8_t irr = 0;  // request
  uint8_t isr = 0;  // in service
  uint8_t imr = 0;  // mask: 1 = masked
  bool read_isr = false;
  int init_step = 0;  // ICW2..ICW4 after an ICW1 on the command port, written to base + 1
};

Controller master;  // ports 0x20, 0x21; vectors 8-15
Controller slave;   // ports 0xA0, 0xA1; vectors 0x70-0x77

constexpr int kCascade = 2;  // the first controller's input that the second one drives

// The masks the BIOS leaves on a typical machine: timer (0), keyboard (1), cascade (2) and
// floppy (6) enabled; COM2 (3), COM1 (4), LPT2 (5) and LPT1 (7) masked. On the second
// controller the clock (8) and the first hard disk (14) are enabled, the rest masked.
constexpr uint8_t kBootMask = 0xB8;
constexpr uint8_t kBootMask2 = 0xBE;

void Command(Controller& c, uint8_t value) {
  if (value & 0x10) {                      // ICW1: start of initialisation
    c.init_step = (value & 0x01) ? 3 : 2;  // ICW2, ICW3 (cascade), ICW4 when asked for
    c.imr = 0;
    c.isr = 0;
    c.irr = 0;
    c.read_isr = false;
    return;
  }
  if (value & 0x08) {  // OCW3
    if ((value & 0x02) != 0) c.read_isr = (value & 0x01) != 0;
    return;
  }
  // OCW2
  int op = value >> 5;
  if (op == 1) {  // non-specific EOI: the highest-priority input in service
    for (int input = 0; input < 8; ++input) {
      if (c.isr & (1 << input)) {
        c.isr = static_cast<uint8_t>(c.isr & ~(1 << input));
        break;
      }
    }
  } else if (op == 3) {  // specific EOI
    c.isr = static_cast<uint8_t>(c.isr & ~(1 << (value & 7)));
  }
}

uint8_t Read(void* context, uint16_t port) {
  Controller& c = *static_cast<Controller*>(context);
  if (port & 1) return c.imr;
  return c.read_isr ? c.isr : c.irr;
}

void Write(void* context, uint16_t port, uint8_t value) {
  Controller& c = *static_cast<Controller*>(context);
  if ((port & 1) == 0) {
    Command(c, value);
  } else if (c.init_step > 0) {
    --c.init_step;  // vector base, cascade and mode words are taken as the BIOS set them
  } else {
    c.imr = value;
  }
}

// The input of `c` to serve next, or -1: the highest-priority unmasked request with no
// input of the same or a higher priority in service. `extra_request` is added to the
// requests (the cascade input, while the second controller has a line to serve).
int Choose(const Controller& c, uint8_t extra_request) {
  const uint8_t requests = static_cast<uint8_t>((c.irr | extra_request) & ~c.imr);
  for (int input = 0; input < 8; ++input) {
    // An input in service holds off itself and every input of lower priority.
    if (c.isr & (1 << input)) return -1;
    if (requests & (1 << input)) return input;
  }
  return -1;
}

}  // namespace

void ResetPic() {
  master = Controller{};
  slave = Controller{};
  master.imr = kBootMask;
  slave.imr = kBootMask2;
  MapPorts(0x20, 2, Read, Write, &master);
  MapPorts(0xA0, 2, Read, Write, &slave);
}

void RaiseIrq(int line) {
  if (line < 0 || line > 15) return;
  Controller& c = line < 8 ? master : slave;
  c.irr = static_cast<uint8_t>(c.irr | 1 << (line & 7));
}

void DeliverInterrupts() {
  for (;;) {
    // The second controller drives the cascade input while it has a line to serve.
    const int second = Choose(slave, 0);
    const uint8_t cascade = second >= 0 ? uint8_t(1 << kCascade) : uint8_t(0);
    const int first = Choose(master, cascade);
    if (first < 0) return;
    const uint8_t bit = static_cast<uint8_t>(1 << first);
    master.irr = static_cast<uint8_t>(master.irr & ~bit);
    master.isr = static_cast<uint8_t>(master.isr | bit);
    int vector = first + 8;
    uint8_t bit2 = 0;
    if (first == kCascade && second >= 0) {
      bit2 = static_cast<uint8_t>(1 << second);
      slave.irr = static_cast<uint8_t>(slave.irr & ~bit2);
      slave.isr = static_cast<uint8_t>(slave.isr | bit2);
      vector = 0x70 + second;
    }
    if (!CallVector(vector)) {
      // The host's default handler acknowledges the line (on both controllers for a line
      // of the second) and returns.
      master.isr = static_cast<uint8_t>(master.isr & ~bit);
      slave.isr = static_cast<uint8_t>(slave.isr & ~bit2);
    }
  }
}

}  // namespace pc
