// What a mode set leaves in the VGA, on the emulated PC and in DOSBox: MODE3.COM
// (fixtures/mode3.asm) sets text mode 3 through the video BIOS and reads back the
// attribute controller's 21 registers and the 256 DAC entries through the ports; the same
// steps run as the emulated PC's program. Both must hold the same values, so that the
// colours a program gets after the mode set (colour 6 from entry 14h, 8-15 from 38h-3Fh)
// are the ones a VGA BIOS gives.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>

#include "platform/platform.h"
#include "tests/dos/harness.h"
#include "tests/support/boot.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kAttributes = 21, kDac = 768;
using State = std::array<uint8_t, kAttributes + kDac>;

// The same reads as MODE3.COM's, through the platform.
State ReadAfterModeSet() {
  State s{};
  RmRegs regs{};
  regs.x.ax = 0x0003;
  RealModeInt(0x10, &regs);
  for (uint8_t i = 0; i < kAttributes; ++i) {
    PortIn(0x3DA);
    PortOut(0x3C0, i | 0x20);
    s[i] = PortIn(0x3C1);
  }
  PortIn(0x3DA);
  PortOut(0x3C7, 0);
  for (size_t i = 0; i < kDac; ++i) s[kAttributes + i] = PortIn(0x3C9);
  return s;
}

std::string Differences(const State& emulated, const std::vector<uint8_t>& dosbox) {
  std::ostringstream out;
  int shown = 0;
  for (size_t i = 0; i < emulated.size() && shown < 16; ++i) {
    if (emulated[i] == dosbox[i]) continue;
    ++shown;
    if (i < kAttributes)
      out << "attribute register " << i;
    else
      out << "DAC entry " << (i - kAttributes) / 3 << " component " << (i - kAttributes) % 3;
    out << ": emulated " << int(emulated[i]) << ", DOSBox " << int(dosbox[i]) << "\n";
  }
  return out.str();
}

TEST(ModeSet, LeavesTheVgaAsDosBoxsVideoBiosDoes) {
  std::string missing;
  if (!dosbox::Available(&missing)) GTEST_SKIP() << "not installed: " << missing;
  if (!fs::exists(MODE3_COM)) GTEST_SKIP() << "MODE3.COM was not built (no nasm)";

  State emulated{};
  ASSERT_EQ(boot::Run([&] {
              emulated = ReadAfterModeSet();
              return 0;
            }),
            0);

  const std::string dir = std::string(TEST_WORK_DIR) + "/mode3";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(MODE3_COM, dir + "/MODE3.COM");
  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"MODE3.COM"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  std::vector<uint8_t> dosbox;
  ASSERT_TRUE(testcmd::WaitFor(
      [&] {
        dosbox = testfiles::ReadBytes(dir + "/MODE3.BIN");
        return dosbox.size() == emulated.size();
      },
      30))
      << "MODE3.BIN holds " << dosbox.size() << " bytes";
  box.Stop();
  EXPECT_TRUE(std::equal(emulated.begin(), emulated.end(), dosbox.begin()))
      << Differences(emulated, dosbox);
}

}  // namespace
