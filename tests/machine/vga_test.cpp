// The VGA: the retrace bit and its timing, polling in virtual time, the DAC, the frames.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "machine/core.h"
#include "tests/support/boot.h"

namespace {

constexpr pc::Nanos kUs = 1000;

// A VGA's retrace times, from its dot clock: frame n starts n x 900 dots x 449 lines into
// the 28.322 MHz clock, rounded down to the nanosecond, in 128 bits.
pc::Nanos RetraceStart(uint64_t n) {
  return static_cast<pc::Nanos>(static_cast<unsigned __int128>(n) * 900 * 449 * 1'000'000'000 /
                                28'322'000);
}

// The program's wait: for the end of a retrace in progress, then for the next start.
int WaitForRetrace() {
  int reads = 0;
  while (++reads, PortIn(0x3DA) & 8) {
  }
  while (++reads, !(PortIn(0x3DA) & 8)) {
  }
  return reads;
}

TEST(Retrace, StartsAtTheDotClocksRateFromAFixedBaseWithoutDrift) {
  int status = boot::Run([] {
    int most_reads = 0;
    int off_edge = 0;
    for (uint64_t n = 1; n <= 700; ++n) {
      most_reads = std::max(most_reads, WaitForRetrace());
      // The read that saw the bit rise happened at the edge; it then cost 1 us.
      pc::Nanos late = pc::Now() - RetraceStart(n);
      off_edge += late < 0 || late > 2 * kUs;
    }
    EXPECT_EQ(off_edge, 0) << "retrace starts seen away from n x 404100 / 28322000 s";
    EXPECT_EQ(pc::FrameNumber(), 700u);
    // A poll that finds nothing changed lets the clock run to the change: a frame's wait
    // takes a handful of reads, not thousands.
    EXPECT_LE(most_reads, 4);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Retrace, TenSecondsHold700FramesOf14268060Nanoseconds) {
  int status = boot::Run([] {
    DelayMs(10'000);
    // 10 s / 14.268 ms = 700.87: retraces 1-700 have come, 701 comes at 10.0019 s.
    EXPECT_EQ(pc::FrameNumber(), 700u);
    EXPECT_GT(pc::VgaRetraceStart(701), 10'000'000'000);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The machine's retrace times against the dot clock's, and the frame of a moment against
// them, in a run's first frames and as far out as a 64-bit product would have overflowed
// (n x 2.02e11 passes 2^64 at n = 9.1e7, 15 days) and beyond: every frame lasts 14,268,060
// or 14,268,061 ns, and the times never drift from n x 404100 / 28322000 s.
TEST(Retrace, EveryFrameIsTheDotClocksAtAnyDistance) {
  const uint64_t starts[] = {0, 14'161 - 3, 1'000'000, 91'298'000, 1ull << 40};
  for (uint64_t first : starts) {
    for (uint64_t n = first; n < first + 30'000; ++n) {
      const pc::Nanos t = RetraceStart(n);
      ASSERT_EQ(pc::VgaRetraceStart(n), t) << n;
      const pc::Nanos period = RetraceStart(n + 1) - t;
      ASSERT_TRUE(period == 14'268'060 || period == 14'268'061) << n << ": " << period;
      ASSERT_EQ(pc::FrameAtTime(t), n) << n;
      if (n > 0) {
        ASSERT_EQ(pc::FrameAtTime(t - 1), n - 1) << n;
      }
      ASSERT_EQ(pc::FrameAtTime(t + period / 2), n) << n;
    }
  }
}

TEST(Retrace, StatusBitsFollowTheBeam) {
  for (uint64_t n : {1ull, 69ull, 70ull, 123457ull}) {
    pc::Nanos t = RetraceStart(n);
    EXPECT_EQ(pc::VgaStatusAt(t) & 9, 9) << n;             // retrace: also blanked
    EXPECT_EQ(pc::VgaStatusAt(t + 60 * kUs) & 8, 8) << n;  // about 2 lines of 31.8 us
    EXPECT_EQ(pc::VgaStatusAt(t + 70 * kUs) & 8, 0) << n;
    EXPECT_EQ(pc::VgaStatusAt(t + 70 * kUs) & 1, 1) << n;  // still in vertical blanking
    EXPECT_EQ(pc::VgaStatusAt(RetraceStart(n + 1) - 1) & 8, 0) << n;
    // Mid-frame, bit 0 shows the horizontal blanking of every line (31.5 kHz).
    int changes = 0;
    uint8_t last = pc::VgaStatusAt(t + 5 * 1'000'000) & 1;
    for (pc::Nanos d = 0; d < 1'000'000; d += 500) {
      uint8_t v = pc::VgaStatusAt(t + 5 * 1'000'000 + d) & 1;
      changes += v != last;
      last = v;
    }
    EXPECT_GE(changes, 60) << n;
    EXPECT_LE(changes, 64) << n;
  }
}

TEST(Retrace, AFreshReadDoesNotWaitAndARepeatedOneRunsToTheEdge) {
  int status = boot::Run([] {
    DelayMs(5);  // mid-frame 0, retrace bit clear
    pc::Nanos before = pc::Now();
    EXPECT_EQ(PortIn(0x3DA) & 8, 0);
    EXPECT_EQ(pc::Now(), before + kUs) << "a first read only costs the bus cycle";
    PortOut(0x3C8, 0);  // any other access ends the poll
    EXPECT_EQ(PortIn(0x3DA) & 8, 0);
    EXPECT_LT(pc::Now(), RetraceStart(1));
    EXPECT_EQ(PortIn(0x3DA) & 8, 8) << "the second read in a row waits for the change";
    EXPECT_EQ(pc::Now(), RetraceStart(1) + kUs);
    EXPECT_EQ(PortIn(0x3DA) & 8, 0);
    EXPECT_LT(pc::Now(), RetraceStart(1) + 100 * kUs);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Dac, WritesAutoIncrementKeepSixBitsAndReadBack) {
  int status = boot::Run([] {
    PortOut(0x3C8, 5);
    const uint8_t values[] = {1, 2, 3, 0xFF, 0x40, 0x3F, 9};
    for (uint8_t v : values) PortOut(0x3C9, v);
    const uint8_t* dac = pc::DacEntries();
    EXPECT_EQ(dac[15], 1);
    EXPECT_EQ(dac[16], 2);
    EXPECT_EQ(dac[17], 3);
    EXPECT_EQ(dac[18], 63);
    EXPECT_EQ(dac[19], 0);
    EXPECT_EQ(dac[20], 63);
    EXPECT_EQ(dac[21], 9);  // entry 7 red: the index went on to the next entry
    EXPECT_EQ(PortIn(0x3C8), 7);
    PortOut(0x3C7, 6);
    EXPECT_EQ(PortIn(0x3C7), 3);
    EXPECT_EQ(PortIn(0x3C9), 63);
    EXPECT_EQ(PortIn(0x3C9), 0);
    EXPECT_EQ(PortIn(0x3C9), 63);
    EXPECT_EQ(PortIn(0x3C9), 9);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Frames, EveryRetraceHandsTheSinksAFrameWithBlinkPhase) {
  struct Seen {
    uint64_t number;
    pc::Nanos time;
    bool blink_on;
    uint8_t dac_red_1, text_0;
  };
  static std::vector<Seen> seen;
  seen.clear();
  int status = boot::Run([] {
    pc::AddFrameSink([](const pc::Frame& f) {
      seen.push_back({f.number, f.time, f.blink_on, f.dac[3], f.text[0]});
    });
    DelayMs(500);
    PortOut(0x3C8, 1);
    PortOut(0x3C9, 33);
    pc::Memory()[0xB8000] = 'Q';
    DelayMs(100);
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Frames 1 to 42 at their own retrace times, and the last one at the end of the run.
  ASSERT_GE(seen.size(), 43u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].number, i + 1);
    EXPECT_EQ(seen[i].time, RetraceStart(i + 1));
    EXPECT_EQ(seen[i].blink_on, ((i + 1) / 16) % 2 == 0) << i;
  }
  EXPECT_EQ(seen[34].dac_red_1, 0);  // frame 35, at 500 ms: before the write
  EXPECT_EQ(seen[35].dac_red_1, 33);
  EXPECT_EQ(seen[35].text_0, 'Q');
}

TEST(RealTime, DelaysFollowTheHostClock) {
  static pc::Nanos emulated;
  static uint64_t frames;
  auto start = std::chrono::steady_clock::now();
  int status = boot::Run(
      [] {
        pc::Nanos t0 = pc::Now();
        DelayMs(60);
        emulated = pc::Now() - t0;
        frames = pc::FrameNumber();
        return 0;
      },
      {{"INTRO_CLOCK", "real"}});
  auto host = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0);
  EXPECT_GE(emulated, 60'000'000);
  EXPECT_GE(host, std::chrono::milliseconds(60));
  EXPECT_GE(frames, 3u);
}

// Short delays in real time take about their own length: gathering wake-ups never
// stretches a wait that has a deadline (a driver counting 1 ms delays relies on it).
TEST(RealTime, ShortDelaysAreNotStretched) {
  static pc::Nanos took;
  int status = boot::Run(
      [] {
        pc::Nanos t0 = pc::Now();
        for (int i = 0; i < 20; ++i) DelayMs(1);
        took = pc::Now() - t0;
        return 0;
      },
      {{"INTRO_CLOCK", "real"}});
  EXPECT_EQ(status, 0);
  EXPECT_GE(took, 20'000'000);
  EXPECT_LT(took, 150'000'000);
}

// After the host was away (suspended, stopped in a debugger), the emulated clock moves on
// by at most a short span and drops the rest, instead of running every missed event.
TEST(RealTime, AfterAStallTheClockSkipsInsteadOfBursting) {
  static pc::Nanos jump;
  static uint64_t frames;
  int status = boot::Run(
      [] {
        PortIn(0x80);
        pc::Nanos t0 = pc::Now();
        uint64_t f0 = pc::FrameNumber();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PortIn(0x80);
        jump = pc::Now() - t0;
        frames = pc::FrameNumber() - f0;
        return 0;
      },
      {{"INTRO_CLOCK", "real"}});
  EXPECT_EQ(status, 0);
  EXPECT_GE(jump, 19'000'000);
  EXPECT_LE(jump, 21'000'000);
  EXPECT_LE(frames, 2u);
}

// The BIOS wait (INT 15h, AH 86h) takes CX:DX microseconds.
TEST(Delay, BiosWaitTakesMicrosecondsInCxDx) {
  static pc::Nanos took;
  int status = boot::Run([] {
    RmRegs r{};
    r.h.ah = 0x86;
    r.x.cx = 0x0001;
    r.x.dx = 0x86A0;  // 100000 us
    r.x.flags = 1;
    pc::Nanos t0 = pc::Now();
    RealModeInt(0x15, &r);
    took = pc::Now() - t0;
    EXPECT_EQ(r.x.flags & 1, 0);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(took, 100'000'000);
}

// ---- Attribute controller ----

// One attribute register written the way a program does: the flip-flop reset by a read of
// the input status, the index (bit 5 set: the display keeps the palette), the value.
void SetAttribute(uint8_t index, uint8_t value) {
  PortIn(0x3DA);
  PortOut(0x3C0, static_cast<uint8_t>(0x20 | index));
  PortOut(0x3C0, value);
}

uint8_t Attribute(uint8_t index) {
  PortIn(0x3DA);
  PortOut(0x3C0, static_cast<uint8_t>(0x20 | index));
  return PortIn(0x3C1);
}

TEST(AttributeController, IndexAndValueAlternateUntilAStatusReadResetsTheFlipFlop) {
  int status = boot::Run([] {
    PortIn(0x3DA);
    PortOut(0x3C0, 0x31);  // index: overscan, palette with the display
    EXPECT_EQ(PortIn(0x3C0), 0x31) << "0x3C0 reads the index";
    PortOut(0x3C0, 0x05);  // value
    EXPECT_EQ(PortIn(0x3C1), 0x05);
    PortOut(0x3C0, 0x21);  // the next write is an index again
    PortOut(0x3C0, 0x2A);
    EXPECT_EQ(Attribute(0x01), 0x2A);
    EXPECT_EQ(Attribute(0x11), 0x05);

    // A status read between index and value: the write after it is an index.
    PortIn(0x3DA);
    PortOut(0x3C0, 0x22);
    PortIn(0x3DA);
    PortOut(0x3C0, 0x23);
    EXPECT_EQ(PortIn(0x3C0), 0x23);
    EXPECT_EQ(Attribute(0x02), 0x02) << "the mode set's value, not overwritten";
    EXPECT_EQ(pc::AttributeRegister(0x03), 0x03);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Which DAC entry attribute colour n is shown from. Every DAC entry gets levels that name
// it (red: bits 0-5, green: bits 6-7), so the shown colour tells the entry.
TEST(AttributeController, ColoursComeFromThePaletteColourSelectAndPlaneEnable) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, uint8_t>> writes;  // attribute register, value
    int colour;
    int entry;
  } cases[] = {
      {"the mode set's brown", {}, 6, 0x14},
      {"the mode set's bright blue", {}, 9, 0x39},
      {"grey", {}, 7, 0x07},
      {"a palette register", {{0x03, 0x2B}}, 3, 0x2B},
      {"only 6 bits of a palette register", {{0x03, 0xEB}}, 3, 0x2B},
      {"colour select bits 3-2 are bits 7-6", {{0x14, 0x0C}}, 3, 0xC3},
      {"colour select bits 1-0 replace bits 5-4 in that mode",
       {{0x10, 0x8C}, {0x14, 0x01}},
       9,
       0x19},
      {"colour select bits 1-0 count only in that mode", {{0x14, 0x01}}, 9, 0x39},
      {"plane enable masks the colour", {{0x12, 0x07}}, 9, 0x01},
  };
  for (const Case& c : cases) {
    static const Case* current;
    current = &c;
    int status = boot::Run([] {
      PortOut(0x3C8, 0);
      for (int e = 0; e < 256; ++e) {
        PortOut(0x3C9, static_cast<uint8_t>(e & 63));
        PortOut(0x3C9, static_cast<uint8_t>(e >> 6));
        PortOut(0x3C9, 0);
      }
      for (const auto& w : current->writes) SetAttribute(w.first, w.second);
      const uint8_t* shown = pc::ShownColours() + current->colour * 3;
      EXPECT_EQ(shown[0] | shown[1] << 6, current->entry) << current->what;
      return 0;
    });
    EXPECT_EQ(status, 0) << c.what;
  }
}

// While index bit 5 is 0 (the CPU loading the palette) the screen shows the overscan
// colour everywhere; the frames show it too.
TEST(AttributeController, ThePictureIsTheBorderColourWhileThePaletteIsLoaded) {
  static std::vector<uint8_t> seen;  // frame colour 15's red, per retrace
  seen.clear();
  int status = boot::Run([] {
    pc::AddFrameSink([](const pc::Frame& f) { seen.push_back(f.dac[15 * 3]); });
    SetAttribute(0x11, 0x04);  // overscan: red, 42
    PortIn(0x3DA);
    PortOut(0x3C0, 0x0F);  // palette register 15, display off
    for (int n = 0; n < 16; ++n) {
      EXPECT_EQ(pc::ShownColours()[n * 3], 42) << n;
      EXPECT_EQ(pc::ShownColours()[n * 3 + 1], 0) << n;
    }
    PortOut(0x3C0, 0x3F);
    DelayMs(30);  // two retraces with the display off
    EXPECT_EQ(seen.back(), 42);
    PortOut(0x3C0, 0x20);
    DelayMs(30);
    EXPECT_EQ(seen.back(), 63) << "colour 15 back, from DAC entry 3Fh";
    EXPECT_EQ(pc::ShownColours()[4 * 3], 42) << "colour 4: red";
    EXPECT_EQ(pc::ShownColours()[0], 0) << "colour 0: black, no longer the border";
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Mode control bit 3 (set by the mode set): attribute bit 7 blinks; clear, it is the
// background's intensity. The frame says which; INT 10h 1003h sets it too.
TEST(AttributeController, ModeControlBitThreeChoosesBlinkOrBrightBackgrounds) {
  static bool blink_enabled;
  int status = boot::Run([] {
    pc::AddFrameSink([](const pc::Frame& f) { blink_enabled = f.blink_enabled; });
    DelayMs(20);
    EXPECT_TRUE(blink_enabled);
    SetAttribute(0x10, 0x04);
    DelayMs(20);
    EXPECT_FALSE(blink_enabled);
    RmRegs r{};
    r.x.ax = 0x1003;
    r.h.bl = 1;
    RealModeInt(0x10, &r);
    EXPECT_EQ(Attribute(0x10), 0x0C);
    DelayMs(20);
    EXPECT_TRUE(blink_enabled);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The display combination (INT 10h AX=1A00h), which a program asks before it takes a VGA
// for granted: the call is known (AL 1Ah), the active display a colour VGA (BL 08h), no
// second one (BH 00h); CX and DX as they were.
TEST(VideoBios, DisplayCombinationIsAColourVga) {
  int status = boot::Run([] {
    RmRegs r{};
    r.x.ax = 0x1A00;
    r.x.bx = 0xFFFF;
    r.x.cx = 0x1234;
    r.x.dx = 0x5678;
    RealModeInt(0x10, &r);
    EXPECT_EQ(r.h.al, 0x1A);
    EXPECT_EQ(r.h.bl, 0x08);
    EXPECT_EQ(r.h.bh, 0x00);
    EXPECT_EQ(r.x.cx, 0x1234);
    EXPECT_EQ(r.x.dx, 0x5678);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
