// The 8237 on its own: programmed through its ports as a driver does, then asked for bytes
// as a device asks.
#include "machine/dma8237.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/pc.h"

namespace {

// The page ports follow no channel order, so they are tabulated: channel 2, for example, has
// address 04h and count 05h but page 81h.
struct ChannelPorts {
  int channel;
  uint8_t address, count, page;
};
constexpr ChannelPorts kChannels[] = {
    {0, 0x00, 0x01, 0x87}, {1, 0x02, 0x03, 0x83}, {2, 0x04, 0x05, 0x81}, {3, 0x06, 0x07, 0x82}};

// Programs a channel for a single-cycle read transfer of count + 1 bytes from `physical`,
// in the order the driver uses, and unmasks it.
void Program(pc::Dma8237& dma, const ChannelPorts& ch, uint32_t physical, uint16_t count,
             uint8_t mode_bits = 0x48) {
  // Bit 2 sets the mask and bits 0-1 pick the channel. Masked first, the channel can't be served
  // while its address and count are half written.
  dma.Write(0x0A, uint8_t(4 + ch.channel));
  // Resets the byte flip-flop, whatever the value, so that the next address write is taken as the
  // low byte.
  dma.Write(0x0C, 0);
  // 0x48 is single mode, read transfer, address counting up; the low two bits name the channel, so
  // channel 1 gets 0x49.
  dma.Write(0x0B, uint8_t(mode_bits + ch.channel));
  dma.Write(ch.address, uint8_t(physical));
  dma.Write(ch.address, uint8_t(physical >> 8));
  // The channel's address is only 16 bits wide; the page supplies bits 16-23. 0x45600 goes out as
  // 00, 56 and page 04.
  dma.Write(ch.page, uint8_t(physical >> 16));
  // Two address writes have brought the flip-flop back to the low byte, so it needs no second
  // reset.
  dma.Write(ch.count, uint8_t(count));
  dma.Write(ch.count, uint8_t(count >> 8));
  dma.Write(0x0A, uint8_t(ch.channel));
}

// The step of 7 is odd, so 256 successive bytes all differ and a transfer shifted by a few bytes
// shows up.
void FillPattern(uint32_t physical, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) pc::Memory()[physical + i] = uint8_t(i * 7 + 3);
}

TEST(Dma8237, EachChannelReadsCountPlusOneBytesThenStopsAtTerminalCount) {
  for (const ChannelPorts& ch : kChannels) {
    SCOPED_TRACE(ch.channel);
    pc::Dma8237 dma;
    uint32_t physical = 0x31230 + uint32_t(ch.channel) * 0x100;
    FillPattern(physical, 16);
    Program(dma, ch, physical, 4);
    EXPECT_TRUE(dma.Ready(ch.channel));

    std::vector<uint8_t> got(16, 0);
    ASSERT_EQ(dma.Pull(ch.channel, got.data(), 16), 5u);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(got[i], pc::Memory()[physical + i]) << i;

    // Terminal count: the channel has masked itself and gives nothing more; the status
    // register shows it once.
    EXPECT_TRUE(dma.State(ch.channel).masked);
    EXPECT_EQ(dma.Pull(ch.channel, got.data(), 1), 0u);
    EXPECT_EQ(dma.Read(0x08) & 0x0F, 1 << ch.channel);
    EXPECT_EQ(dma.Read(0x08) & 0x0F, 0);
    // Another channel was never touched.
    EXPECT_TRUE(dma.State((ch.channel + 1) & 3).masked);
  }
}

TEST(Dma8237, AddressWrapsInsideItsPage) {
  pc::Dma8237 dma;
  const ChannelPorts& ch = kChannels[1];
  pc::Memory()[0x2FFFE] = 0x11;
  pc::Memory()[0x2FFFF] = 0x22;
  pc::Memory()[0x20000] = 0x33;
  pc::Memory()[0x20001] = 0x44;
  pc::Memory()[0x30000] = 0x99;  // what a carry into the page would read
  Program(dma, ch, 0x2FFFE, 3);
  uint8_t got[4] = {};
  ASSERT_EQ(dma.Pull(1, got, 4), 4u);
  EXPECT_EQ(got[0], 0x11);
  EXPECT_EQ(got[1], 0x22);
  EXPECT_EQ(got[2], 0x33);
  EXPECT_EQ(got[3], 0x44);
  // Four bytes from FFFE use FFFE, FFFF, 0000 and 0001, which leaves the address at 0002.
  EXPECT_EQ(dma.State(1).address, 0x0002);
  EXPECT_EQ(dma.State(1).page, 0x02);
}

