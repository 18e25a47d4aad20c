// Screenshots of a whole run: the real program in virtual time writes a frame record,
// recdump draws frames of it as PNG. Five frames are kept as golden pictures (the title
// with the prompt shown and blinked off, a step of the sinking fade, the menu, a page);
// two runs give the same bytes; the upscaled shot is the raw one scaled by the rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/raster/png.h"
#include "host/raster/raster.h"
#include "host/record/record.h"
#include "png_file.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

namespace {

// Space on the title at 5 s, then the second entry (ABOUT) and back, and out.
constexpr char kKeys[] = "+5000 Space +4000 Down Enter +4000 Esc +3000 Esc";

struct Golden {
  int frame;
  const char* name;
} const kGoldens[] = {
    {250, "title-blink-off"},  // frames 240-255: the blink's off phase, the prompt hidden
    {260, "title"},            // "Press a key!" shown
    {380, "fade-sinking"},     // the title sinking as it darkens
    {550, "menu"},
    {850, "page-about"},
};

using testcmd::Quote;

std::string Work(const std::string& name) {
  return std::string(TEST_WORK_DIR) + "/" + name;
}

// Runs the program in the build directory (where its song is) and returns the record.
std::string Record(const std::string& name) {
  const std::string path = Work(name);
  const testcmd::Result r = testcmd::Run(
      "cd " + Quote(INTRO_BUILD_DIR) +
      " && env -u BLASTER INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_AUDIO=none INTRO_KEYS=" +
      Quote(kKeys) + " INTRO_RECORD=" + Quote(path) + " " + Quote(INTRO_BINARY) +
      " </dev/null >/dev/null 2>&1");
  EXPECT_EQ(r.status, 0) << "the run";
  return path;
}

testcmd::Result Recdump(const std::string& args) {
  return testcmd::Run(Quote(RECDUMP_BINARY) + " " + args + " 2>&1");
}

std::string Shot(const std::string& record, int frame, const std::string& name,
                 bool upscaled = false) {
  const std::string out = Work(name);
  const testcmd::Result r = Recdump(Quote(record) + " --png " + std::to_string(frame) + " " +
                                    Quote(out) + (upscaled ? " --upscaled" : ""));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  return out;
}

TEST(Screenshots, FramesOfARunMatchTheGoldenPictures) {
  const std::string record = Record("golden.rec");
  for (const Golden& g : kGoldens) {
    const std::string made = Shot(record, g.frame, std::string(g.name) + ".png");
    const testpng::Image got = testpng::Read(made);
    const testpng::Image want = testpng::Read(std::string(FIXTURE_DIR) + "/" + g.name + ".png");
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_TRUE(want.ok) << want.error;
    EXPECT_EQ(got.width, 720) << g.name;
    EXPECT_EQ(got.height, 400) << g.name;
    EXPECT_EQ(got.per_unit_x, 27u) << g.name;
    EXPECT_EQ(got.per_unit_y, 20u) << g.name;
    // Dot for dot: the bytes of the file may differ with the compressor's version.
    size_t differ = 0;
    for (size_t i = 0; i < got.rgb.size() && i < want.rgb.size(); ++i)
      differ += got.rgb[i] != want.rgb[i];
    EXPECT_TRUE(got.rgb.size() == want.rgb.size() && differ == 0)
        << g.name << " (frame " << g.frame << "): " << differ / 3 << " dots differ from "
        << FIXTURE_DIR << "/" << g.name << ".png; this run's picture is " << made;
  }
}

// At the end of the run the program's last mode set shows the cursor again, under the
// closing line: the video BIOS puts the mode's shape 6-7 on lines 13 and 14 of the
// 16-line cell, and the shot draws it there, in the cell's grey, and on no other line.
TEST(Screenshots, TheCursorAtTheEndIsOnLinesThirteenAndFourteen) {
  const std::string path = Record("cursor.rec");
  rec::Record record;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(path, &record, &error)) << error;
  const rec::Frame& last = *record.Last();
  ASSERT_TRUE(last.flags & rec::kCursorShown);
  ASSERT_EQ(last.cursor_x, 0);
  ASSERT_EQ(last.cursor_y, 1);
  // A frame after the end in the cursor's shown half of its blink.
  const uint32_t frame = (last.number / 16 + 1) * 16;
  const testpng::Image shot = testpng::Read(Shot(path, static_cast<int>(frame), "cursor.png"));
  ASSERT_TRUE(shot.ok) << shot.error;
  const uint8_t grey = raster::DacLevel(last.Dac(last.Attr(0, 1) & 15, 0));
  ASSERT_NE(grey, 0);
  for (int line = 0; line < raster::kCellHeight; ++line) {
    int lit = 0;
    for (int x = 0; x < raster::kCellWidth; ++x) {
      const size_t at = (static_cast<size_t>(raster::kCellHeight + line) * raster::kWidth + x) * 3;
      lit += shot.rgb[at] == grey;
    }
    const bool cursor = line == 13 || line == 14;
    EXPECT_EQ(lit, cursor ? raster::kCellWidth : 0) << "line " << line;
  }
}

