// The music disk made into a video: the real program in virtual time with INTRO_VIDEO,
// its file decoded with Debian's ffmpeg and checked against the frame record, the WAV and
// the port log of the same run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  return std::string(VIDEO_TEST_DIR) + "/e2e-" + name;
}

std::vector<std::string> VirtualRun(const std::string& keys) {
  return {"INTRO_CLOCK=virtual", "INTRO_DISPLAY=none", "INTRO_KEYS=" + keys};
}

int RunIntro(std::vector<std::string> env, const std::string& err_path = "") {
  return testvideo::Wait(testvideo::Start(INTRO_BINARY, INTRO_BUILD_DIR, env, err_path));
}

// Title, menu, the end: every frame of the lossless file is the raster of the frame
// record's picture for its retrace, and the sound track is the card's WAV, block by block
// at the samples of their emulated times.
TEST(VideoRun, LosslessFileIsTheRecordAndTheWav) {
  const std::string video = Out("run.mkv"), record_path = Out("run.rec"), wav = Out("run.wav"),
                    portlog = Out("run.portlog");
  std::vector<std::string> env = VirtualRun("+1500 Space +1000 Esc");
  env.push_back("INTRO_VIDEO=" + video);
  env.push_back("INTRO_RECORD=" + record_path);
  env.push_back("INTRO_AUDIO=wav:" + wav);
  env.push_back("INTRO_PORTLOG=" + portlog);
  ASSERT_EQ(RunIntro(env), 0);

  rec::Record record;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(record_path, &record, &error)) << error;
  const uint64_t first = record.frames.front().number, last = record.Last()->number;
  const auto pictures = testvideo::Pictures(video, 720, 400);
  ASSERT_EQ(pictures.size(), last - first + 1) << "one frame per retrace, and the end's picture";

  // Every frame is the raster of the record's picture for its retrace, cursor included.
  // The cursor shows while the mode's shape is in place (before the program hides it, and
  // after its last mode set brings it back), on the lines the video BIOS gives the shape
  // 6-7 in the 16-line cell: 13 and 14.
  std::vector<uint64_t> with_cursor;
  for (size_t k = 0; k < pictures.size(); ++k) {
    const uint64_t n = first + k;
    ASSERT_TRUE(pictures[k] == testvideo::RecordPicture(record, n)) << "frame " << n;
    const rec::Frame* f = record.At(static_cast<uint32_t>(n));
    if ((f->flags & rec::kCursorShown) == 0) continue;
    EXPECT_EQ(f->cursor_start, 13) << "frame " << n;
    EXPECT_EQ(f->cursor_end, 14) << "frame " << n;
    with_cursor.push_back(n);
  }
  ASSERT_FALSE(with_cursor.empty());
  // The program hides it within its first 100 frames and brings it back with its last
  // mode set, before the closing line's fade.
  for (uint64_t n : with_cursor) EXPECT_TRUE(n < first + 100 || n > last - 100) << n;

  const std::vector<uint8_t> track = testvideo::SoundBytes(video);
  const auto blocks = testvideo::CardBlocks(portlog);
  ASSERT_GT(blocks.size(), 20u);
  const testvideo::Placement placed = testvideo::ExpectTrackHoldsBlocks(
      track, testfiles::ReadWavData(wav), blocks, testvideo::RetraceStart(first));
  EXPECT_EQ(placed.starts.size(), blocks.size());
  EXPECT_LT(placed.worst_early, 0.5);
  EXPECT_LT(placed.worst_late, 1.0);

  // Both streams last as long as the pictures, to within a frame.
  const double seconds = static_cast<double>(pictures.size()) / 70;
  EXPECT_NEAR(static_cast<double>(track.size()) / 22222, seconds, 1.0 / 70);
  auto duration = [&](const std::string& which) {
    const std::string d = testvideo::Probe(video, which)["TAG:DURATION"];  // HH:MM:SS.fraction
    if (d.size() < 9) return -1.0;
    return 3600 * std::stod(d.substr(0, 2)) + 60 * std::stod(d.substr(3, 2)) +
           std::stod(d.substr(6));
  };
  EXPECT_NEAR(duration("v:0"), seconds, 1.0 / 70);
  EXPECT_NEAR(duration("a:0"), seconds, 1.0 / 70);
}

