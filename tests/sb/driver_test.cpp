// The driver against the emulated card, 8237 and 8259: settings from BLASTER, the port
// conversation of installation, block starts, playback from the interrupt, the stop
// handshake, and the cases where the card is missing or misdescribed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/dsp.h"
#include "machine/pc.h"
#include "platform/platform.h"
#include "sb/sb.h"
#include "tests/sb/sb_run.h"
#include "tests/support/records.h"

namespace {

using testfiles::AccessesTo;
using testfiles::PortAccess;
using testfiles::ReadPortLog;
using testfiles::ReadWavData;

// Runs the sound driver inside an emulated machine and checks it from both sides: by its own
// variables, and by what the card, the DMA controller and the interrupt controller saw. A test
// sets the run's environment, passes a body to RunInMachine and keeps results in locals, which it
// checks after the run together with the port log or the WAV file. Bodies that play call InstallSb
// first, then StartPlayMod, and end with UninstallSb. Allocation is first fit, so the next free
// segment tells whether memory was kept or given back. The constant is one buffer's size, 22064
// bytes.
constexpr uint32_t kBufferBytes = 1379 * 16;

bool SameVector(const PmVector& a, const PmVector& b) {
  return a.offset == b.offset && a.selector == b.selector;
}

// The segment the next block of conventional memory would get.
uint16_t NextFreeSegment() {
  // Probes with the paragraph count of one buffer (1379), so a hole too small for a buffer is not
  // reported. The block is freed at once and only its segment number is used afterwards.
  DosBlock probe{1379, 0, 0};
  EXPECT_EQ(DosAlloc(&probe), 0);
  DosFree(&probe);
  return probe.rm_segment;
}

// Allocates (and keeps) a block so that the next allocation lands at `segment`.
void AllocateUpTo(uint16_t segment) {
  uint16_t first = NextFreeSegment();
  // The target must lie above the first free segment, or the unsigned difference below would wrap
  // to a huge size. A fatal check here leaves this helper only, not the body that called it.
  ASSERT_LT(first, segment);
  // The spacer fills the gap exactly and is deliberately not freed: were the first free segment
  // 0x1000 and the target 0x1234, it would take 0x234 paragraphs.
  DosBlock spacer{uint32_t(segment - first), 0, 0};
  ASSERT_EQ(DosAlloc(&spacer), 0);
  ASSERT_EQ(NextFreeSegment(), segment) << "first-fit allocation expected";
}

std::string ErrOf(boot::Machine* run, const std::function<void()>& body) {
  // Captures the whole run, so an expected empty string means that nothing at all was reported on
  // stderr.
  testing::internal::CaptureStderr();
  RunInMachine(run, body);
  return testing::internal::GetCapturedStderr();
}

TEST(AutoDetect, ReadsFieldsFromBlaster) {
  struct Case {
    const char* blaster;
    char result;
    unsigned port;
    int irq, ldma, hdma;
  };
  const Case cases[] = {
      {"A220 I5 D1 H5 P330 T6", 0, 0x220, 5, 1, 5},
      {"A220 I7 D1", 0, 0x220, 7, 1, 0},
      {"A220 I10 D1", 0, 0x220, 10, 1, 0},  // every digit of the line
      {"A220 I03 D1", 0, 0x220, 3, 1, 0},
      {"A220 I15 D1", 0, 0x220, 15, 1, 0},
      {"A220 I16 D1", 0, 0x220, 0xFF, 1, 0},  // past the last line: none
      {"A220 I999999999999 D1", 0, 0x220, 0xFF, 1, 0},
      {"A220 Ix D1", 0, 0x220, 0xFF, 1, 0},  // no number
      {"A228 I5 D1", 0, 0x220, 5, 1, 0},     // the third digit is not read
      {"A240 I5 D3", 0, 0x240, 5, 3, 0},
      {"D1 I5 A220", 0, 0x220, 5, 1, 0},                  // any order
      {"A220 I5 D1 H", 0, 0x220, 5, 1, 0},                // H without a digit: no H field
      {"a220 i5 d1", 1, 0, 0, 0, 0},                      // upper case only
      {"A220 I5 H5 P330 T6 E6200 D1", 1, 0, 0, 0, 0},     // D at position 25
      {"A220 I5 H5 P330 T6 E620 D1", 0, 0x220, 5, 1, 5},  // D at position 24
      {"A220 I5 D", 1, 0, 0, 0, 0},                       // D without a digit
      {"I5 D1 A2", 1, 0, 0, 0, 0},                        // A with one character after it
      {"I5 D1", 1, 0, 0, 0, 0},
      {"", 1, 0, 0, 0, 0},  // set but empty
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.blaster);
    boot::Machine run;
    run.env["BLASTER"] = k.blaster;
    RunInMachine(&run, [&] {
      ASSERT_STREQ(EnvLookup("BLASTER"), k.blaster);
      ASSERT_EQ(AutoDetect(), k.result);
      if (k.result != 0) return;
      EXPECT_EQ(SbDetectPort, k.port);
      EXPECT_EQ(SbDetectIrq, k.irq);
      EXPECT_EQ(SbDetectLdma, k.ldma);
      EXPECT_EQ(SbDetectHdma, k.hdma);
    });
    EXPECT_EQ(run.status, 0);
  }
}

