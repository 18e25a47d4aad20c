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

// The second controller: its lines arrive on vectors 70h-77h through the first's line 2,
// so they rank between lines 1 and 3; each one is in service on both controllers until
// both have had their end of interrupt; its mask at A1h and the cascade's at 21h both
// hold its lines back.
TEST(Pic, TheSecondControllerCascadesThroughLineTwo) {
  trace.clear();
  int status = boot::Run([] {
    EXPECT_EQ(PortIn(0xA1), 0xBE) << "clock and hard disk enabled at boot";
    static IrqWrapper wrappers[16];
    auto install = [](int line, void (*fn)()) {
      wrappers[line] = IrqWrapper{fn, CodeSelector(), {}};
      ASSERT_EQ(WrapperAlloc(&wrappers[line]), 0);
      SetPmVector(line < 8 ? line + 8 : 0x70 + line - 8, &wrappers[line].entry);
    };
    install(3, [] { trace += "3"; });
    install(1, [] { trace += "1"; });
    install(10, [] { trace += "A"; });
    install(11, [] { trace += "B"; });
    install(9, [] { trace += "9"; });
    Unmask(0x0A);
    PortOut(0xA1, 0xB0);  // lines 8-11 unmasked

    // 1, 3 and 10 together: 1 first, then 10 (it comes through line 2) once 1 has ended,
    // and 3 only after the first controller's end of interrupt for 10.
    pc::RaiseIrq(3);
    pc::RaiseIrq(10);
    pc::RaiseIrq(1);
    PortIn(0x80);
    EXPECT_EQ(trace, "1");
    Eoi();  // ends 1
    PortIn(0x80);
    EXPECT_EQ(trace, "1A");
    EXPECT_EQ(ReadIsr(), 0x04) << "the cascade in service on the first";
    PortOut(0xA0, 0x0B);
    EXPECT_EQ(PortIn(0xA0), 0x04) << "line 10 in service on the second";
    PortOut(0xA0, 0x0A);

    // While 10 is in service, 9 (higher on the second) and 11 (lower) both wait: the first
    // controller holds its line 2 until its end of interrupt.
    pc::RaiseIrq(9);
    pc::RaiseIrq(11);
    PortIn(0x80);
    EXPECT_EQ(trace, "1A");
    PortOut(0xA0, 0x20);  // the second's end of interrupt alone releases nothing
    PortIn(0x80);
    EXPECT_EQ(trace, "1A");
    Eoi();  // now 9, then (after its two EOIs) 11, then 3
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9");
    PortOut(0xA0, 0x20);
    Eoi();
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9B");
    PortOut(0xA0, 0x20);
    Eoi();
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9B3");
    Eoi();

    // Masked on the second controller, or its cascade masked on the first: it waits.
    PortOut(0xA1, 0xB4);  // line 10 masked
    pc::RaiseIrq(10);
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9B3");
    PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) | 0x04));
    PortOut(0xA1, 0xB0);
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9B3");
    PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~0x04));
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9B3A");
    PortOut(0xA0, 0x20);
    Eoi();

    // A line of the second whose vector holds the host's default: acknowledged on both.
    PortOut(0xA1, 0xA0);  // line 12 unmasked too
    pc::RaiseIrq(12);
    PortIn(0x80);
    EXPECT_EQ(ReadIsr(), 0x00);
    PortOut(0xA0, 0x0B);
    EXPECT_EQ(PortIn(0xA0), 0x00);
    PortOut(0xA0, 0x0A);
    pc::RaiseIrq(11);
    PortIn(0x80);
    EXPECT_EQ(trace, "1A9B3AB");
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
