// Pictures and sound in step: a song of one sharp click at a known row, played through
// the real driver by a small program that marks the screen as soon as that row's block
// starts. In the video the click sounds at the sample of the block's emulated start, and
// the first frame that shows the mark is the retrace right after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "host/run.h"
#include "platform/platform.h"
#include "sb/sb.h"
#include "tests/host/video/decode.h"
#include "tests/host/video/run_check.h"
#include "tools/xmwrite/xmwrite.h"
#include "xm/xm.h"

namespace {

constexpr int kClickRow = 8;

std::string Out(const std::string& name) {
  return std::string(VIDEO_TEST_DIR) + "/sync-" + name;
}

// One channel, one instrument: a pulse of full-level points, struck at row kClickRow of a
// pattern that is silent otherwise.
xmw::Song ClickSong() {
  xmw::Song song;
  song.name = "click";
  song.channels = 1;
  song.orders = {0};
  xmw::Pattern pattern;
  pattern.rows = 64;
  pattern.cells.resize(64);
  pattern.cells[kClickRow] = xmw::Cell{49, 1, 0, 0, 0};  // C-4, instrument 1
  song.patterns.push_back(pattern);
  xmw::Instrument click;
  click.name = "click";
  xmw::Sample pulse;
  pulse.data.assign(24, 127);
  click.samples.push_back(pulse);
  song.instruments.push_back(click);
  return song;
}

// The program: music from the card and, once row kClickRow's block plays, a mark in the
// screen's top left cell (the cursor hidden, as the record holds none). Row r's block
// starts at the interrupt whose mix of row r + 1 leaves CurrRow at r + 2.
int ClickProgram() {
  RmRegs regs{};
  regs.h.ah = 0x01;
  regs.x.cx = 0x2000;
  RealModeInt(0x10, &regs);
  EnableDirectAccess();
  unsigned char* screen = ConventionalBase() + 0xB8000;
  if ((InstallSb(22050) & 0xFF) == 1) return 1;
  LoadXm("sync-click.xm");
  StartPlayMod();
  volatile int32_t& row = ModStatus.CurrRow;
  while (row < kClickRow + 2) Idle();
  screen[0] = 'X';
  screen[1] = 0x4F;
  DelayMs(300);
  UninstallSb();
  return 0;
}

TEST(VideoSync, ClickAndMarkAgreeWithTheBlocksEmulatedStart) {
  ASSERT_TRUE(xmw::WriteFile(ClickSong(), Out("click.xm")));
  const std::string video = Out("run.mkv"), record_path = Out("run.rec"), wav = Out("run.wav"),
                    portlog = Out("run.portlog");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(VIDEO_TEST_DIR), 0);
  setenv("INTRO_CLOCK", "virtual", 1);
  setenv("INTRO_DISPLAY", "none", 1);
  setenv("INTRO_VIDEO", video.c_str(), 1);
  setenv("INTRO_RECORD", record_path.c_str(), 1);
  setenv("INTRO_AUDIO", ("wav:" + wav).c_str(), 1);
  setenv("INTRO_PORTLOG", portlog.c_str(), 1);
  unsetenv("INTRO_KEYS");
  unsetenv("BLASTER");
  const int status = host::Run(ClickProgram);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(status, 0);

  rec::Record record;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(record_path, &record, &error)) << error;
  const uint64_t first = record.frames.front().number;
  const int64_t start = testvideo::RetraceStart(first);

  // Where the card's blocks are in the track; block 0 is the driver's 3-byte start, then
  // one block per row.
  const std::vector<uint8_t> track = testvideo::SoundBytes(video);
  const uint32_t rate =
      static_cast<uint32_t>(std::stoul(testvideo::Probe(video, "a:0")["sample_rate"]));
  const auto blocks = testvideo::CardBlocks(portlog);
  ASSERT_GT(blocks.size(), size_t{kClickRow + 2});
  const testvideo::Placement placed =
      testvideo::ExpectTrackHoldsBlocks(track, testfiles::ReadWavData(wav), blocks, start, rate);
  ASSERT_EQ(placed.starts.size(), blocks.size());
  const testvideo::CardBlock& block = blocks[kClickRow + 1];
  const int64_t block_sample = placed.starts[kClickRow + 1];

  // The click: the first sample well off the mixer's silence.
  int64_t click = -1;
  for (size_t i = 0; i < track.size(); ++i) {
    if (std::abs(track[i] - 126) > 16) {
      click = static_cast<int64_t>(i);
      break;
    }
  }
  ASSERT_EQ(click, block_sample) << "the click is where its block starts";
  const double click_time = static_cast<double>(click) / rate;
  const double block_time = static_cast<double>(block.us * 1000 - start) / 1e9;  // to 1 us
  EXPECT_LT(std::abs(click_time - block_time), 1.0 / rate + 1e-6);

  // The first frame that shows the mark, in the record and in the video.
  const rec::Frame* marked = nullptr;
  for (const rec::Frame& f : record.frames) {
    if (f.Char(0, 0) == 'X' && f.Attr(0, 0) == 0x4F) {
      marked = &f;
      break;
    }
  }
  ASSERT_NE(marked, nullptr);
  const int64_t frame = marked->number - static_cast<int64_t>(first);
  const auto pictures = testvideo::Pictures(video, 720, 400);
  ASSERT_GT(pictures.size(), static_cast<size_t>(frame));
  EXPECT_TRUE(pictures[size_t(frame)] == testvideo::RecordPicture(record, marked->number));
  EXPECT_FALSE(pictures[size_t(frame - 1)] == pictures[size_t(frame)]);
  const double frame_time = static_cast<double>(frame) * testvideo::kFrameSeconds;
  EXPECT_LT(frame_time - testvideo::kFrameSeconds, click_time);
  EXPECT_LE(click_time, frame_time);
  std::printf(
      "click at sample %lld (%.6f s), its block's emulated start %.6f s: %+.1f us apart;"
      " first frame with the mark %lld (%.6f s), %.2f ms after the click\n",
      static_cast<long long>(click), click_time, block_time, (click_time - block_time) * 1e6,
      static_cast<long long>(frame), frame_time, (frame_time - click_time) * 1e3);
}

}  // namespace
