// The I/O bus (one table from port to handler), the port operations, and the report of
// every access to the port observers.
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
  access_count = 0;
}

}  // namespace pc

uint8_t PortIn(uint16_t port) {
  pc::SafePoint();
  ++pc::access_count;
  uint8_t value = 0xFF;
  if (pc::ports[port].read) {
    value = pc::ports[port].read(port);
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
  if (pc::ports[port].write) {
    pc::ports[port].write(port, value);
  } else {
    pc::ReportUnclaimed(port);
  }
  pc::Charge(pc::kPortCost);
}
