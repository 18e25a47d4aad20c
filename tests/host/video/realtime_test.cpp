// A minute of the disk in real time, shown in a terminal (a private tmux server) and made
// into a lossless video at once: no frame and no sound is lost, and the run keeps the
// host's time while the video is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/record/record.h"
#include "tests/host/video/decode.h"
#include "tests/host/video/run_check.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

namespace {

std::string Out(const std::string& name) {
  return std::string(VIDEO_TEST_DIR) + "/realtime-" + name;
}

TEST(VideoRealTime, AMinuteWithTheTerminalLosesNothing) {
  const std::string video = Out("run.mkv"), record_path = Out("run.rec"), wav = Out("run.wav"),
                    portlog = Out("run.portlog"), err = Out("run.err");
  // Title, then each page for 15 s, then the end: about a minute.
  const std::string keys =
      "+2500 Space +2000 Enter +15000 Esc +1500 Down Enter +15000 Esc +1500 Down Enter +15000 "
      "Esc +1500 Esc";
  const std::string command = "cd " + testvideo::Quote(INTRO_BUILD_DIR) +
                              " && INTRO_CLOCK=real INTRO_DISPLAY=terminal INTRO_KEYS='" + keys +
                              "' INTRO_VIDEO=" + testvideo::Quote(video) +
                              " INTRO_RECORD=" + testvideo::Quote(record_path) +
                              " INTRO_AUDIO=wav:" + testvideo::Quote(wav) +
                              " INTRO_PORTLOG=" + testvideo::Quote(portlog) + " " + INTRO_BINARY +
                              " 2>" + testvideo::Quote(err) + "; echo intro-ended $?; sleep 120";
  const std::string server = "intro-video-rt-" + std::to_string(getpid());
  auto tmux = [&](const std::string& args) {
    return testcmd::Run("tmux -L " + server + " -f /dev/null " + args + " 2>&1").out;
  };
  const auto started = std::chrono::steady_clock::now();
  tmux("start-server \\; set -g default-terminal tmux-256color \\; new-session -d -x 80 -y 25 " +
       testvideo::Quote(command));
  std::string pane;
  auto ended = started;
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(150)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pane = tmux("capture-pane -p");
    ended = std::chrono::steady_clock::now();
    if (pane.find("intro-ended") != std::string::npos) break;
  }
  tmux("kill-server");
  ASSERT_NE(pane.find("intro-ended 0"), std::string::npos) << pane;
  const std::vector<uint8_t> said = testfiles::ReadBytes(err);
  EXPECT_EQ(std::string(said.begin(), said.end()), "") << "no word of a video falling behind";

  rec::Record record;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(record_path, &record, &error)) << error;
  const uint64_t first = record.frames.front().number, last = record.Last()->number;

  // Every retrace is a frame of the video (one packet each), the end's picture too.
  auto v = testvideo::Probe(video, "v:0", false, true);
  EXPECT_EQ(v["nb_read_packets"], std::to_string(last - first + 1));

  // Every byte the card played, at its emulated time.
  const std::vector<uint8_t> track = testvideo::SoundBytes(video);
  const auto blocks = testvideo::CardBlocks(portlog);
  const testvideo::Placement placed = testvideo::ExpectTrackHoldsBlocks(
      track, testfiles::ReadWavData(wav), blocks, testvideo::RetraceStart(first));
  EXPECT_EQ(placed.starts.size(), blocks.size());
  EXPECT_NEAR(static_cast<double>(track.size()) / 22222,
              static_cast<double>(last - first + 1) * testvideo::kFrameSeconds,
              testvideo::kFrameSeconds);

  // The run kept the host's time: its emulated length is the time it took, less the
  // start-up and the end (well under a second each).
  const double wall = std::chrono::duration<double>(ended - started).count();
  const double emulated = static_cast<double>(last) * testvideo::kFrameSeconds;
  EXPECT_GT(emulated, 55.0);
  EXPECT_NEAR(emulated, wall, 1.5) << "emulated " << emulated << " s in " << wall << " s";
  std::printf("%llu frames, %.2f s emulated in %.2f s; %zu blocks, %llu samples held inside them\n",
              static_cast<unsigned long long>(last - first + 1), emulated, wall, blocks.size(),
              static_cast<unsigned long long>(placed.held_inside));
}

}  // namespace
