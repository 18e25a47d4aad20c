#include "dma8237.h"

#include <memory>

#include "pc.h"

namespace pc {

namespace {

constexpr uint8_t kPagePorts[4] = {0x87, 0x83, 0x81, 0x82};

// Mode register (0x0B) bits.
constexpr uint8_t kModeChannel = 0x03;
constexpr uint8_t kModeTransfer = 0x0C;  // 00 verify, 01 write to memory, 10 read from memory
constexpr uint8_t kModeRead = 0x08;
constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDecrement = 0x20;
constexpr uint8_t kModeKind = 0xC0;  // 00 demand, 01 single, 10 block, 11 cascade
constexpr uint8_t kModeCascade = 0xC0;

int ChannelOfPage(uint16_t port) {
  for (int c = 0; c < 4; c++) {
    if (kPagePorts[c] == port) return c;
  }
  return -1;
}

}  // namespace

Dma8237::Dma8237() = default;

// Ports of the controller:
//   0x00-0x07  channel (port / 2): even = address, odd = count; two bytes each, low byte
//              first, through the byte pointer flip-flop; a write sets base and current
//   0x08       read: status (bits 0-3 terminal count reached, cleared by the read);
//              write: command register (kept, not acted on)
//   0x09       request register (software requests are not modelled)
//   0x0A       single mask: bits 0-1 channel, bit 2 set = mask, clear = unmask
//   0x0B       mode: bits 0-1 channel, then the fields of kMode*
//   0x0C       clear the byte pointer flip-flop
//   0x0D       write: master clear (all masked, flip-flop cleared); read: temporary register
//   0x0E       clear all masks
//   0x0F       write all masks: bits 0-3
//   0x87, 0x83, 0x81, 0x82  page register of channel 0, 1, 2, 3: address bits 16-23
uint8_t Dma8237::Read(uint16_t port) {
  if (port < 0x08) {
    Channel& ch = channels_[port >> 1];
    uint16_t value = (port & 1) ? ch.count : ch.address;
    uint8_t byte = flip_flop_ ? uint8_t(value >> 8) : uint8_t(value);
    flip_flop_ = !flip_flop_;
    return byte;
  }
  int page_channel = ChannelOfPage(port);
  if (page_channel >= 0) return channels_[page_channel].page;
  switch (port) {
    case 0x08: {
      uint8_t status = 0;
      for (int c = 0; c < 4; c++) {
        if (channels_[c].terminal_count) status |= uint8_t(1 << c);
        channels_[c].terminal_count = false;
      }
      return status;
    }
    case 0x0D:
      return temp_;
    default:
      return 0xFF;
  }
}

void Dma8237::Write(uint16_t port, uint8_t value) {
  if (port < 0x08) {
    Channel& ch = channels_[port >> 1];
    uint16_t& base = (port & 1) ? ch.base_count : ch.base_address;
    uint16_t& current = (port & 1) ? ch.count : ch.address;
    if (flip_flop_) {
      base = uint16_t((base & 0x00FF) | (value << 8));
    } else {
      base = uint16_t((base & 0xFF00) | value);
    }
    current = base;
    flip_flop_ = !flip_flop_;
    return;
  }
  int page_channel = ChannelOfPage(port);
  if (page_channel >= 0) {
    channels_[page_channel].page = value;
    return;
  }
  switch (port) {
    case 0x08:
      temp_ = value;
      break;
    case 0x0A:
      SetMask(value & 3, (value & 4) != 0);
      break;
    case 0x0B:
      channels_[value & kModeChannel].mode = value;
      break;
    case 0x0C:
      flip_flop_ = false;
      break;
    case 0x0D:
      flip_flop_ = false;
      for (int c = 0; c < 4; c++) {
        channels_[c].masked = true;
        channels_[c].terminal_count = false;
      }
      break;
    case 0x0E:
      for (int c = 0; c < 4; c++) SetMask(c, false);
      break;
    case 0x0F:
      for (int c = 0; c < 4; c++) SetMask(c, (value >> c) & 1);
      break;
    default:  // 0x09: software DMA requests are not modelled
      break;
  }
}

void Dma8237::SetMask(int channel, bool masked) {
  Channel& ch = channels_[channel];
  bool was_masked = ch.masked;
  ch.masked = masked;
  if (was_masked && !masked && on_unmask_[channel]) on_unmask_[channel]();
}

bool Dma8237::Ready(int channel) const {
  const Channel& ch = channels_[channel & 3];
  return !ch.masked && (ch.mode & kModeTransfer) == kModeRead &&
         (ch.mode & kModeKind) != kModeCascade;
}

uint32_t Dma8237::Pull(int channel, uint8_t* out, uint32_t count) {
  channel &= 3;
  Channel& ch = channels_[channel];
  const uint8_t* memory = Memory();
  uint32_t done = 0;
  while (done < count && Ready(channel)) {
    // The address counter has 16 bits: it wraps inside the 64 KB page that the page
    // register selects, and never carries into it.
    uint32_t physical = (uint32_t(ch.page) << 16) | ch.address;
    out[done++] = physical < kMemorySize ? memory[physical] : 0xFF;
    ch.address = uint16_t((ch.mode & kModeDecrement) ? ch.address - 1 : ch.address + 1);
    bool terminal = ch.count == 0;
    ch.count = uint16_t(ch.count - 1);
    if (terminal) {
      ch.terminal_count = true;
      if (ch.mode & kModeAutoInit) {
        ch.address = ch.base_address;
        ch.count = ch.base_count;
      } else {
        ch.masked = true;
      }
    }
  }
  return done;
}

void Dma8237::OnUnmask(int channel, std::function<void()> fn) {
  on_unmask_[channel & 3] = std::move(fn);
}

namespace {
std::unique_ptr<Dma8237> the_dma;
}

Dma8237& TheDma() {
  if (!the_dma) the_dma = std::make_unique<Dma8237>();
  return *the_dma;
}

void InstallDma8237() {
  the_dma = std::make_unique<Dma8237>();
  PortRead read = [](void*, uint16_t port) { return TheDma().Read(port); };
  PortWrite write = [](void*, uint16_t port, uint8_t value) { TheDma().Write(port, value); };
  MapPorts(0x00, 0x10, read, write);
  for (uint8_t port : kPagePorts) MapPorts(port, 1, read, write);
}

}  // namespace pc