// Every value of INTRO_CARD the card takes means the same to the driver, which reads it
// from the DOS environment's BLASTER: port, IRQ, DMA and high DMA. The values are
// variations of the ways to write a field (leading zeros, order, other fields before).
TEST(AutoDetect, ReadsTheCardsJumpersAsTheCardHasThem) {
  const char* kPorts[] = {"220", "0220", "22", "2200", "280", "210"};
  const char* kIrqs[] = {"5", "05", "007", "10"};
  const char* kDmas[] = {"1", "01", "3"};
  const char* kHighs[] = {"", " H5", " H05", " H15"};
  const char* kBefore[] = {"", "P330 T6 ", "P330 T6 E620 M220 ", "          "};
  int accepted = 0, tried = 0;
  for (const char* before : kBefore) {
    for (const char* port : kPorts) {
      for (const char* irq : kIrqs) {
        for (const char* dma : kDmas) {
          for (const char* high : kHighs) {
            for (int order = 0; order < 2; order++) {
              const std::string a = std::string("A") + port, i = std::string("I") + irq,
                                d = std::string("D") + dma;
              const std::string card =
                  std::string(before) +
                  (order == 0 ? a + " " + i + " " + d : d + " " + i + " " + a) + high;
              tried++;
              pc::CardJumpers jumpers;
              // The card's own parser decides which spellings count. Those it refuses are skipped,
              // and for the rest the driver must arrive at the same numbers.
              if (!pc::ParseCardJumpers(card, &jumpers)) continue;
              accepted++;
              SCOPED_TRACE(card);
              boot::Machine run;
              run.env["INTRO_CARD"] = card;
              RunInMachine(&run, [&] {
                // Starts from 0, so a high DMA number found for an earlier combination cannot pass
                // for this one's.
                SbDetectHdma = 0;
                ASSERT_EQ(AutoDetect(), 0);
                EXPECT_EQ(SbDetectPort, jumpers.port);
                EXPECT_EQ(SbDetectIrq, jumpers.irq);
                EXPECT_EQ(SbDetectLdma, jumpers.dma);
                EXPECT_EQ(SbDetectHdma, jumpers.hdma);
              });
              EXPECT_EQ(run.status, 0);
            }
          }
        }
      }
    }
  }
  // Of 4 * 6 * 4 * 3 * 4 * 2 = 2304 combinations enough must be accepted, or the loop would pass
  // without having compared anything.
  EXPECT_GT(accepted, 50) << "of " << tried;
}