TEST(Screenshots, TwoRunsGiveTheSameBytes) {
  const std::string first = Record("first.rec"), second = Record("second.rec");
  for (const Golden& g : kGoldens) {
    for (bool upscaled : {false, true}) {
      const std::string tag = std::string(g.name) + (upscaled ? "-up" : "");
      const std::string a = Shot(first, g.frame, tag + "-a.png", upscaled);
      const std::string b = Shot(second, g.frame, tag + "-b.png", upscaled);
      const std::vector<uint8_t> bytes = testfiles::ReadBytes(a);
      EXPECT_FALSE(bytes.empty()) << tag;
      EXPECT_TRUE(bytes == testfiles::ReadBytes(b)) << tag;
    }
  }
}

TEST(Screenshots, UpscaledIsTheRawPictureScaledTo4By3) {
  const std::string record = Record("upscaled.rec");
  const testpng::Image raw = testpng::Read(Shot(record, 550, "menu-raw.png"));
  const testpng::Image up = testpng::Read(Shot(record, 550, "menu-up.png", true));
  ASSERT_TRUE(raw.ok && up.ok);
  EXPECT_EQ(up.width, raster::kUpscaledWidth);
  EXPECT_EQ(up.height, raster::kUpscaledHeight);
  EXPECT_EQ(up.per_unit_x, 1u);
  EXPECT_EQ(up.per_unit_y, 1u);
  std::vector<uint8_t> want(size_t(up.width) * up.height * 3);
  raster::Scale(raw.rgb.data(), up.width, up.height, want.data());
  EXPECT_TRUE(up.rgb == want);
}

TEST(Screenshots, RecdumpRefusesBadPngRequests) {
  const std::string record = Record("refuse.rec");
  const std::string full = Work("full.png");
  std::remove(full.c_str());
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  // A wrong command line is status 2 and names what is wrong before the usage; a
  // request that cannot be met is status 1.
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {Quote(record) + " --png 100", 2, "recdump: --png needs a frame record and a picture"},
      {Quote(record) + " --png x " + Quote(Work("x.png")), 2,
       "recdump: --png takes a frame number"},
      {Quote(record) + " --png 100 " + Quote(Work("x.png")) + " --frame 3", 2,
       "exclude each other"},
      {Quote(record) + " --frame 100 --upscaled", 2, "recdump: --upscaled goes with --png only"},
      {Quote(record) + " --png 100 " + Quote(Work("x.png")) + " --attrs", 2,
       "recdump: --attrs does not go with --png"},
      {Quote(record) + " --png 0 " + Quote(Work("x.png")), 1, "starts at frame 1, after frame 0"},
      {Quote(record) + " --png 100 " + Quote(Work("no-dir/x.png")), 1, "cannot be created"},
      // A device is written in place and never removed, nor the link that names it.
      {Quote(record) + " --png 100 " + Quote(full), 1,
       "No space left on device); it is not a regular file: left in place"},
  };
  for (const Case& c : cases) {
    const testcmd::Result r = Recdump(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    EXPECT_EQ(r.out.find("usage: recdump") != std::string::npos, c.status == 2) << r.out;
  }
  struct stat st {};
  EXPECT_EQ(lstat(full.c_str(), &st), 0) << "the link to the device is still there";
  std::remove(full.c_str());
}

}  // namespace
