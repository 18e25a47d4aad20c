// The title's fade-in in DOSBox at 30000 cycles, with the music playing: its 63 steps
// take 63 frames, one retrace each, although the card's interrupt mixes a whole row
// while the fade runs (a row that covers a retrace pulse made the wait miss it).
//
// DOSBox records its video (ZMBV, one chunk per frame at the VGA's frame rate) from the
// DOS prompt on; the recording is started and stopped by a key of its own, bound by a
// mapper file (X keeps Ctrl+Alt+F5 for itself). The frames are told apart by the size of
// their chunks alone: an unchanged frame's chunk is 24 bytes, the cursor's or the title's
// blink changes a few cells (under 250 bytes), a fade step changes every cell it colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/dos/harness.h"
#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = std::string(DOS_BUILD_DIR) + "/INTRO.EXE";
const std::string kSong = std::string(DOS_BUILD_DIR) + "/INTRO.XM";

struct Chunk {
  uint32_t size;
  bool key_frame;  // bit 0 of a ZMBV frame's first byte: a whole picture, not a change
};

// The video chunks of an AVI file as far as they are written. While DOSBox records, the
// file's first 500 bytes are a blank space for the headers (written when it stops), and
// the chunks follow them.
std::vector<Chunk> VideoChunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Chunk> chunks;
  const size_t movi = d.find("movi");
  size_t at = movi == std::string::npos ? 500 : movi + 4;
  while (at + 8 <= d.size()) {
    uint32_t size;
    std::memcpy(&size, d.data() + at + 4, 4);
    if (d.compare(at, 4, "idx1") == 0 || at + 8 + size > d.size()) break;
    if (d.compare(at + 2, 2, "dc") == 0) {
      chunks.push_back({size, size > 0 && (d[at + 8] & 1) != 0});
    }
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// The first and last frame of each run of 30 or more changed frames (gaps of up to 8
// unchanged ones inside a run: a fade step that changes no visible level).
struct FadeRun {
  size_t first, last;
};
std::vector<FadeRun> Fades(const std::vector<Chunk>& chunks) {
  std::vector<std::vector<size_t>> runs;
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (chunks[k].size <= 300 || chunks[k].key_frame) continue;
    if (runs.empty() || k - runs.back().back() > 8) runs.emplace_back();
    runs.back().push_back(k);
  }
  std::vector<FadeRun> fades;
  for (const auto& r : runs) {
    if (r.size() >= 30) fades.push_back({r.front(), r.back()});
  }
  return fades;
}

// The start-up fade and then the title's fade-in (from black, while the music plays),
// with the title at rest for two seconds after it.
TEST(DosFades, TheTitleFadesInOverSixtyThreeFramesWhileTheMusicPlays) {
  std::string skip;
  if (!dosbox::Available(&skip)) GTEST_SKIP() << "not installed: " << skip;
  for (const std::string& need : {kExe, kSong}) {
    if (!fs::exists(need)) GTEST_SKIP() << "no " << need << " (scripts/dos builds it)";
  }
  const std::string dir = std::string(TEST_WORK_DIR) + "/fade";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(kExe, dir + "/INTRO.EXE");
  fs::copy_file(kSong, dir + "/INTRO.XM");
  // F7 (SDL's key 288) starts and stops the video recording, and space is the one key
  // typed (the mapper file replaces all of DOSBox's bindings).
  std::ofstream(dir + "/MAPPER.MAP") << "hand_video \"key 288\"\nkey_space \"key 32\"\n";

  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"pause", "INTRO.EXE"};  // the recording starts at the prompt
  options.extra = {"sdl mapperfile=" + dir + "/MAPPER.MAP", "render frameskip=0"};
  ASSERT_TRUE(box.Start(options)) << box.Error();

  // DOSBox makes the file at the first frame it records, which on a busy machine may come
  // long after the key: F7 again only once none came for seconds (the key was lost while
  // DOSBox started), as a second F7 before the file would stop the recording again.
  std::string avi;
  const bool recording = testcmd::WaitFor(
      [&] {
        box.Key("F7");
        return testcmd::WaitFor(
            [&] {
              for (const auto& entry : fs::directory_iterator(box.Captures())) {
                if (entry.path().extension() == ".avi") avi = entry.path().string();
              }
              return !avi.empty();
            },
            5);
      },
      30);
  ASSERT_TRUE(recording) << "DOSBox did not start its video recording";
  ASSERT_TRUE(box.Key("space"));

  std::vector<Chunk> chunks;
  std::vector<FadeRun> fades;
  testcmd::WaitFor(
      [&] {
        chunks = VideoChunks(avi);
        fades = Fades(chunks);
        return fades.size() >= 2 && chunks.size() - fades.back().last > 140;
      },
      60);
  box.Key("F7");
  box.Stop();
  ASSERT_GE(fades.size(), 2u) << "the start-up fade and the title's fade-in, in " << chunks.size()
                              << " frames";
  // Its first step leaves every colour below level 1 (they start below 1 after the
  // start-up fades), so the first frame that changes shows step 2.
  const size_t frames = fades.back().last - fades.back().first + 2;
  std::cout << "the title's fade-in took " << frames << " frames\n";
  EXPECT_GE(frames, 62u);
  EXPECT_LE(frames, 64u) << "the fade-in took " << frames << " frames for its 63 steps";
}

}  // namespace
