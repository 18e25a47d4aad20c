// The I/O bus (one table from port to handler), the port log, the port operations, and
// the first 8259 interrupt controller.
#include <cstdio>
#include <vector>

#include "core.h"
#include "platform/platform.h"

namespace pc {
namespace {

struct PortHandler {
  PortRead read;
  PortWrite write;
};
std::vector<PortHandler> ports(0x10000);
std::vector<bool> noted(0x10000);  // unclaimed ports already named in the log
uint64_t access_count = 0;
std::FILE* portlog = nullptr;

// Every port access takes this long on the emulated bus: a bounded busy-wait on a port
// that nothing answers ends by its count.
constexpr Nanos kPortCost = 1000;

constexpr uint16_t kVgaStatus = 0x3DA;

void LogAccess(const char* dir, uint16_t port, uint8_t value) {
  if (portlog == nullptr) return;
  std::fprintf(portlog, "%lld %s %x %x\n", static_cast<long long>(Now() / 1000), dir, port, value);
}

void NoteUnclaimed(uint16_t port) {
  if (portlog == nullptr || noted[port]) return;
  noted[port] = true;
  std::fprintf(portlog, "# %x: no device\n", port);
}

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

uint8_t PicRead(uint16_t port) {
  if (port == 0x21) return imr;
  return read_isr ? isr : irr;
}

void PicWrite(uint16_t port, uint8_t value) {
  if (port == 0x20) {
    PicCommand(value);
  } else if (init_step > 0) {
    --init_step;  // vector base, cascade and mode words are taken as the BIOS set them
  } else {
    imr = value;
  }
}

}  // namespace

void MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
  for (uint32_t p = first; p < uint32_t{first} + count && p < 0x10000; ++p) {
    ports[p] = PortHandler{read, write};
  }
}

uint64_t PortAccessCount() {
  return access_count;
}

void ResetBus() {
  for (auto& h : ports) h = PortHandler{};
  noted.assign(noted.size(), false);
  access_count = 0;
}

void OpenPortLog(const std::string& path) {
  portlog = std::fopen(path.c_str(), "w");
  if (portlog == nullptr) SettingError("INTRO_PORTLOG", "the path of a file that can be written");
}

void ClosePortLog() {
  if (portlog != nullptr) std::fclose(portlog);
  portlog = nullptr;
}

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

uint8_t PortIn(uint16_t port) {
  pc::SafePoint();
  ++pc::access_count;
  uint8_t value = 0xFF;
  if (pc::ports[port].read) {
    value = pc::ports[port].read(port);
  } else {
    pc::NoteUnclaimed(port);
  }
  if (port != pc::kVgaStatus) pc::LogAccess("in", port, value);
  pc::Charge(pc::kPortCost);
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  pc::SafePoint();
  ++pc::access_count;
  pc::LogAccess("out", port, value);
  if (pc::ports[port].write) {
    pc::ports[port].write(port, value);
  } else {
    pc::NoteUnclaimed(port);
  }
  pc::Charge(pc::kPortCost);
}
