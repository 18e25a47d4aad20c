// The emulated DSP through its ports, in a booted machine: reset handshake, rate, the
// command length table, single-cycle DMA output with its timing and interrupt, stalls.
#include "machine/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "tests/support/boot.h"
#include "tests/support/records.h"

namespace {

using testfiles::ReadWavData;

// Runs `body` as the program of a freshly booted machine, with a port log of the run.
void RunInMachine(boot::Machine* run, const std::function<void()>& body) {
  run->port_log = true;
  run->Run([&body] {
    body();
    return 0;
  });
}

struct Card {
  uint16_t base;
  int irq, dma;
};
constexpr Card kDefault = {0x220, 7, 1};

constexpr uint8_t kAddressPort[4] = {0x00, 0x02, 0x04, 0x06};
constexpr uint8_t kPagePort[4] = {0x87, 0x83, 0x81, 0x82};

void ProgramDma(int channel, uint32_t physical, uint16_t count, bool unmask = true) {
  PortOut(0x0A, uint8_t(4 + channel));
  PortOut(0x0C, 0);
  PortOut(0x0B, uint8_t(0x48 + channel));
  PortOut(kAddressPort[channel], uint8_t(physical));
  PortOut(kAddressPort[channel], uint8_t(physical >> 8));
  PortOut(kPagePort[channel], uint8_t(physical >> 16));
  PortOut(kAddressPort[channel] + 1, uint8_t(count));
  PortOut(kAddressPort[channel] + 1, uint8_t(count >> 8));
  if (unmask) PortOut(0x0A, uint8_t(channel));
}

void DspWrite(const Card& card, uint8_t b) {
  PortOut(card.base + 0x0C, b);
}

void DspReset(const Card& card) {
  PortOut(card.base + 6, 1);
  PortOut(card.base + 6, 0);
  PortIn(card.base + 0x0A);
}

// Starts an 8-bit single-cycle transfer of count + 1 bytes; returns the time its first
// sample plays.
pc::Nanos StartTransfer(const Card& card, uint16_t count) {
  DspWrite(card, 0x14);
  DspWrite(card, uint8_t(count));
  pc::Nanos start = pc::Now();
  DspWrite(card, uint8_t(count >> 8));
  return start;
}

// A handler on the card's line that counts its interrupts and notes when they came.
std::vector<pc::Nanos> interrupts;
uint16_t counted_ack_port;
void CountingHandler() {
  interrupts.push_back(pc::Now());
  PortIn(counted_ack_port);
  PortOut(0x20, 0x20);
}
void CountInterrupts(const Card& card) {
  interrupts.clear();
  counted_ack_port = uint16_t(card.base + 0x0E);
  static IrqWrapper wrapper;
  wrapper.function = CountingHandler;
  wrapper.code_selector = CodeSelector();
  ASSERT_EQ(WrapperAlloc(&wrapper), 0);
  SetPmVector(card.irq + 8, &wrapper.entry);
  PortOut(0x21, uint8_t(PortIn(0x21) & ~(1 << card.irq)));
}

void FillPattern(uint32_t physical, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) pc::Memory()[physical + i] = uint8_t(i * 13 + 1);
}

TEST(Dsp, ResetHandshakeAndBusyBit) {
  boot::Machine run;
  RunInMachine(&run, [] {
    const Card& c = kDefault;
    EXPECT_EQ(PortIn(c.base + 0x0E) & 0x80, 0) << "nothing to read before a reset";
    PortOut(c.base + 6, 1);
    EXPECT_EQ(PortIn(c.base + 0x0C) & 0x80, 0x80) << "busy while reset is held";
    PortOut(c.base + 6, 0);
    EXPECT_EQ(PortIn(c.base + 0x0C) & 0x80, 0);
    EXPECT_EQ(PortIn(c.base + 0x0E) & 0x80, 0x80);
    EXPECT_EQ(PortIn(c.base + 0x0A), 0xAA);
    EXPECT_EQ(PortIn(c.base + 0x0E) & 0x80, 0);
  });
  EXPECT_EQ(run.status, 0);
}

TEST(Dsp, TransferPlaysItsBytesAtTheRateAndInterruptsAtTheEnd) {
  boot::Machine run;
  run.wav = true;
  RunInMachine(&run, [] {
    const Card& c = kDefault;
    CountInterrupts(c);
    DspReset(c);
    DspWrite(c, 0xD1);
    DspWrite(c, 0x40);
    DspWrite(c, 211);  // 45 us a sample
    ASSERT_EQ(pc::TheDsp()->Rate(), 22222u);
    FillPattern(0x23450, 1000);
    ProgramDma(c.dma, 0x23450, 999);
    pc::Nanos start = StartTransfer(c, 999);
    DelayMs(200);
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_EQ(interrupts[0], start + 1000 * 45000);
    EXPECT_FALSE(pc::TheDsp()->Playing());
  });
  EXPECT_EQ(run.status, 0);
  if (run.wav_missing) GTEST_SKIP() << "this build's audio front-end writes no WAV file";
  std::vector<uint8_t> played = ReadWavData(run.wav_path);
  ASSERT_EQ(played.size(), 1000u);
  for (uint32_t i = 0; i < 1000; i++) ASSERT_EQ(played[i], uint8_t(i * 13 + 1)) << i;
}

