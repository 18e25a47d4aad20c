// The music disk made into a video: the real program in virtual time with INTRO_VIDEO,
// its file decoded with Debian's ffmpeg and checked against the frame record, the WAV and
// the port log of the same run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

void CheckLosslessRun(const std::string& name, const std::string& codec_setting,
                      const std::string& codec) {
  const std::string video = Out(name), record_path = Out(name + ".rec"), wav = Out(name + ".wav"),
                    portlog = Out(name + ".portlog");
  std::vector<std::string> env = VirtualRun("+1500 Space +1000 Esc");
  env.push_back("INTRO_VIDEO=" + video);
  env.push_back("INTRO_RECORD=" + record_path);
  env.push_back("INTRO_AUDIO=wav:" + wav);
  env.push_back("INTRO_PORTLOG=" + portlog);
  if (!codec_setting.empty()) env.push_back("INTRO_VIDEO_CODEC=" + codec_setting);
  ASSERT_EQ(RunIntro(env), 0);
  EXPECT_EQ(testvideo::Probe(video, "v:0")["codec_name"], codec);

  host::record::Record record;
  std::string error;
  ASSERT_TRUE(host::record::ReadRecord(record_path, &record, &error)) << error;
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
    const host::record::Frame* f = record.At(static_cast<uint32_t>(n));
    if ((f->flags & host::record::kCursorShown) == 0) continue;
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
  const double seconds = static_cast<double>(pictures.size()) * testvideo::kFrameSeconds;
  EXPECT_NEAR(static_cast<double>(track.size()) / 22222, seconds, testvideo::kFrameSeconds);
  auto duration = [&](const std::string& which) {
    auto fields = testvideo::Probe(video, which, true);
    const std::string d = fields["TAG:DURATION"];  // Matroska: HH:MM:SS.fraction
    if (d.size() >= 9) {
      return 3600 * std::stod(d.substr(0, 2)) + 60 * std::stod(d.substr(3, 2)) +
             std::stod(d.substr(6));
    }
    const std::string plain = fields["duration"];
    return plain.empty() || plain == "N/A" ? -1.0 : std::stod(plain);
  };
  EXPECT_NEAR(duration("v:0"), seconds, testvideo::kFrameSeconds);
  // An .avi's PCM stream states no duration of its own: its length is the track's, above.
  if (name.find(".avi") == std::string::npos) {
    EXPECT_NEAR(duration("a:0"), seconds, testvideo::kFrameSeconds);
  }
}

// Title, menu, the end: every frame of each lossless file (ZMBV in .mkv and .avi, FFV1 in
// .mkv by choice) is the raster of the frame record's picture for its retrace, and the
// sound track is the card's WAV, block by block at the samples of their emulated times.
TEST(VideoRun, LosslessFilesAreTheRecordAndTheWav) {
  struct Case {
    const char* name;
    const char* codec_setting;
    const char* codec;
  } cases[] = {{"run.mkv", "", "zmbv"}, {"run.avi", "", "zmbv"}, {"run-ffv1.mkv", "ffv1", "ffv1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckLosslessRun(c.name, c.codec_setting, c.codec);
  }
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
      {"sigint", "+600000 Space", SIGINT, 128 + SIGINT},
      {"sigterm", "+600000 Space", SIGTERM, 128 + SIGTERM},
      {"sighup", "+600000 Space", SIGHUP, 128 + SIGHUP},
      {"sigquit", "+600000 Space", SIGQUIT, 128 + SIGQUIT},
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
    EXPECT_NEAR(std::stod(v["duration"]), static_cast<double>(frames) * testvideo::kFrameSeconds,
                0.001)
        << c.name;
    EXPECT_NEAR(std::stod(a["duration"]), static_cast<double>(frames) * testvideo::kFrameSeconds,
                testvideo::kFrameSeconds)
        << c.name;
    const testcmd::Result decoded =
        testcmd::Run("ffmpeg -v error -i " + testvideo::Quote(video) + " -f null - 2>&1");
    EXPECT_EQ(decoded.status, 0) << c.name;
    EXPECT_EQ(decoded.out, "") << c.name;
  }
}

