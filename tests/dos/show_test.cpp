// The bench itself, on a DOS program small enough to know every dot it shows: SHOW.COM
// (fixtures/show.asm) puts screens of text and DAC entries on DOSBox's VGA, one per key.
// DOSBox's font is read off the first (all 256 codes); every later screenshot must equal
// the raster's picture of the same screen drawn with that font, at the screenshot's
// precision, dot for dot: random cells and colours, the line-graphics column, blinking
// cells in either phase. The DOS prompt after the program is read back as text.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "tests/dos/harness.h"
#include "tests/dos/screens.h"
#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

struct Bench {
  std::string skip;  // why the test cannot run here
  std::string folder;
};

// A folder holding SHOW.COM and the screens it is to show.
Bench Prepare(const std::vector<screens::Screen>& shown) {
  Bench b;
  if (!dosbox::Available(&b.skip)) {
    b.skip = "not installed: " + b.skip;
    return b;
  }
  if (!fs::exists(SHOW_COM)) {
    b.skip = "SHOW.COM was not built (no nasm)";
    return b;
  }
  b.folder = std::string(TEST_WORK_DIR) + "/show";
  fs::remove_all(b.folder);
  fs::create_directories(b.folder);
  fs::copy_file(SHOW_COM, b.folder + "/SHOW.COM");
  std::ofstream out(b.folder + "/SCREENS.BIN", std::ios::binary);
  for (const screens::Screen& s : shown) {
    out.write(reinterpret_cast<const char*>(s.dac), 48);
    out.write(reinterpret_cast<const char*>(s.text), 4000);
  }
  return b;
}

screens::Screen Random(uint32_t seed, bool blink) {
  std::mt19937 random(seed);
  screens::Screen s;
  for (uint8_t& v : s.dac) v = random() % 64;
  for (int i = 0; i < 4000; i += 2) {
    s.text[i] = static_cast<uint8_t>(random());
    s.text[i + 1] = static_cast<uint8_t>(random() % (blink ? 256 : 128));
  }
  return s;
}

// Screenshots until one equals `want` drawn in either blink phase (`blinks`) or `seconds`
// pass; the last screenshot.
screens::Dots ShotUntil(dosbox::Session& box, const std::vector<screens::Dots>& want,
                        double seconds, std::string* error) {
  screens::Dots got;
  testcmd::WaitFor(
      [&] {
        const std::string path = box.Shot();
        if (path.empty()) return !box.Running();
        got = screens::ReadShot(path, error);
        for (const screens::Dots& w : want)
          if (got == w) return true;
        return false;
      },
      seconds);
  return got;
}

TEST(DosBoxBench, ScreensOfAKnownProgramEqualTheRasterDotForDot) {
  std::vector<screens::Screen> shown = {screens::GlyphScreen(), Random(3, true), Random(1, false),
                                        Random(2, false)};
  const Bench bench = Prepare(shown);
  if (!bench.skip.empty()) GTEST_SKIP() << bench.skip;

  dosbox::Session box;
  dosbox::Options options;
  options.dir = bench.folder;
  options.commands = {"SHOW.COM"};
  ASSERT_TRUE(box.Start(options)) << box.Error();

  // The glyph screen gives DOSBox's font.
  std::string error;
  raster::Font font{};
  const bool glyphs = testcmd::WaitFor(
      [&] { return screens::ShowsGlyphScreen(screens::ReadShot(box.Shot(), &error), &font); }, 30);
  ASSERT_TRUE(glyphs) << "the glyph screen did not show " << error;
  const int differ = screens::DifferentGlyphs(font, raster::DefaultFont());
  std::cout << "DOSBox's font and the built-in font draw " << differ << " of 256 glyphs apart:";
  for (int code = 0; code < 256; ++code) {
    if (std::memcmp(font.rows[code], raster::DefaultFont().rows[code], 16) != 0)
      std::cout << " " << std::hex << code << std::dec;
  }
  std::cout << "\n";
  EXPECT_LT(differ, 256) << "the two fonts share no glyph: the font was misread";

  for (size_t i = 1; i < shown.size(); ++i) {
    ASSERT_TRUE(box.Key("space"));
    std::vector<screens::Dots> want = {screens::Draw(shown[i], font, true)};
    if (screens::Blinks(shown[i])) want.push_back(screens::Draw(shown[i], font, false));
    const screens::Dots got = ShotUntil(box, want, 20, &error);
    ASSERT_FALSE(got.empty()) << error;
    EXPECT_TRUE(got == want[0] || (want.size() > 1 && got == want[1]))
        << "screen " << i << " differs in cells " << screens::DifferingCells(got, want[0]);
  }

  // After the last screen the program ends at the DOS prompt.
  ASSERT_TRUE(box.Key("space"));
  std::string text;
  EXPECT_TRUE(testcmd::WaitFor(
      [&] {
        text = screens::ReadText(screens::ReadShot(box.Shot(), &error), font);
        return text.find("C:\\>") != std::string::npos;
      },
      20))
      << text;
}

}  // namespace