TEST(Dsp, NewTransferOrResetDropsTheOldOne) {
  boot::Machine run;
  RunInMachine(&run, [] {
    const Card& c = kDefault;
    CountInterrupts(c);
    DspReset(c);
    DspWrite(c, 0x40);
    DspWrite(c, 156);  // 100 us a sample
    ProgramDma(c.dma, 0x30000, 999);
    StartTransfer(c, 999);  // would end after 100 ms
    DelayMs(1);
    ProgramDma(c.dma, 0x30000, 9);
    pc::Nanos start = StartTransfer(c, 9);
    DelayMs(300);
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_EQ(interrupts[0], start + 10 * 100000);

    // A reset in the middle of a transfer: no interrupt at all.
    DspReset(c);
    DspWrite(c, 0x40);
    DspWrite(c, 156);
    ProgramDma(c.dma, 0x30000, 99);
    StartTransfer(c, 99);
    DelayMs(2);
    DspReset(c);
    DelayMs(100);
    EXPECT_EQ(interrupts.size(), 1u);
    EXPECT_FALSE(pc::TheDsp()->Playing());
  });
  EXPECT_EQ(run.status, 0);
}

TEST(Dsp, CommandsWithParametersStayInStep) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool speaker;
    uint8_t time_constant;
  };
  // The card starts each case reset (speaker off) with time constant 100 set.
  const Case cases[] = {
      {"speaker on, off, on", {0xD1, 0xD3, 0xD1}, true, 100},
      {"rate", {0x40, 0xA6}, false, 0xA6},
      {"DMA identification swallows a 0xD1 parameter", {0xE2, 0xD1}, false, 100},
      {"silence swallows two", {0x80, 0x40, 0x01, 0xD1}, true, 100},
      {"generic DMA swallows three", {0xC6, 0x40, 0xD1, 0xD1, 0x40, 7}, false, 7},
      {"a byte that names no command takes none", {0x01, 0xD1}, true, 100},
      {"direct output, then rate", {0x10, 0x40, 0x40, 9}, false, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    boot::Machine run;
    RunInMachine(&run, [&] {
      const Card& c = kDefault;
      DspReset(c);
      DspWrite(c, 0x40);
      DspWrite(c, 100);
      for (uint8_t b : k.bytes) DspWrite(c, b);
      EXPECT_EQ(pc::TheDsp()->SpeakerOn(), k.speaker);
      EXPECT_EQ(pc::TheDsp()->TimeConstant(), k.time_constant);
      // Nothing a test sent started a transfer.
      EXPECT_FALSE(pc::TheDsp()->Playing());
    });
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Dsp, StallsWhileItsChannelGivesNoBytes) {
  boot::Machine run;
  run.wav = true;
  RunInMachine(&run, [] {
    const Card& c = kDefault;
    CountInterrupts(c);
    DspReset(c);
    DspWrite(c, 0xD1);
    DspWrite(c, 0x40);
    DspWrite(c, 156);  // 100 us a sample
    FillPattern(0x40000, 100);

    // The channel still masked when the card starts: nothing plays until it is unmasked.
    ProgramDma(c.dma, 0x40000, 19, /*unmask=*/false);
    StartTransfer(c, 19);
    DelayMs(50);
    EXPECT_TRUE(pc::TheDsp()->Stalled());
    EXPECT_TRUE(interrupts.empty());
    pc::Nanos unmasked = pc::Now();
    PortOut(0x0A, uint8_t(c.dma));
    DelayMs(50);
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_EQ(interrupts[0], unmasked + 20 * 100000);

    // The channel's count shorter than the card's: it plays what it got and waits.
    ProgramDma(c.dma, 0x40000, 9);
    StartTransfer(c, 19);
    DelayMs(100);
    EXPECT_EQ(interrupts.size(), 1u);
    EXPECT_TRUE(pc::TheDsp()->Stalled());
  });
  EXPECT_EQ(run.status, 0);
  if (run.wav_missing) GTEST_SKIP() << "this build's audio front-end writes no WAV file";
  std::vector<uint8_t> played = ReadWavData(run.wav_path);
  ASSERT_EQ(played.size(), 30u);
  for (uint32_t i = 0; i < 20; i++) EXPECT_EQ(played[i], uint8_t(i * 13 + 1)) << i;
  for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(played[20 + i], uint8_t(i * 13 + 1)) << i;
}

TEST(Dsp, SpeakerOffPlaysSilence) {
  boot::Machine run;
  run.wav = true;
  RunInMachine(&run, [] {
    const Card& c = kDefault;
    DspReset(c);
    DspWrite(c, 0x40);
    DspWrite(c, 211);
    FillPattern(0x40000, 64);
    ProgramDma(c.dma, 0x40000, 31);
    StartTransfer(c, 31);
    DelayMs(10);
    DspWrite(c, 0xD1);
    ProgramDma(c.dma, 0x40000, 31);
    StartTransfer(c, 31);
    DelayMs(10);
  });
  EXPECT_EQ(run.status, 0);
  if (run.wav_missing) GTEST_SKIP() << "this build's audio front-end writes no WAV file";
  std::vector<uint8_t> played = ReadWavData(run.wav_path);
  ASSERT_EQ(played.size(), 64u);
  for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(played[i], 0x80) << i;
  for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(played[32 + i], uint8_t(i * 13 + 1)) << i;
}

TEST(Dsp, SitsAtItsJumpers) {
  boot::Machine run;
  run.env["INTRO_CARD"] = "I5 D3 A240";
  RunInMachine(&run, [] {
    const Card c = {0x240, 5, 3};
    EXPECT_EQ(PortIn(0x22E), 0xFF) << "nothing at the default port";
    CountInterrupts(c);
    DspReset(c);
    PortOut(c.base + 6, 1);
    PortOut(c.base + 6, 0);
    EXPECT_EQ(PortIn(c.base + 0x0A), 0xAA);
    DspWrite(c, 0x40);
    DspWrite(c, 211);
    ProgramDma(c.dma, 0x40000, 9);
    StartTransfer(c, 9);
    DelayMs(5);
    EXPECT_EQ(interrupts.size(), 1u);
  });
  EXPECT_EQ(run.status, 0);
}

TEST(CardJumpers, ParsedFromBlasterSyntax) {
  struct Case {
    const char* text;
    bool ok;
    pc::CardJumpers want;
  };
  const Case cases[] = {
      {"A220 I7 D1 H5", true, {0x220, 7, 1, 5}},
      {"A240 I5 D3 H7 P330 T6", true, {0x240, 5, 3, 7}},
      {"  D0   I3 A280 ", true, {0x280, 3, 0, 0}},
      {"A220 I7", false, {}},                    // no DMA channel
      {"A220 D1", false, {}},                    // no IRQ
      {"I7 D1", false, {}},                      // no port
      {"A22 I7 D1", false, {}},                  // port not one a card can have
      {"A225 I7 D1", false, {}},                 // not on a 16-port step
      {"A220 I2 D1", true, {0x220, 2, 1, 0}},    // the bus's line 2 (9 on an AT)
      {"A220 I10 D1", true, {0x220, 10, 1, 0}},  // the second controller's lines
      {"A220 I15 D1", true, {0x220, 15, 1, 0}},
      {"A220 I1 D1", false, {}},     // the keyboard's, not on the bus
      {"A220 I8 D1", false, {}},     // the clock's
      {"A220 I13 D1", false, {}},    // the coprocessor's
      {"A220 I16 D1", false, {}},    // no such line
      {"A220 I7 D4", false, {}},     // a 16-bit channel as the 8-bit one
      {"A220 I7 D1 D3", false, {}},  // twice
      {"a220 i7 d1", false, {}},     // letters are upper case
      {"A220,I7,D1", false, {}},     // blanks separate
      {"A220 I7x D1", false, {}},    // not a number
      {"", false, {}},
      // Values the DOS program would read otherwise: it takes two digits of the port and
      // one of each other field, from the first 25 characters.
      {"A0220 I7 D1", false, {}},
      {"A22 I7 D1", false, {}},
      {"A2200 I7 D1", false, {}},
      {"A220 I007 D1", true, {0x220, 7, 1, 0}},  // the driver reads every digit of I
      {"A220 I03 D1", true, {0x220, 3, 1, 0}},
      {"A220 I7 D01", false, {}},
      {"A220 I7 D1 H05", false, {}},
      {"P330 T6 E620 M220 A220 I7 D1", false, {}},             // D at position 26
      {"P330 T6 E620 M2 A220 I7 D1", true, {0x220, 7, 1, 0}},  // D at 24
      {"A220 I7 D1 T6 E620 P3300 H5", false, {}},              // H at position 25
      {"A220 I7 D1 T6 E620 P330 H5", true, {0x220, 7, 1, 5}},  // H at 24
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    pc::CardJumpers got{0x111, 11, 11, 11};
    ASSERT_EQ(pc::ParseCardJumpers(k.text, &got), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(got.port, k.want.port);
    EXPECT_EQ(got.irq, k.want.irq);
    EXPECT_EQ(got.dma, k.want.dma);
    EXPECT_EQ(got.hdma, k.want.hdma);
  }
}

TEST(CardJumpers, BadSettingEndsTheRunWithStatusTwo) {
  for (const char* card :
       {"A220 I8 D1", "A0220 I7 D1", "A220 I016 D1", "A220 I1 D1", "A220 I7 D01"}) {
    SCOPED_TRACE(card);
    boot::Machine run;
    run.env["INTRO_CARD"] = card;
    bool ran = false;
    testing::internal::CaptureStderr();
    RunInMachine(&run, [&] { ran = true; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(ran);
    EXPECT_NE(err.find("INTRO_CARD"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
  }
}

}  // namespace
