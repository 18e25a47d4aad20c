// The audio front-end as the machine runs it: INTRO_AUDIO read at boot, the card's bytes
// handed over during the run, the end of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "machine/pc.h"
#include "platform/platform.h"
#include "tests/support/boot.h"
#include "tests/support/files.h"

namespace {

std::string TestPath(const std::string& name) {
  return std::string(AUDIO_TEST_DIR) + "/" + name;
}

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  return f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16 | uint32_t(f.at(at + 3)) << 24;
}

// Runs `program` on a fresh machine with the given settings, collecting standard error.
struct RunResult {
  int status;
  std::string err;
};
RunResult RunWith(const std::vector<std::pair<const char*, std::string>>& env, int (*program)()) {
  boot::Machine run;
  for (const auto& [name, value] : env) run.env[name] = value;
  run.stderr_text = true;
  run.Run(program);
  return {run.status, run.err};
}

// What the test programs hand to the front-end, as the card would: 64-byte chunks, and a
// last odd piece.
std::vector<uint8_t> Sound() {
  std::vector<uint8_t> s(64 * 40 + 5);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(0x80 + (i % 50) - 25);
  return s;
}
void PlaySound() {
  std::vector<uint8_t> s = Sound();
  for (size_t at = 0; at < s.size(); at += 64) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(64, s.size() - at));
    pc::AudioPlay(s.data() + at, n, 22222, pc::Now());
  }
}

bool program_ran = false;

// The run ends normally, or because the program waits for a key the script does not
// have: either way the WAV file holds exactly the bytes played, with its sizes.
TEST(AudioFrontEnd, WavFileOfExactlyTheBytesPlayed) {
  struct Case {
    const char* name;
    int (*program)();
  };
  const Case cases[] = {
      {"normal end",
       [] {
         PlaySound();
         return 0;
       }},
      {"key script used up",
       [] {
         PlaySound();
         KeyRead();  // no key will come: the machine ends the run here
         return 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wav = TestPath("frontend.wav");
    std::remove(wav.c_str());
    RunResult run = RunWith({{"INTRO_CLOCK", "virtual"}, {"INTRO_AUDIO", "wav:" + wav}}, c.program);
    std::vector<uint8_t> f = testfiles::ReadBytes(wav);
    std::vector<uint8_t> s = Sound();
    ASSERT_EQ(f.size(), 44 + s.size() + (s.size() & 1)) << run.err;
    EXPECT_EQ(Le32(f, 24), 22222u);
    EXPECT_EQ(Le32(f, 40), s.size());
    EXPECT_EQ(Le32(f, 4), f.size() - 8);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), f.begin() + 44));
  }
}

// A WAV file that cannot be created is a bad setting: one line, status 2, and the
// program does not run.
TEST(AudioFrontEnd, WavFileThatCannotBeCreated) {
  program_ran = false;
  RunResult run =
      RunWith({{"INTRO_CLOCK", "virtual"}, {"INTRO_AUDIO", "wav:" + TestPath("none/x.wav")}}, [] {
        program_ran = true;
        return 0;
      });
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(program_ran);
  EXPECT_NE(run.err.find("INTRO_AUDIO"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// No audio device in real time: one notice, and the program runs on silently.
TEST(AudioFrontEnd, NoDeviceIsOneNoticeAndSilence) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  program_ran = false;
  RunResult run = RunWith({{"INTRO_CLOCK", "real"}, {"INTRO_AUDIO", "device"}}, [] {
    PlaySound();
    program_ran = true;
    return 0;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(program_ran);
  EXPECT_EQ(run.err.rfind("intro: no audio device (", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("); running without sound\n"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// In virtual time there is no real pace to play at: the device is not opened (SDL's disk
// driver would create its file) and nothing is said.
TEST(AudioFrontEnd, VirtualTimeLeavesTheDeviceClosed) {
  std::string out = TestPath("virtual-disk.raw");
  std::remove(out.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  RunResult run = RunWith({{"INTRO_CLOCK", "virtual"}, {"INTRO_AUDIO", "device"}}, [] {
    PlaySound();
    return 0;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::ifstream(out).good());
}

// INTRO_AUDIO_STATS: one line of figures at the end, counting the card's bytes.
TEST(AudioFrontEnd, StatsLineAtTheEnd) {
  std::string stats = TestPath("stats.txt");
  std::remove(stats.c_str());
  RunResult run = RunWith(
      {{"INTRO_CLOCK", "virtual"}, {"INTRO_AUDIO", "none"}, {"INTRO_AUDIO_STATS", stats}}, [] {
        PlaySound();
        return 0;
      });
  EXPECT_EQ(run.status, 0);
  std::vector<uint8_t> f = testfiles::ReadBytes(stats);
  std::string line(f.begin(), f.end());
  EXPECT_NE(line.find("sink=none "), std::string::npos) << line;
  EXPECT_NE(line.find(" card_bytes=" + std::to_string(Sound().size())), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

}  // namespace