TEST(InstallSb, PrintsOneLineAndTouchesNothingWithoutSettings) {
  struct Case {
    const char* blaster;
    char result;
    const char* line;
  };
  const Case cases[] = {
      {"A220 I5 D1 H5 P330 T6", 0, "Sound Blaster detected on Port=220 Irq=5 Ldma=1 Hdma=5"},
      {"A220 I7 D1", 0, "Sound Blaster detected on Port=220 Irq=7 Ldma=1 Hdma=0"},
      {"a220 i5 d1", 1, "Couldn\xEFt detect Sound Blaster"},
      {"", 1, "Couldn\xEFt detect Sound Blaster"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.blaster);
    boot::Machine run;
    run.env["BLASTER"] = k.blaster;
    std::string screen;
    uint16_t free_before = 0, free_after = 0;
    std::string err = ErrOf(&run, [&] {
      free_before = NextFreeSegment();
      EXPECT_EQ(InstallSb(22050), k.result);
      free_after = NextFreeSegment();
      screen = boot::ScreenText();
    });
    // Without a card, the reason on standard error too, once: the line that tells why
    // there is no music where the screen's line is soon wiped.
    EXPECT_EQ(err, k.result == 0 ? ""
                                 : "Couldn't detect Sound Blaster (BLASTER names no card): no "
                                   "music\n");
    EXPECT_NE(screen.find(std::string(k.line) + "\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Sound Blaster", screen.find("Sound Blaster") + 1), std::string::npos)
        << "one line only:\n"
        << screen;
    if (k.result == 1) {
      EXPECT_TRUE(ReadPortLog(run.port_log_path).empty()) << "no port touched";
      EXPECT_EQ(free_after, free_before) << "no memory taken";
    }
  }
}