// Every normal way out leaves a finished file that plays to its end: the .mp4's index is
// written last, so a file without it does not play at all.
TEST(VideoRun, EveryWayOutLeavesAPlayableFile) {
  struct Case {
    const char* name;
    const char* keys;
    int signal;  // sent a moment after the start; 0: none
    int status;
  };
  const Case cases[] = {
      {"esc", "+1000 Space +1000 Esc", 0, 0},
      {"script-used-up", "+1000 Space", 0, 3},
      {"sigint", "+60000 Space", SIGINT, 128 + SIGINT},
      {"sigterm", "+60000 Space", SIGTERM, 128 + SIGTERM},
      {"sighup", "+60000 Space", SIGHUP, 128 + SIGHUP},
      {"sigquit", "+60000 Space", SIGQUIT, 128 + SIGQUIT},
  };
  for (const Case& c : cases) {
    const std::string video = Out(std::string("exit-") + c.name + ".mp4");
    std::remove(video.c_str());
    std::vector<std::string> env = VirtualRun(c.keys);
    env.push_back("INTRO_VIDEO=" + video);
    const pid_t pid = testvideo::Start(INTRO_BINARY, INTRO_BUILD_DIR, env, Out("exit.err"));
    if (c.signal != 0) {
      // Well into the run: the file has pictures.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      kill(pid, c.signal);
    }
    EXPECT_EQ(testvideo::Wait(pid), c.status) << c.name;
    auto v = testvideo::Probe(video, "v:0", true);
    auto a = testvideo::Probe(video, "a:0");
    ASSERT_FALSE(v["nb_read_frames"].empty()) << c.name << ": no playable video";
    const long frames = std::stol(v["nb_read_frames"]);
    EXPECT_GT(frames, 35) << c.name;
    EXPECT_NEAR(std::stod(v["duration"]), frames / 70.0, 0.001) << c.name;
    EXPECT_NEAR(std::stod(a["duration"]), frames / 70.0, 1.0 / 70) << c.name;
    const testcmd::Result decoded =
        testcmd::Run("ffmpeg -v error -i " + testvideo::Quote(video) + " -f null - 2>&1");
    EXPECT_EQ(decoded.status, 0) << c.name;
    EXPECT_EQ(decoded.out, "") << c.name;
  }
}