// Killed outright (SIGKILL: an out-of-memory kill, a crashed session), the run finishes
// nothing; each container still plays what it got up to shortly before the kill (the
// .mp4 as fragments behind an index at its front). The three run side by side, in real
// time, and are killed 3 s in.
TEST(VideoRun, AKillLeavesAPlayableFile) {
  const char* kContainers[] = {".mkv", ".avi", ".mp4"};
  std::vector<pid_t> runs;
  for (const char* container : kContainers) {
    const std::string video = Out(std::string("killed") + container);
    std::remove(video.c_str());
    runs.push_back(testvideo::Start(INTRO_BINARY, INTRO_BUILD_DIR,
                                    {"INTRO_DISPLAY=none", "INTRO_AUDIO=none",
                                     "INTRO_KEYS=+1000 Space +600000 Esc", "INTRO_VIDEO=" + video},
                                    Out(std::string("killed") + container + ".err")));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const pid_t pid : runs) kill(pid, SIGKILL);
  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(kContainers[k]);
    EXPECT_EQ(testvideo::Wait(runs[k]), -SIGKILL);
    const std::string video = Out(std::string("killed") + kContainers[k]);
    auto v = testvideo::Probe(video, "v:0", true);
    auto a = testvideo::Probe(video, "a:0", true);
    ASSERT_FALSE(v["nb_read_frames"].empty()) << "no playable video";
    // 3 s of retraces at 70 Hz are 210 pictures; a fragment, cluster or chunk not yet
    // written is lost with the process.
    EXPECT_GT(std::stol(v["nb_read_frames"]), 100);
    EXPECT_FALSE(a["nb_read_frames"].empty()) << "no sound track";
    const testcmd::Result decoded =
        testcmd::Run("ffmpeg -v error -i " + testvideo::Quote(video) + " -f null - 2>&1");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, "");
    std::remove(video.c_str());
  }
}

