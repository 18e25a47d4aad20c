// The I/O bus (one table from port to handler), the port operations, and the report of
// every access to the port observers.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "core.h"
#include "platform/platform.h"

namespace pc {
namespace {

// The table holds, for each port, the number of its handler in a short list (0: none), so
// that it is 64 KB of zeros until a device claims ports; a device claims its ports with
// one handler, and only a few devices exist.
struct PortHandler {
  PortRead read;
  PortWrite write;
  void* context;
};
constexpr int kMostHandlers = 32;
PortHandler handlers[kMostHandlers];
int handler_count = 1;  // entry 0 is no handler
uint8_t port_handler[0x10000];
uint64_t access_count = 0;

// Every port access takes this long on the emulated bus: a bounded busy-wait on a port
// that nothing answers ends by its count.
constexpr Nanos kPortCost = 1000;

void ReportAccess(bool out, uint16_t port, uint8_t value) {
  for (PortObserver* observer : PortObservers()) observer->OnPortAccess(Now(), out, port, value);
}

void ReportUnclaimed(uint16_t port) {
  for (PortObserver* observer : PortObservers()) observer->OnUnclaimedPort(port);
}

}  // namespace

void MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write, void* context) {
  int h = 1;
  while (h < handler_count && (handlers[h].read != read || handlers[h].write != write ||
                               handlers[h].context != context)) {
    ++h;
  }
  if (h == handler_count) {
    // A fixed set of devices maps its ports once per boot (ResetBus empties the list).
    if (handler_count == kMostHandlers) std::abort();
    handlers[handler_count++] = PortHandler{read, write, context};
  }
  for (uint32_t p = first; p < uint32_t{first} + count && p < 0x10000; ++p) {
    port_handler[p] = static_cast<uint8_t>(h);
  }
}

uint64_t PortAccessCount() {
  return access_count;
}

void ResetBus() {
  std::fill(std::begin(port_handler), std::end(port_handler), uint8_t{0});
  handler_count = 1;
  access_count = 0;
}

}  // namespace pc

uint8_t PortIn(uint16_t port) {
  pc::SafePoint();
  ++pc::access_count;
  uint8_t value = 0xFF;
  const pc::PortHandler& h = pc::handlers[pc::port_handler[port]];
  if (h.read) {
    value = h.read(h.context, port);
  } else {
    pc::ReportUnclaimed(port);
  }
  pc::ReportAccess(false, port, value);
  pc::Charge(pc::kPortCost);
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  pc::SafePoint();
  ++pc::access_count;
  pc::ReportAccess(true, port, value);
  const pc::PortHandler& h = pc::handlers[pc::port_handler[port]];
  if (h.write) {
    h.write(h.context, port, value);
  } else {
    pc::ReportUnclaimed(port);
  }
  pc::Charge(pc::kPortCost);
}