// A file that cannot be written, or a setting it does not take, is a bad setting: one
// line naming it, exit status 2, before the program runs.
TEST(VideoRun, BadSettingsEndTheRunAtOnce) {
  struct Case {
    std::string env, names;
  };
  const Case cases[] = {
      {"INTRO_VIDEO=/nonexistent-folder/run.mkv", "INTRO_VIDEO"},
      {"INTRO_VIDEO=" + Out("run.avi"), "INTRO_VIDEO"},
      {"INTRO_VIDEO=" + std::string(VIDEO_TEST_DIR) + "/folder.mp4", "INTRO_VIDEO"},
      {"INTRO_VIDEO_SIZE=401", "INTRO_VIDEO_SIZE"},
      {"INTRO_VIDEO_SIZE=big", "INTRO_VIDEO_SIZE"},
  };
  mkdir((std::string(VIDEO_TEST_DIR) + "/folder.mp4").c_str(), 0755);
  for (const Case& c : cases) {
    std::vector<std::string> env = VirtualRun("+100 Esc");
    if (c.env.rfind("INTRO_VIDEO=", 0) != 0) env.push_back("INTRO_VIDEO=" + Out("size.mp4"));
    env.push_back(c.env);
    const std::string err = Out("bad.err");
    EXPECT_EQ(RunIntro(env, err), 2) << c.env;
    const std::vector<uint8_t> said = testfiles::ReadBytes(err);
    const std::string line(said.begin(), said.end());
    EXPECT_NE(line.find("intro: bad setting " + c.names), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
}

// A video that cannot be written to the end (here: a full disk) is named after the run,
// with the reason, and a run that would have ended well ends with status 5. One whose
// header already cannot be written is a bad setting.
TEST(VideoRun, AFullDiskIsSaid) {
  struct Case {
    const char* name;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"full.mkv", 5,
       "intro: the video " + Out("full.mkv") +
           " was not written completely: writing: No space left on device\n"},
      {"full.mp4", 2,
       "intro: bad setting INTRO_VIDEO=\"" + Out("full.mp4") +
           "\": it accepts the path of a .mkv or .mp4 file that can be written ('" +
           Out("full.mp4") + "': writing the header: No space left on device)\n"},
  };
  for (const Case& c : cases) {
    const std::string video = Out(c.name);
    std::remove(video.c_str());
    ASSERT_EQ(symlink("/dev/full", video.c_str()), 0);
    std::vector<std::string> env = VirtualRun("+1000 Space +500 Esc");
    env.push_back("INTRO_VIDEO=" + video);
    const std::string err = Out("full.err");
    EXPECT_EQ(RunIntro(env, err), c.status) << c.name;
    const std::vector<uint8_t> said = testfiles::ReadBytes(err);
    EXPECT_EQ(std::string(said.begin(), said.end()), c.said) << c.name;
    std::remove(video.c_str());
  }
}

// A .mkv can go to a FIFO, for a player to show the run as it is made; until a reader
// comes the run waits, and Ctrl+C ends that wait as it ends a run.
TEST(VideoRun, AFifoIsReadAsTheRunGoes) {
  const std::string fifo = Out("live.mkv"), record_path = Out("live.rec");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  testcmd::Result read;
  std::thread reader([&] {
    read = testcmd::Run(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 " +
        testvideo::Quote(fifo));
  });
  std::vector<std::string> env = VirtualRun("+1000 Space +500 Esc");
  env.push_back("INTRO_VIDEO=" + fifo);
  env.push_back("INTRO_RECORD=" + record_path);
  EXPECT_EQ(RunIntro(env), 0);
  reader.join();
  rec::Record record;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(record_path, &record, &error)) << error;
  EXPECT_EQ(read.out, std::to_string(record.Last()->number) + "\n");

  const std::string err = Out("live.err");
  const pid_t pid = testvideo::Start(INTRO_BINARY, INTRO_BUILD_DIR, env, err);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGINT);
  EXPECT_EQ(testvideo::Wait(pid), 128 + SIGINT);
  EXPECT_TRUE(testfiles::ReadBytes(err).empty()) << "no bad setting for a stop";
  std::remove(fifo.c_str());
}

// Made from a terminal in virtual time, the video says how it goes on standard error; with
// standard error elsewhere it says nothing.
TEST(VideoRun, ProgressLineOnlyOnATerminal) {
  const std::string err = Out("quiet.err");
  std::vector<std::string> env = VirtualRun("+1000 Space +500 Esc");
  env.push_back("INTRO_VIDEO=" + Out("quiet.mp4"));
  ASSERT_EQ(RunIntro(env, err), 0);
  EXPECT_TRUE(testfiles::ReadBytes(err).empty());

  const std::string server = "intro-video-test-" + std::to_string(getpid());
  auto tmux = [&](const std::string& args) {
    return testcmd::Run("tmux -L " + server + " -f /dev/null " + args + " 2>&1").out;
  };
  const std::string command = "cd " + testvideo::Quote(INTRO_BUILD_DIR) +
                              " && INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_KEYS='+1000 "
                              "Space +500 Esc' INTRO_VIDEO=" +
                              testvideo::Quote(Out("progress.mp4")) + " " + INTRO_BINARY +
                              "; echo ended $?; sleep 60";
  tmux("new-session -d -x 120 -y 10 " + testvideo::Quote(command));
  std::string pane;
  for (int i = 0; i < 300 && pane.find("ended") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pane = tmux("capture-pane -p");
  }
  tmux("kill-server");
  EXPECT_NE(pane.find("ended 0"), std::string::npos) << pane;
  // The last state of the line: all the frames, the emulated seconds, the speed.
  auto v = testvideo::Probe(Out("progress.mp4"), "v:0", true);
  const std::string frames = v["nb_read_frames"];
  EXPECT_NE(pane.find("intro: video " + Out("progress.mp4") + ": " + frames + " frames, "),
            std::string::npos)
      << pane;
  EXPECT_NE(pane.find("x real time"), std::string::npos) << pane;
}

}  // namespace