// In real time, a video whose encoder cannot keep up says so at the end, also when it never
// made the run wait (the queue holds seconds of pictures, and what is left at the end is
// how far behind it is): ZMBV at 4320 lines on one processor, from the title through the
// closing screen. The same run at 720x400 keeps up and says nothing. Both are stopped with
// Ctrl+C 5 s in, side by side.
TEST(VideoRun, AVideoBehindRealTimeSaysSoAtTheEnd) {
  struct Case {
    const char* size;
    bool behind;
  };
  const Case cases[] = {{"4320", true}, {"720x400", false}};
  std::vector<pid_t> runs;
  for (const Case& c : cases) {
    // One processor for the whole run: the emulation, the drawing and the encoder.
    const std::string video = Out(std::string("behind-") + c.size + ".mkv");
    std::remove(video.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string err = Out(std::string("behind-") + c.size + ".err");
      const std::string command =
          "cd " + testvideo::Quote(INTRO_BUILD_DIR) +
          " && exec env -u INTRO_CLOCK -u INTRO_RECORD INTRO_DISPLAY=none INTRO_AUDIO=none "
          "'INTRO_KEYS=+500 Esc +200 Esc +600000' INTRO_VIDEO=" +
          testvideo::Quote(video) + " INTRO_VIDEO_SIZE=" + c.size + " taskset -c " +
          std::to_string(&c - cases) + " " + testvideo::Quote(INTRO_BINARY) + " 2>" +
          testvideo::Quote(err);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    runs.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (const pid_t pid : runs) kill(pid, SIGINT);
  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(cases[k].size);
    EXPECT_EQ(testvideo::Wait(runs[k]), 128 + SIGINT);
    const std::vector<uint8_t> said =
        testfiles::ReadBytes(Out(std::string("behind-") + cases[k].size + ".err"));
    const std::string err(said.begin(), said.end());
    EXPECT_EQ(err.find("intro: the video's encoder fell behind real time: the run waited ") !=
                  std::string::npos,
              cases[k].behind)
        << err;
    std::remove(Out(std::string("behind-") + cases[k].size + ".mkv").c_str());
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
      {"INTRO_VIDEO=" + Out("run.mov"), "INTRO_VIDEO"},
      {"INTRO_VIDEO_CODEC=h264", "INTRO_VIDEO_CODEC"},
      {"INTRO_VIDEO_CODEC=ffv1", "INTRO_VIDEO_CODEC"},  // for a .mp4
      {"INTRO_VIDEO_SIZE=2162", "INTRO_VIDEO_SIZE"},    // for a .mp4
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

// A video whose first write fails (a full device) is a bad setting, whatever its
// container: the header goes to the file before the run.
TEST(VideoRun, AFullDeviceIsABadSetting) {
  for (const char* name : {"full.mkv", "full.avi", "full.mp4"}) {
    const std::string video = Out(name);
    std::remove(video.c_str());
    ASSERT_EQ(symlink("/dev/full", video.c_str()), 0);
    std::vector<std::string> env = VirtualRun("+1000 Space +500 Esc");
    env.push_back("INTRO_VIDEO=" + video);
    const std::string err = Out("full.err");
    EXPECT_EQ(RunIntro(env, err), 2) << name;
    const std::vector<uint8_t> said = testfiles::ReadBytes(err);
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "intro: bad setting INTRO_VIDEO=\"" + video +
                  "\": it accepts the path of a .mkv, .avi or .mp4 file that can be written ('" +
                  video + "': writing the header: No space left on device)\n")
        << name;
    std::remove(video.c_str());
  }
}

// A file size limit met during the run is a failed write like a full disk: the video is
// named incomplete and the run ends with status 5. (The size limit's signal is ignored by
// the shell here; the run's own handling of it is tested with the other outputs.)
TEST(VideoRun, AFileSizeLimitIsAFailedWrite) {
  for (const char* name : {"limit.mkv", "limit.avi", "limit.mp4"}) {
    const std::string video = Out(name), err = Out("limit.err");
    std::remove(video.c_str());
    // 64 blocks of 512 bytes: the header fits, the run does not.
    const testcmd::Result r =
        testcmd::Run("trap '' XFSZ; ulimit -f 64; cd " + testvideo::Quote(INTRO_BUILD_DIR) +
                     " && INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_AUDIO=none "
                     "INTRO_KEYS='+1000 Space +500 Esc' INTRO_VIDEO=" +
                     testvideo::Quote(video) + " " + INTRO_BINARY + " 2>" + testvideo::Quote(err));
    EXPECT_EQ(r.status, 5) << name;
    const std::vector<uint8_t> said = testfiles::ReadBytes(err);
    EXPECT_EQ(
        std::string(said.begin(), said.end()),
        "intro: the video " + video + " was not written completely: writing: File too large\n")
        << name;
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
  host::record::Record record;
  std::string error;
  ASSERT_TRUE(host::record::ReadRecord(record_path, &record, &error)) << error;
  EXPECT_EQ(read.out, std::to_string(record.Last()->number) + "\n");

  const std::string err = Out("live.err");
  const pid_t pid = testvideo::Start(INTRO_BINARY, INTRO_BUILD_DIR, env, err);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGINT);
  EXPECT_EQ(testvideo::Wait(pid), 128 + SIGINT);
  EXPECT_TRUE(testfiles::ReadBytes(err).empty()) << "no bad setting for a stop";
  std::remove(fifo.c_str());
}

// A reader of a FIFO that keeps it open but stops reading sets the run's pace while it
// goes on, and holds no stop: Ctrl+C ends the run, the reader gets half a second, then
// the video is named incomplete, and every other output is whole.
TEST(VideoRun, AStalledFifoReaderHoldsNoStop) {
  for (const char* name : {"stalled.mkv", "stalled.avi"}) {
    SCOPED_TRACE(name);
    const std::string fifo = Out(name), wav = Out(std::string(name) + ".wav"),
                      err = Out(std::string(name) + ".err");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The reader takes the first bytes, then holds the FIFO open without reading.
    const pid_t reader = fork();
    if (reader == 0) {
      setpgid(0, 0);
      const std::string script =
          "exec 3<" + testvideo::Quote(fifo) + "; head -c 100000 <&3 >/dev/null; exec sleep 60";
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::vector<std::string> env = VirtualRun("+600000 Space");
    env.push_back("INTRO_VIDEO=" + fifo);
    env.push_back("INTRO_AUDIO=wav:" + wav);
    const pid_t pid = testvideo::Start(INTRO_BINARY, INTRO_BUILD_DIR, env, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the FIFO is full by now
    kill(pid, SIGINT);
    // Bounded: a run that the reader holds is killed after 20 s and the test fails.
    int status = -1;
    for (int i = 0; i < 400; ++i) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    kill(-reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(status, 128 + SIGINT) << "the run ends on Ctrl+C, through its normal way out";
    const std::vector<uint8_t> said = testfiles::ReadBytes(err);
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "intro: the video " + fifo +
                  " was not written completely: writing: its reader stopped taking it\n");
    const size_t sound = testfiles::ReadWavData(wav).size();
    EXPECT_GT(sound, 0u);
    EXPECT_EQ(44 + sound + sound % 2, testfiles::ReadBytes(wav).size())
        << "the WAV's header counts all its sound (an odd count padded)";
    std::remove(fifo.c_str());
  }
}

// Made from a terminal in virtual time, the video says how it goes on standard error; with
// standard error elsewhere it says nothing. The line is rewritten in place and never
// wraps: in a terminal too narrow for it, the path is shortened from the left.
TEST(VideoRun, ProgressLineOnlyOnATerminal) {
  const std::string err = Out("quiet.err");
  std::vector<std::string> env = VirtualRun("+1000 Space +500 Esc");
  env.push_back("INTRO_VIDEO=" + Out("quiet.mp4"));
  ASSERT_EQ(RunIntro(env, err), 0);
  EXPECT_TRUE(testfiles::ReadBytes(err).empty());

  // A folder with a long name, as a clone in a deep folder gives.
  const std::string long_dir = Out(std::string(120, 'd'));
  mkdir(long_dir.c_str(), 0755);
  struct Case {
    int width;
    std::string video;  // as INTRO_VIDEO names it, from the build folder
    std::string file;   // where it is
    bool whole;         // the line shows the path whole
  };
  const Case cases[] = {
      {80, "progress.mp4", std::string(INTRO_BUILD_DIR) + "/progress.mp4", true},
      {80, long_dir + "/progress-80.mp4", long_dir + "/progress-80.mp4", false},
      {60, long_dir + "/progress-60.mp4", long_dir + "/progress-60.mp4", false},
      {40, long_dir + "/progress-40.mp4", long_dir + "/progress-40.mp4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " columns, " + c.video);
    const std::string server = "intro-video-test-" + std::to_string(getpid());
    auto tmux = [&](const std::string& args) {
      return testcmd::Run("tmux -L " + server + " -f /dev/null " + args + " 2>&1").out;
    };
    const std::string command = "cd " + testvideo::Quote(INTRO_BUILD_DIR) +
                                " && INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_KEYS='+1000 "
                                "Space +500 Esc' INTRO_VIDEO=" +
                                testvideo::Quote(c.video) + " " + INTRO_BINARY +
                                "; echo ended $?; sleep 60";
    tmux("new-session -d -x " + std::to_string(c.width) + " -y 10 " + testvideo::Quote(command));
    std::string pane;
    for (int i = 0; i < 300 && pane.find("ended") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pane = tmux("capture-pane -p");
    }
    tmux("kill-server");
    // The pane's rows: the progress line alone, then the shell's line.
    std::vector<std::string> rows;
    for (size_t at = 0; at < pane.size();) {
      const size_t end = std::min(pane.find('\n', at), pane.size());
      const std::string row = pane.substr(at, end - at);
      if (!row.empty()) rows.push_back(row);
      at = end + 1;
    }
    ASSERT_EQ(rows.size(), 2u) << pane;
    EXPECT_EQ(rows[1], "ended 0") << pane;
    const std::string& line = rows[0];
    size_t columns = 0;
    for (const char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_LT(columns, static_cast<size_t>(c.width)) << line;
    // The last state of the line: all the frames, the emulated seconds, the speed; and the
    // path whole, or its end behind an ellipsis.
    auto v = testvideo::Probe(c.file, "v:0", true);
    std::remove(c.file.c_str());
    const std::string figures = ": " + v["nb_read_frames"] + " frames, ";
    const size_t at = line.find(figures);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_NE(line.find("x", at), std::string::npos) << line;
    // Where there is no room for a few characters of the path, the figures alone.
    if (line.rfind("intro: video: ", 0) == 0) {
      EXPECT_EQ(c.width, 40) << line;
      continue;
    }
    ASSERT_EQ(line.rfind("intro: video ", 0), 0u) << line;
    EXPECT_NE(line.find("x real time", at), std::string::npos) << line;
    const std::string shown = line.substr(13, at - 13);
    if (c.whole) {
      EXPECT_EQ(shown, c.video);
    } else {
      const std::string ellipsis = "\u2026";
      ASSERT_EQ(shown.rfind(ellipsis, 0), 0u) << line;
      const std::string end = shown.substr(ellipsis.size());
      EXPECT_FALSE(end.empty()) << line;
      EXPECT_EQ(c.video.substr(c.video.size() - std::min(end.size(), c.video.size())), end) << line;
    }
    std::remove(c.file.c_str());
  }
  rmdir(long_dir.c_str());
}

}  // namespace
