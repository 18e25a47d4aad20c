// The music disk itself, run in virtual time with its card output in a WAV file and its
// port log: what the card played is the song as the engine renders it, block by block,
// and the shutdown's music fade lowers the level step by step.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/pc.h"
#include "platform/platform.h"
#include "sb/mix.h"
#include "sb/sb.h"
#include "tests/sb/sb_run.h"
#include "tests/support/records.h"

namespace {

using testfiles::AccessesTo;
using testfiles::PortAccess;
using testfiles::ReadPortLog;
using testfiles::ReadWavData;

#if defined(SB_INTRO_PROGRAM) && defined(SB_INTRO_SONG)

// Runs the program in `dir` with `env` added; returns its exit status.
int RunProgram(const std::string& program, const std::string& dir,
               const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("BLASTER");
    unsetenv("INTRO_RECORD");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The engine's state between two rows: everything NextPos reads and writes.
struct EngineState {
  MODSTATUS status;
  CHANNELS track[kMaxChannels];
  int32_t mod_speed;
};
EngineState Save() {
  EngineState s;
  s.status = ModStatus;
  std::memcpy(s.track, Track, sizeof Track);
  s.mod_speed = ModSpeed;
  return s;
}
void Restore(const EngineState& s) {
  ModStatus = s.status;
  std::memcpy(Track, s.track, sizeof Track);
  ModSpeed = s.mod_speed;
}

// One row of the song as the engine renders it into a buffer at segment 0x2000.
std::vector<uint8_t> RenderRow(int volume) {
  GlobalVolume = int8_t(volume);
  BuffToMix = 0;
  NextPos();
  const uint8_t* p = pc::Memory() + uint32_t(Mix1Addr) * 16;
  return std::vector<uint8_t>(p, p + ModSpeed);
}

TEST(EndToEnd, CardPlaysTheEngineBlocksAndTheFade) {
  const std::string program = SB_INTRO_PROGRAM;
  const std::string song = SB_INTRO_SONG;
  const std::string dir = song.substr(0, song.rfind('/'));
  if (access(program.c_str(), X_OK) != 0 || access(song.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "the program or its song is not built";
  }
  const std::string wav = boot::OutPath("wav"), portlog = boot::OutPath("portlog");
  std::remove(wav.c_str());
  int status = RunProgram(
      program, dir,
      {"INTRO_CLOCK=virtual", "INTRO_DISPLAY=none", "INTRO_CARD=A220 I7 D1 H5",
       "INTRO_KEYS=Space +3000 Esc", "INTRO_AUDIO=wav:" + wav, "INTRO_PORTLOG=" + portlog});
  ASSERT_EQ(status, 0);
  if (access(wav.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "this build's audio front-end writes no WAV file";
  }

  // The DSP's side of the run: installation, then one 0x14 per block, then 0xD3.
  std::vector<unsigned> sent;
  for (const PortAccess& a : AccessesTo(ReadPortLog(portlog), 0x22C, 0x22C)) {
    if (a.out) sent.push_back(a.value);
  }
  const std::vector<unsigned> install = {0xD3, 0xD1, 0xD1, 0x40, 211, 0x14, 2, 0};
  ASSERT_GT(sent.size(), install.size() + 1);
  EXPECT_EQ(std::vector<unsigned>(sent.begin(), sent.begin() + long(install.size())), install);
  EXPECT_EQ(sent.back(), 0xD3u);
  std::vector<uint32_t> counts;  // of the blocks after the first 3 bytes
  size_t i = install.size();
  for (; i + 2 < sent.size() && sent[i] == 0x14; i += 3)
    counts.push_back(sent[i + 1] | sent[i + 2] << 8);
  EXPECT_EQ(i, sent.size() - 1) << "nothing but block starts between installation and the end";
  ASSERT_GT(counts.size(), 60u) << "a few seconds of music";
  // The rest of the conversation: one reset, and one acknowledging read for the reset
  // and for every interrupt (one per block, and the last one that stops).
  std::vector<unsigned> resets;
  size_t acks = 0;
  for (const PortAccess& a : AccessesTo(ReadPortLog(portlog), 0x220, 0x22F)) {
    if (a.out && a.port == 0x226) resets.push_back(a.value);
    if (!a.out && a.port == 0x22E) acks++;
    EXPECT_TRUE(a.port == 0x226 || a.port == 0x22A || a.port == 0x22C || a.port == 0x22E)
        << std::hex << a.port;
  }
  EXPECT_EQ(resets, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(acks, 1 + counts.size() + 1);

  std::vector<uint8_t> played = ReadWavData(wav);

  // The same rows rendered by the engine on its own, at the program's rate.
  std::vector<int> volumes;  // the level each block was heard at
  boot::Machine reference;
  RunInMachine(&reference, [&] {
    Freq = 22050;
    ModSpeed = 2646;
    LoadXm(song.c_str());
    Mix1Addr = 0x2000;
    std::vector<uint8_t> first = RenderRow(64);
    size_t at = 0;
    ASSERT_GE(played.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + 3),
              std::vector<uint8_t>(first.begin(), first.begin() + 3));
    at = 3;
    // Each block is played whole, then the one silent byte after it; the main program
    // lowers the level only during the shutdown, one step at a time.
    std::vector<uint8_t> block = first;
    int volume = 64;
    for (size_t b = 0; b < counts.size(); b++) {
      SCOPED_TRACE(b);
      ASSERT_EQ(counts[b], block.size());
      ASSERT_LE(at + block.size() + 1, played.size());
      EXPECT_TRUE(std::equal(block.begin(), block.end(), played.begin() + long(at)));
      EXPECT_EQ(played[at + block.size()], 126);
      at += block.size() + 1;
      volumes.push_back(volume);
      if (b + 1 == counts.size()) break;
      // The next block: at the same level, or one step lower.
      size_t next = at;
      EngineState state = Save();
      std::vector<uint8_t> same = RenderRow(volume);
      if (!std::equal(same.begin(), same.end(), played.begin() + long(next))) {
        Restore(state);
        volume--;
        same = RenderRow(volume);
      }
      block = same;
    }
    EXPECT_EQ(at, played.size()) << "the WAV holds the played blocks and nothing else";
  });

  // The fade: 64 until the shutdown, then one step down every second block.
  size_t first_lower = 0;
  while (first_lower < volumes.size() && volumes[first_lower] == 64) first_lower++;
  ASSERT_LT(first_lower, volumes.size()) << "the level never fell";
  EXPECT_GT(first_lower, 30u) << "full level while the menu runs";
  int lowest = volumes.back();
  EXPECT_LE(lowest, 50);
  EXPECT_GE(lowest, 48);
  for (int v = 63; v > lowest; v--) {
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), v), 2) << "level " << v;
  }
}

// The whole song, once at full level and once with the master volume falling row by row
// (64 down to 0, again and again), mixed by each loop of the mixer the processor has: the
// bytes of every row are the plain loop's, which is what the DOS build runs.
TEST(EndToEnd, EveryMixLoopPlaysTheWholeSongAlike) {
  const std::string song = SB_INTRO_SONG;
  if (access(song.c_str(), R_OK) != 0) GTEST_SKIP() << "the song is not built";
  std::vector<uint8_t> mixed[3];
  boot::Machine machine;
  RunInMachine(&machine, [&] {
    LoadXm(song.c_str());
    ASSERT_GT(ModStatus.NrPatt, 0u);
    const EngineState start = Save();
    bool loops[kMaxChannels];
    std::memcpy(loops, TrackLoops, sizeof loops);
    for (MixKernel kernel : {kMixPlain, kMixSsse3, kMixAvx2}) {
      if (!MixKernelAvailable(kernel)) continue;
      UseMixKernel(kernel);
      for (bool falling : {false, true}) {
        Restore(start);
        std::memcpy(TrackLoops, loops, sizeof loops);
        Freq = 22050;
        ModSpeed = 2646;
        // Row by row as NextPos mixes them, until the song comes round to its restart.
        for (int row = 0; row < 100000; ++row) {
          GlobalVolume = static_cast<int8_t>(falling ? 64 - row % 65 : 64);
          const int32_t position = ModStatus.CurrPattern;
          const int channels = StartRow();
          if (row > 0 && ModStatus.CurrPattern < position) break;
          ModSpeed = std::min<int32_t>(std::max<int32_t>(ModSpeed, 0), kMaxBlock);
          MixBlock(ModSpeed, channels);
          ++ModStatus.CurrRow;
          mixed[kernel].insert(mixed[kernel].end(), SampBuff1, SampBuff1 + ModSpeed);
          for (int a = 0; a < channels; ++a) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&Track[a].SPos);
            mixed[kernel].insert(mixed[kernel].end(), p, p + sizeof Track[a].SPos);
          }
        }
      }
    }
  });
  UseMixKernel(kMixAvx2);  // back to the fastest there is
  ASSERT_GT(mixed[kMixPlain].size(), 2u * 100 * 22050) << "two rounds of the song";
  for (MixKernel kernel : {kMixSsse3, kMixAvx2}) {
    if (mixed[kernel].empty()) continue;
    ASSERT_EQ(mixed[kernel].size(), mixed[kMixPlain].size()) << "loop " << kernel;
    const auto at =
        std::mismatch(mixed[kernel].begin(), mixed[kernel].end(), mixed[kMixPlain].begin());
    EXPECT_TRUE(at.first == mixed[kernel].end())
        << "loop " << kernel << " differs from the plain loop at byte "
        << at.first - mixed[kernel].begin();
  }
}

#else

TEST(EndToEnd, CardPlaysTheEngineBlocksAndTheFade) {
  GTEST_SKIP() << "the music disk program or its song is not part of this build";
}

#endif

}  // namespace