// The PC's own lines (timer, keyboard, floppy, clock, coprocessor, hard disk), numbers that
// are no line and channels the driver does not serve: one line on standard error, and
// nothing touched: no port, no memory, no vector.
TEST(InstallSb, RefusesLinesAndChannelsItDoesNotServe) {
  struct Case {
    const char* blaster;
    const char* says;
  };
  const Case cases[] = {
      {"A220 I0 D1", "IRQ 0 is the PC's own"},
      {"A220 I1 D1", "IRQ 1 is the PC's own"},
      {"A220 I6 D1", "IRQ 6 is the PC's own"},
      {"A220 I8 D1", "IRQ 8 is the PC's own"},
      {"A220 I13 D1", "IRQ 13 is the PC's own"},
      {"A220 I14 D1", "IRQ 14 is the PC's own"},
      {"A220 I16 D1", "not a line of the PC"},
      {"A220 Ix D1", "not a line of the PC"},
      {"A220 I5 D2", "DMA channel 2 is not supported"},
      {"A220 I5 D5", "DMA channel 5 is not supported"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.blaster);
    boot::Machine run;
    run.env["BLASTER"] = k.blaster;
    uint16_t free_before = 0, free_after = 0;
    bool vectors_kept = true;
    std::string err = ErrOf(&run, [&] {
      PmVector before[256];
      for (int v = 0; v < 256; v++) GetPmVector(v, &before[v]);
      free_before = NextFreeSegment();
      EXPECT_EQ(InstallSb(22050), 1);
      free_after = NextFreeSegment();
      for (int v = 0; v < 256; v++) {
        PmVector now{};
        GetPmVector(v, &now);
        vectors_kept &= SameVector(now, before[v]);
      }
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(err.find(k.says), std::string::npos) << err;
    EXPECT_NE(err.find(": no music\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(ReadPortLog(run.port_log_path).empty()) << "no port touched";
    EXPECT_EQ(free_after, free_before);
    EXPECT_TRUE(vectors_kept);
  }
}

TEST(DspLayer, SetFreqAndWriteSb) {
  struct Case {
    unsigned freq;
    uint8_t time_constant;
    int32_t mod_speed;
  };
  // The time constant is 256 - 1000000 / freq in whole numbers: 1000000 / 22050 is 45, giving 211.
  // The block lengths fit freq / 50, rounded down, times 6: 11025 / 50 is 220, giving 1320.
  const Case cases[] = {{22050, 211, 2646}, {11025, 166, 1320}, {8000, 131, 960}};
  boot::Machine run;
  RunInMachine(&run, [&] {
    InitSb(0x220, 1, 5, 7);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.freq);
      SetFreq(k.freq);
      EXPECT_EQ(Freq, k.freq);
      EXPECT_EQ(ModSpeed, k.mod_speed);
      EXPECT_EQ(pc::TheDsp()->TimeConstant(), k.time_constant);
    }
    TurnOffSpeakers();
    EXPECT_FALSE(pc::TheDsp()->SpeakerOn());
    // Only the low byte can go out to the port: 0x1D1 arrives as 0xD1, which turns the speaker on.
    WriteSb(0x1D1);
    EXPECT_TRUE(pc::TheDsp()->SpeakerOn());
  });
  EXPECT_EQ(run.status, 0);
  // Every byte waited for the busy bit: a read of the command port right before each write.
  std::vector<PortAccess> dsp = AccessesTo(ReadPortLog(run.port_log_path), 0x22C, 0x22C);
  std::vector<unsigned> written;
  for (size_t i = 0; i < dsp.size(); i++) {
    if (!dsp[i].out) continue;
    // A write as the very first access would have no read before it, and the next line would index
    // before the start.
    ASSERT_GT(i, 0u);
    EXPECT_FALSE(dsp[i - 1].out);
    written.push_back(dsp[i].value);
  }
  // InitSb accounts for the first 0xD3 and 0xD1, the three SetFreq calls for the pairs starting
  // with 0x40, and the two speaker commands above for the last two bytes.
  std::vector<unsigned> want = {0xD3, 0xD1, 0x40, 211, 0x40, 166, 0x40, 131, 0xD3, 0xD1};
  EXPECT_EQ(written, want);
}

// One channel and the bytes expected on its ports. The control bytes follow from the channel
// number: 4 + n masks it, 0x48 + n is the mode for single transfers from memory to the card, and n
// alone unmasks it.
struct BlockStartCase {
  const char* card;
  int channel;
  uint8_t mask, mode, unmask, address_port, count_port, page_port;
};

TEST(PlayDmaBuff, ProgramsTheChannelForTheBuffer) {
  const BlockStartCase cases[] = {
      {"A220 I7 D1", 1, 0x05, 0x49, 0x01, 0x02, 0x03, 0x83},
      {"A220 I7 D3", 3, 0x07, 0x4B, 0x03, 0x06, 0x07, 0x82},
      {"A220 I7 D0", 0, 0x04, 0x48, 0x00, 0x00, 0x01, 0x87},
  };
  for (const BlockStartCase& k : cases) {
    SCOPED_TRACE(k.card);
    boot::Machine run;
    run.env["INTRO_CARD"] = k.card;
    long long started_us = 0;
    pc::Dma8237::Channel state;
    RunInMachine(&run, [&] {
      // Must come before InstallSb, whose first buffer then lands at physical 0x12340. Its address
      // bytes 0x40 and 0x23 and its page 0x01 all differ, so a swapped write would show.
      AllocateUpTo(0x1234);
      ASSERT_EQ(InstallSb(22050), 0);
      ASSERT_EQ(Mix1Addr, 0x1234);
      // The port log counts microseconds and the clock nanoseconds. This moment separates the
      // block start from the accesses made during installation.
      started_us = pc::Now() / 1000;
      PlayDmaBuff1(0x0A56);
      // Copied right after the start, before the block has run and its interrupt can lead to
      // further programming of the channel.
      state = pc::TheDma().State(k.channel);
      DelayMs(200);
    });
    EXPECT_EQ(run.status, 0);
    std::vector<PortAccess> log;
    for (const PortAccess& a : ReadPortLog(run.port_log_path)) {
      // Keeps every write, but of the reads only those of the DSP command port, where the driver
      // polls the busy bit before each byte.
      if (a.us >= started_us && (a.out || a.port == 0x22C)) log.push_back(a);
    }
    struct Want {
      bool out;
      unsigned port, value;
    };
    // The order matters as much as the values: the channel is masked while it changes, the
    // flip-flop is cleared before the first address byte, and the DSP gets command 0x14 only once
    // the channel is unmasked. The length 0x0A56 goes out low byte first to both chips.
    const Want want[] = {
        {true, 0x0A, k.mask},         {true, 0x0C, 0x00},
        {true, 0x0B, k.mode},         {true, k.address_port, 0x40},
        {true, k.address_port, 0x23}, {true, k.page_port, 0x01},
        {true, k.count_port, 0x56},   {true, k.count_port, 0x0A},
        {true, 0x0A, k.unmask},       {false, 0x22C, 0},
        {true, 0x22C, 0x14},          {false, 0x22C, 0},
        {true, 0x22C, 0x56},          {false, 0x22C, 0},
        {true, 0x22C, 0x0A},
    };
    // At least this many, since the end of the block falls within the 200 ms and may add accesses
    // of its own.
    ASSERT_GE(log.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log[i].out, want[i].out);
      EXPECT_EQ(log[i].port, want[i].port);
      // For a read only the port and its place in the order count; the value depends on how busy
      // the DSP was.
      if (want[i].out) {
        EXPECT_EQ(log[i].value, want[i].value);
      }
    }
    // The channel as the card sees it: the buffer's physical address, count Length.
    EXPECT_EQ(state.page, 0x01);
    EXPECT_EQ(state.base_address, 0x2340);
    EXPECT_EQ(state.base_count, 0x0A56);
  }
}

// A whole playback: installation, the first short block, the chain of blocks from the
// interrupt in alternating buffers, the stop with its one last interrupt, the removal.
// The lines of the second 8259 take their vector at 70h + line - 8, their mask at A1h and
// an end of interrupt on both controllers; a card on the bus's line 2 is line 9.
struct PlaybackCase {
  const char* setting;  // card and BLASTER alike
  int irq;              // the line the interrupt comes on
  int channel;
  uint8_t page_port, address_port;
};

TEST(Playback, WholeRunAsTheCardSeesIt) {
  const PlaybackCase cases[] = {{"A220 I5 D1 H5", 5, 1, 0x83, 0x02},
                                {"A220 I7 D3", 7, 3, 0x82, 0x06},
                                {"A220 I10 D1 H5 T6", 10, 1, 0x83, 0x02},
                                {"A220 I2 D1", 9, 1, 0x83, 0x02},
                                {"A220 I15 D1", 15, 1, 0x83, 0x02}};
  for (const PlaybackCase& k : cases) {
    SCOPED_TRACE(k.setting);
    boot::Machine run;
    run.env["INTRO_CARD"] = k.setting;
    run.env["BLASTER"] = k.setting;
    const bool second = k.irq >= 8;
    const int vector = second ? 0x70 + k.irq - 8 : 8 + k.irq;
    PmVector before{}, installed{}, after{}, other_before{}, other_after{};
    uint8_t mask_before[2] = {}, mask_installed[2] = {};
    long long stop_us = 0, done_us = 0;
    int8_t status_after = -1;
    std::string err = ErrOf(&run, [&] {
      GetPmVector(vector, &before);
      GetPmVector(second ? 8 + k.irq - 8 : 0x70 + k.irq, &other_before);
      // The cascade masked, as a BIOS with nothing on the second controller may leave it.
      if (second) PortOut(0x21, PortIn(0x21) | 1 << 2);
      mask_before[0] = PortIn(0x21);
      mask_before[1] = PortIn(0xA1);
      ASSERT_EQ(InstallSb(22050), 0);
      GetPmVector(vector, &installed);
      mask_installed[0] = PortIn(0x21);
      mask_installed[1] = PortIn(0xA1);
      StartPlayMod();
      DelayMs(1000);
      stop_us = pc::Now() / 1000;
      UninstallSb();
      done_us = pc::Now() / 1000;
      status_after = ModStatus.Active;
      GetPmVector(vector, &after);
      GetPmVector(second ? 8 + k.irq - 8 : 0x70 + k.irq, &other_after);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(err, "");

    // The vector and the 8259 masks: the line unmasked on its own controller (and the
    // cascade on the first).
    EXPECT_FALSE(SameVector(installed, before));
    EXPECT_TRUE(SameVector(after, before));
    EXPECT_TRUE(SameVector(other_after, other_before)) << "the vector of the same line number "
                                                          "on the other controller";
    const uint8_t bit = uint8_t(1 << (k.irq & 7));
    if (second) {
      EXPECT_EQ(mask_installed[1], mask_before[1] & ~bit);
      EXPECT_EQ(mask_installed[0], mask_before[0] & ~(1 << 2));
    } else {
      EXPECT_EQ(mask_installed[0], mask_before[0] & ~bit);
      EXPECT_EQ(mask_installed[1], mask_before[1]);
    }

    // The stop: the block playing ends, its interrupt answers 2, nothing more starts.
    EXPECT_EQ(status_after, 2);
    EXPECT_LE(done_us - stop_us, 2647 * 45 + 1000);

    std::vector<PortAccess> log = ReadPortLog(run.port_log_path);
    int eois_after_stop[2] = {0, 0}, eois[2] = {0, 0};
    for (const PortAccess& a : log) {
      for (int c = 0; c < 2; c++) {
        if (a.out && a.port == (c == 0 ? 0x20 : 0xA0) && a.value == 0x20) {
          eois[c]++;
          if (a.us >= stop_us) eois_after_stop[c]++;
        }
      }
      if (a.us >= stop_us) {
        EXPECT_FALSE(a.out && a.port == 0x22C && a.value == 0x14);
      }
    }
    EXPECT_EQ(eois_after_stop[0], 1);
    EXPECT_EQ(eois_after_stop[1], second ? 1 : 0);
    EXPECT_EQ(eois[1], second ? eois[0] : 0) << "each interrupt ends on both controllers";

    // The DSP's conversation: what it was sent, and the acknowledging reads.
    std::vector<unsigned> heard;
    for (const PortAccess& a : AccessesTo(log, 0x220, 0x22F)) {
      if (a.out) heard.push_back(a.port << 8 | a.value);
      if (!a.out && a.port == 0x22E) heard.push_back(0xE00);  // read of data-available
    }
    std::vector<unsigned> want = {0x22601, 0x22600, 0xE00,   0x22CD3,
                                  0x22CD1, 0x22CD1, 0x22C40, 0x22CD3 /* 211 */};
    want.insert(want.end(), {0x22C14, 0x22C02, 0x22C00});  // the first block: 3 bytes
    size_t blocks = 0;
    for (size_t i = want.size();
         i + 4 <= heard.size() && heard[i] == 0xE00 && heard[i + 1] == 0x22C14; i += 4) {
      blocks++;
    }
    ASSERT_GT(blocks, 5u);  // a second of music at 2647 samples a block
    for (size_t b = 0; b < blocks; b++) want.insert(want.end(), {0xE00, 0x22C14, 0x22C56, 0x22C0A});
    want.insert(want.end(), {0xE00, 0x22CD3});  // the last interrupt, then speaker off
    EXPECT_EQ(heard, want);

    // Which buffer each block start names: buffer 1 twice (the first 3 bytes, then the
    // whole first block), then 2, 1, 2, ...
    std::vector<unsigned> starts;
    for (size_t i = 0; i + 1 < log.size(); i++) {
      if (log[i].out && log[i].port == k.address_port && log[i + 1].port == k.address_port) {
        unsigned low16 = log[i].value | log[i + 1].value << 8;
        EXPECT_EQ(log[i + 2].port, k.page_port);
        starts.push_back(log[i + 2].value << 16 | low16);
        i++;
      }
    }
    ASSERT_EQ(starts.size(), blocks + 1);
    unsigned buffer1 = unsigned(Mix1Addr) * 16, buffer2 = unsigned(Mix2Addr) * 16;
    for (size_t i = 0; i < starts.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(starts[i], (i == 0 || i % 2 == 1) ? buffer1 : buffer2);
    }
  }
}

TEST(Playback, TheMixedBufferIsNeverTheOnePlaying) {
  boot::Machine run;
  int seen[2] = {0, 0};
  RunInMachine(&run, [&] {
    ASSERT_EQ(InstallSb(22050), 0);
    uint32_t buffer[2] = {uint32_t(Mix1Addr) * 16, uint32_t(Mix2Addr) * 16};
    StartPlayMod();
    for (int probe = 0; probe < 1500; probe++) {
      DelayMs(1);
      const pc::Dma8237::Channel& ch = pc::TheDma().State(1);
      // The controller's current address, page in front, moves with each byte played and so tells
      // which buffer is sounding.
      uint32_t playing = uint32_t(ch.page) << 16 | ch.address;
      for (int b = 0; b < 2; b++) {
        // The end is included because the address stands one past the last byte once a block is
        // done.
        if (playing >= buffer[b] && playing <= buffer[b] + kBufferBytes) {
          seen[b]++;
          ASSERT_NE(BuffToMix, b) << "probe " << probe;
        }
      }
    }
    UninstallSb();
  });
  EXPECT_EQ(run.status, 0);
  // Both buffers must have been caught playing many times, or the check inside the loop would have
  // proved nothing. 1500 ms hold about 12 blocks of 119 ms.
  EXPECT_GT(seen[0], 100);
  EXPECT_GT(seen[1], 100);
}

TEST(Playback, BlockLengthZeroKeepsTheChainGoing) {
  boot::Machine run;
  int8_t status_after = -1;
  std::string err = ErrOf(&run, [&] {
    ASSERT_EQ(InstallSb(22050), 0);
    // Set after InstallSb, which puts its own block length there. A length of 0 still means one
    // byte, so each block still ends in an interrupt.
    ModSpeed = 0;
    StartPlayMod();
    DelayMs(50);
    UninstallSb();
    status_after = ModStatus.Active;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(status_after, 2);
  std::vector<PortAccess> dsp = AccessesTo(ReadPortLog(run.port_log_path), 0x22C, 0x22C);
  int one_byte_blocks = 0;
  std::vector<unsigned> out;
  for (const PortAccess& a : dsp) {
    if (a.out) out.push_back(a.value);
  }
  for (size_t i = 0; i + 2 < out.size(); i++) {
    // The opening block has length 2 and does not match, so only blocks started from the interrupt
    // are counted.
    if (out[i] == 0x14 && out[i + 1] == 0 && out[i + 2] == 0) one_byte_blocks++;
  }
  // One byte is 45 us, a block start some 16 port accesses of 1 us: hundreds in 50 ms.
  EXPECT_GT(one_byte_blocks, 300);
}

TEST(Playback, SilenceAroundTheMixedBlocks) {
  boot::Machine run;
  run.wav = true;
  bool silent_at_start = true;
  RunInMachine(&run, [&] {
    ASSERT_EQ(InstallSb(22050), 0);
    for (int seg : {Mix1Addr, Mix2Addr}) {
      const uint8_t* p = pc::Memory() + uint32_t(seg) * 16;
      // 126 is the mixer's silent sample, and InstallSb must have filled both buffers with it to
      // the end.
      for (uint32_t i = 0; i < kBufferBytes; i++) silent_at_start &= p[i] == 126;
    }
    // What an earlier, longer block would have left behind the next one.
    std::vector<uint8_t> junk(kBufferBytes, 0x00);
    DosMemPut(junk.data(), kBufferBytes, uint32_t(Mix1Addr) * 16);
    DosMemPut(junk.data(), kBufferBytes, uint32_t(Mix2Addr) * 16);
    StartPlayMod();  // no song: every block is the mixer's silence
    DelayMs(600);
    UninstallSb();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(silent_at_start);
  if (run.wav_missing) GTEST_SKIP() << "this build's audio front-end writes no WAV file";
  std::vector<uint8_t> played = ReadWavData(run.wav_path);
  ASSERT_GT(played.size(), 3u + 4 * 2647);
  // The stop lets the current block finish, so no partial block may appear in the recording.
  EXPECT_EQ((played.size() - 3) % 2647, 0u) << "the first 3 bytes, then whole blocks";
  size_t loud = 0;
  for (uint8_t b : played) loud += b != 126;
  EXPECT_EQ(loud, 0u);
}

TEST(InstallSb, KeepsBuffersInsideOneDmaPage) {
  boot::Machine run;
  // Only 0x1000 bytes are left in the page at 0x1F000. The DMA address would wrap to the start of
  // the same page, so a buffer placed there could not play through.
  uint16_t rejected = 0x1F00;  // 0x1F000 + 22001 bytes would cross into page 2
  uint16_t free_after = 0;
  RunInMachine(&run, [&] {
    AllocateUpTo(rejected);
    ASSERT_EQ(InstallSb(22050), 0);
    // Taken while the driver still holds its buffers, so getting the rejected segment back means
    // that this block alone was released.
    free_after = NextFreeSegment();
  });
  EXPECT_EQ(run.status, 0);
  for (int seg : {Mix1Addr, Mix2Addr}) {
    SCOPED_TRACE(seg);
    EXPECT_NE(seg, rejected);
    // The offset within the 64 KB page plus the largest block must not pass the page's end;
    // reaching it exactly is allowed.
    EXPECT_LE((uint32_t(seg) * 16 & 0xFFFF) + kMaxBlock + 1, 0x10000u);
  }
  EXPECT_EQ(free_after, rejected) << "the block that was passed over is free again";
}

TEST(BoundedWaits, NoCardAtThePort) {
  boot::Machine run;
  run.env["BLASTER"] = "A240 I7 D1";  // the card sits at 220
  PmVector before{}, after{};
  uint8_t mask_before = 0, mask_after = 0;
  uint16_t free_before = 0, free_after = 0;
  pc::Nanos took = 0;
  bool went_on = false;
  std::string err = ErrOf(&run, [&] {
    // Vector 15 belongs to IRQ 7, the line named in BLASTER.
    GetPmVector(15, &before);
    mask_before = PortIn(0x21);
    free_before = NextFreeSegment();
    pc::Nanos t0 = pc::Now();
    EXPECT_EQ(InstallSb(22050), 1);
    took = pc::Now() - t0;
    GetPmVector(15, &after);
    mask_after = PortIn(0x21);
    free_after = NextFreeSegment();
    // Lets the machine run on after the refusal, to show that it still works with the driver not
    // installed.
    DelayMs(10);
    went_on = true;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(went_on);
  EXPECT_NE(err.find("No Sound Blaster answers at port 240"), std::string::npos) << err;
  EXPECT_LT(took, 100'000'000) << "gave up within 0.1 s";
  EXPECT_TRUE(SameVector(after, before));
  EXPECT_EQ(mask_after, mask_before);
  EXPECT_EQ(free_after, free_before);
  // Stricter than comparing the mask before and after: the log shows that it was not even changed
  // for a while.
  for (const PortAccess& a : ReadPortLog(run.port_log_path)) EXPECT_FALSE(a.out && a.port == 0x21);
}

TEST(BoundedWaits, InterruptNeverComes) {
  boot::Machine run;
  run.env["BLASTER"] = "A220 I5 D1";  // the card is set to IRQ 7
  PmVector before{}, after{};
  uint8_t mask_before = 0, mask_after = 0;
  uint16_t free_before = 0, free_after = 0;
  pc::Nanos took = 0;
  bool card_playing = true;
  std::string err = ErrOf(&run, [&] {
    GetPmVector(13, &before);
    mask_before = PortIn(0x21);
    free_before = NextFreeSegment();
    // Installation succeeds, since the card does answer at its port; the wrong interrupt line only
    // shows when no block end arrives.
    ASSERT_EQ(InstallSb(22050), 0);
    StartPlayMod();
    DelayMs(100);
    pc::Nanos t0 = pc::Now();
    UninstallSb();
    took = pc::Now() - t0;
    GetPmVector(13, &after);
    mask_after = PortIn(0x21);
    free_after = NextFreeSegment();
    // The card has to be silent by now, because its buffers have been given back and another
    // program part could be using that memory.
    card_playing = pc::TheDsp()->Playing();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(err.find("never came"), std::string::npos) << err;
  EXPECT_GE(took, 2'000'000'000);
  EXPECT_LT(took, 3'000'000'000);
  EXPECT_TRUE(SameVector(after, before));
  EXPECT_EQ(mask_after, mask_before) << "line 5 masked again";
  EXPECT_EQ(free_after, free_before) << "buffers freed";
  EXPECT_FALSE(card_playing);
}

}  // namespace
