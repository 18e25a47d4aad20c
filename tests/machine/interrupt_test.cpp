// The 8259 and the DPMI vectors and wrappers: what gets delivered, when and in what order.
#include <gtest/gtest.h>

#include <string>

#include "machine/core.h"
#include "tests/support/boot.h"

namespace {

std::string trace;

void Install(int line, void (*fn)()) {
  static IrqWrapper wrappers[8];
  wrappers[line] = IrqWrapper{fn, CodeSelector(), {}};
  ASSERT_EQ(WrapperAlloc(&wrappers[line]), 0);
  SetPmVector(line + 8, &wrappers[line].entry);
}

void Unmask(uint8_t lines) {
  PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~lines));
}

uint8_t ReadIsr() {
  PortOut(0x20, 0x0B);
  uint8_t v = PortIn(0x20);
  PortOut(0x20, 0x0A);
  return v;
}

void Eoi() {
  PortOut(0x20, 0x20);
}

TEST(Pic, BootMaskAndVectorsStartAsTheHostLeftThem) {
  int status = boot::Run([] {
    EXPECT_EQ(PortIn(0x21), 0xB8);
    PmVector a, b;
    GetPmVector(0x0F, &a);
    GetPmVector(0x0D, &b);
    EXPECT_NE(a.selector, CodeSelector());
    EXPECT_NE(a.offset, b.offset);
    PortOut(0x21, 0x5A);
    EXPECT_EQ(PortIn(0x21), 0x5A);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Lines 3 and 5 raised together: 3 (higher priority) first; 5 waits until 3's EOI, since
// a line in service holds off itself and every lower one; a raise of 3 inside its own
// handler waits for the EOI too, while a higher line (1) still interrupts the handler.
TEST(Pic, PriorityInServiceAndEndOfInterrupt) {
  trace.clear();
  int status = boot::Run([] {
    Install(3, [] {
      trace += "3";
      if (trace == "3") {
        pc::RaiseIrq(3);
        pc::RaiseIrq(1);
        PortIn(0x80);  // a safe point inside the handler: 1 comes in, 3 does not
        trace += "|";
      }
    });
    Install(5, [] { trace += "5"; });
    Install(1, [] {
      trace += "1";
      Eoi();
    });
    Unmask(0x2A);
    pc::RaiseIrq(5);
    pc::RaiseIrq(3);
    Idle();
    EXPECT_EQ(trace, "31|");
    EXPECT_EQ(ReadIsr(), 0x08);
    Eoi();         // ends 3: the second 3 comes first, then 5 still waits behind it
    PortIn(0x80);  // safe point
    EXPECT_EQ(trace, "31|3");
    Eoi();
    PortIn(0x80);
    EXPECT_EQ(trace, "31|35");
    EXPECT_EQ(ReadIsr(), 0x20);
    Eoi();
    EXPECT_EQ(ReadIsr(), 0x00);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Pic, MaskedLinesWaitAndDefaultVectorsDropTheRequest) {
  trace.clear();
  int status = boot::Run([] {
    Install(7, [] {
      trace += "7";
      Eoi();
    });
    pc::RaiseIrq(7);  // masked at boot
    Idle();
    EXPECT_EQ(trace, "");
    EXPECT_EQ(PortIn(0x20) & 0x80, 0x80) << "the request is still pending";
    Unmask(0x80);
    PortIn(0x80);
    EXPECT_EQ(trace, "7");

    // Line 4 unmasked but its vector holds the host's default: acknowledged and dropped,
    // nothing left in service to block line 7.
    Unmask(0x10);
    pc::RaiseIrq(4);
    PortIn(0x80);
    EXPECT_EQ(PortIn(0x20) & 0x10, 0);
    EXPECT_EQ(ReadIsr(), 0);
    pc::RaiseIrq(7);
    PortIn(0x80);
    EXPECT_EQ(trace, "77");

    // A vector put back to what GetPmVector gave before: no longer the program's.
    PmVector before;
    GetPmVector(0x0C, &before);
    Install(4, [] { trace += "4"; });
    SetPmVector(0x0C, &before);
    pc::RaiseIrq(4);
    PortIn(0x80);
    EXPECT_EQ(trace, "77");
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Pic, InterruptsArriveOnlyAtSafePoints) {
  static int count;
  count = 0;
  int status = boot::Run([] {
    Install(7, [] {
      ++count;
      Eoi();
    });
    Unmask(0x80);
    // An event already due raises the line: nothing runs until the next platform call.
    static const int owner = 0;
    pc::Schedule(pc::Now(), &owner, [] { pc::RaiseIrq(7); });
    pc::Schedule(pc::Now() + 2'000'000, &owner, [] { pc::RaiseIrq(7); });
    EXPECT_EQ(count, 0);
    PortIn(0x80);
    EXPECT_EQ(count, 1);
    pc::CancelEvents(&owner);
    DelayMs(5);
    EXPECT_EQ(count, 1) << "the cancelled event raised the line";
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
