// The first Intel 8237 DMA controller of the emulated PC: the four 8-bit channels 0-3.
//
// The controller itself does nothing on its own: a device asks its channel for bytes
// (Pull) and the channel alone decides what it gets, from its address, count, page, mode
// and mask, exactly as the hardware would answer the device's DMA requests. The class
// touches nothing but the first megabyte (pc::Memory), so it works without a booted
// machine; InstallDma8237 puts it on the I/O bus.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

class Dma8237 {
 public:
  Dma8237();

  // Port access, for the ports 0x00-0x0F and the page registers 0x81, 0x82, 0x83, 0x87.
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // A device's request for up to `count` bytes of a memory-to-device (read) transfer on
  // `channel`. Returns how many bytes it got: fewer than asked when the channel is
  // masked, not set for a read transfer, or reaches its terminal count on the way (a
  // single-cycle channel masks itself there unless it auto-initialises).
  uint32_t Pull(int channel, uint8_t* out, uint32_t count);

  // True when `channel` would give at least one byte now.
  bool Ready(int channel) const;

  // Called when `channel` goes from masked to unmasked (a device that stalled on it can
  // go on).
  void OnUnmask(int channel, std::function<void()> fn);

  // The registers as a test or a tool wants to see them.
  struct Channel {
    uint16_t base_address = 0, base_count = 0;
    uint16_t address = 0, count = 0;  // current address and count
    uint8_t page = 0;
    uint8_t mode = 0;
    bool masked = true;
    bool terminal_count = false;  // reached since the last status read
  };
  const Channel& State(int channel) const { return channels_[channel & 3]; }

 private:
  void SetMask(int channel, bool masked);

  Channel channels_[4];
  std::function<void()> on_unmask_[4];
  bool flip_flop_ = false;  // false: the next address/count byte is the low byte
  uint8_t temp_ = 0;        // last byte written to the command register
};

// The one controller of the running machine: created on the bus by InstallDma8237.
Dma8237& TheDma();
void InstallDma8237();

}  // namespace pc