TEST(Dma8237, TransferCanBeTakenInPiecesAndReadBackThroughTheFlipFlop) {
  pc::Dma8237 dma;
  const ChannelPorts& ch = kChannels[3];
  FillPattern(0x45600, 300);
  Program(dma, ch, 0x45600, 299);
  std::vector<uint8_t> got(300);
  ASSERT_EQ(dma.Pull(3, got.data(), 64), 64u);
  dma.Write(0x0C, 0);
  EXPECT_EQ(dma.Read(0x06) | dma.Read(0x06) << 8, 0x5600 + 64);
  EXPECT_EQ(dma.Read(0x07) | dma.Read(0x07) << 8, 299 - 64);
  // A count of 235 stands for 236 bytes, the rest of the 300, so the request for 1000 is cut short
  // there.
  ASSERT_EQ(dma.Pull(3, got.data() + 64, 1000), 236u);
  for (uint32_t i = 0; i < 300; i++) ASSERT_EQ(got[i], pc::Memory()[0x45600 + i]) << i;
}

TEST(Dma8237, ModesChangeWhatTheDeviceGets) {
  const ChannelPorts& ch = kChannels[1];
  FillPattern(0x50000, 16);
  uint8_t got[16];
  {
    SCOPED_TRACE("auto-initialise: reloads at terminal count and stays unmasked");
    pc::Dma8237 dma;
    // 0x58 is 0x48 plus the auto-initialise bit. A count of 2 is three bytes, so six bytes go
    // round the block twice.
    Program(dma, ch, 0x50000, 2, 0x58);
    ASSERT_EQ(dma.Pull(1, got, 6), 6u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], pc::Memory()[0x50000 + i % 3]) << i;
    EXPECT_FALSE(dma.State(1).masked);
  }
  {
    SCOPED_TRACE("address decrement");
    pc::Dma8237 dma;
    // Bit 5 makes the address count down: 50005, 50004, 50003.
    Program(dma, ch, 0x50005, 2, 0x68);
    ASSERT_EQ(dma.Pull(1, got, 3), 3u);
    EXPECT_EQ(got[0], pc::Memory()[0x50005]);
    EXPECT_EQ(got[2], pc::Memory()[0x50003]);
  }
  {
    SCOPED_TRACE("a write (device to memory) or cascade channel gives a reading device nothing");
    // 0xC8 still has the read bits set; its top two bits select cascade, and that alone must stop
    // the transfer.
    for (uint8_t mode : {uint8_t(0x44), uint8_t(0xC8)}) {
      pc::Dma8237 dma;
      Program(dma, ch, 0x50000, 2, mode);
      EXPECT_EQ(dma.Pull(1, got, 3), 0u);
    }
  }
  {
    SCOPED_TRACE("masked again before the device asks");
    pc::Dma8237 dma;
    Program(dma, ch, 0x50000, 2);
    dma.Write(0x0A, 0x05);
    EXPECT_EQ(dma.Pull(1, got, 3), 0u);
    // Masking lost nothing: the address and count programmed before still serve all three bytes.
    dma.Write(0x0F, 0x00);  // all unmasked at once
    EXPECT_EQ(dma.Pull(1, got, 3), 3u);
  }
}

TEST(Dma8237, UnmaskingTellsTheDeviceOnlyOnTheChange) {
  pc::Dma8237 dma;
  int calls = 0;
  dma.OnUnmask(1, [&] { calls++; });
  dma.Write(0x0A, 0x01);  // unmask channel 1
  dma.Write(0x0A, 0x01);  // already unmasked
  dma.Write(0x0A, 0x00);  // another channel
  EXPECT_EQ(calls, 1);
  dma.Write(0x0A, 0x05);
  // Channel 1 was masked again just before, so clearing every mask is a change for it and brings
  // the second call.
  dma.Write(0x0E, 0);  // clear all masks
  EXPECT_EQ(calls, 2);
}

}  // namespace
