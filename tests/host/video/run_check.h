// What a run of the disk wrote beside its video, read back to check the video against:
// the card's blocks from the port log, the card's bytes from the WAV file, the pictures
// from the frame record drawn by the raster.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/raster/frame_picture.h"
#include "host/raster/raster.h"
#include "host/record/record.h"
#include "machine/seams.h"
#include "tests/support/files.h"
#include "tests/support/records.h"

namespace testvideo {

// Frame n's retrace, and the length of a frame in seconds: the VGA's.
inline int64_t RetraceStart(uint64_t n) {
  return pc::RetraceTime(n);
}
inline constexpr double kFrameSeconds = static_cast<double>(pc::kFrameTimeNum) / pc::kFrameTimeDen;

// One single-cycle transfer of the card: when its command took effect (the port log's
// microsecond) and how many bytes it plays.
struct CardBlock {
  long long us;
  uint32_t bytes;
};

// The transfers started through the DSP's command port `port`, from the port log. The
// driver sends commands 0x14 (two length bytes), 0x40 (one byte) and ones without
// parameters; anything else fails the test.
inline std::vector<CardBlock> CardBlocks(const std::string& portlog, unsigned port = 0x22C) {
  std::vector<CardBlock> blocks;
  std::ifstream in(portlog);
  std::string line;
  std::vector<std::pair<long long, unsigned>> sent;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long long us;
    std::string dir;
    unsigned p, value;
    fields >> us >> dir >> std::hex >> p >> value;
    if (fields && dir == "out" && p == port) sent.emplace_back(us, value);
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    const unsigned command = sent[i].second;
    if (command == 0x14 && i + 2 < sent.size()) {
      blocks.push_back({sent[i + 2].first, (sent[i + 1].second | sent[i + 2].second << 8) + 1});
      i += 2;
    } else if (command == 0x40) {
      ++i;
    } else if (command != 0xD1 && command != 0xD3) {
      ADD_FAILURE() << "DSP command " << std::hex << command << " in " << portlog;
    }
  }
  return blocks;
}

// Where each block landed in the track (sample index), and how far from its emulated time.
struct Placement {
  std::vector<int64_t> starts;
  double worst_early = 0, worst_late = 0;  // in samples
  uint64_t held_inside = 0;                // samples held between chunks of a block
};

// The card's true sample period for time constant 211, and the bytes it pulls at a time:
// the DSP plays block b's chunk k at b's start + 64 k periods.
inline constexpr int64_t kCardPeriod = 45'000;
inline constexpr uint32_t kCardChunk = 64;

// Checks that `track` (at `rate`, sample 0 at emulated time `start`) holds every byte the
// card played (`wav`, the WAV of the same run), chunk by chunk: each chunk starts at the
// track sample nearest to its emulated time, or right after the chunk before when it
// would otherwise overlap it by less than a sample, with the level of the last byte held
// in between (128 before the first) and to the end. The port log's times are whole
// microseconds: a chunk within that of a half-sample boundary may land on either side.
inline Placement ExpectTrackHoldsBlocks(const std::vector<uint8_t>& track,
                                        const std::vector<uint8_t>& wav,
                                        const std::vector<CardBlock>& blocks, int64_t start,
                                        uint32_t rate = 22223) {
  Placement placed;
  int64_t pos = 0;
  size_t used = 0;
  uint8_t level = 128;
  auto held = [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i)
      if (track[size_t(i)] != level) return false;
    return true;
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    const CardBlock& block = blocks[b];
    if (used + block.bytes > wav.size()) {
      ADD_FAILURE() << "the WAV holds fewer bytes than the blocks played, at block " << b;
      return placed;
    }
    for (uint32_t at = 0; at < block.bytes; at += kCardChunk) {
      const uint32_t n = std::min(kCardChunk, block.bytes - at);
      const int64_t t = block.us * 1000 + at * kCardPeriod - start;
      const double lo = static_cast<double>(t) * rate / 1e9;
      const double hi = static_cast<double>(t + 999) * rate / 1e9;
      if (hi < 0) {  // before the first picture: not in the video
        used += n;
        continue;
      }
      int64_t s = -1;
      for (int64_t c :
           {std::max<int64_t>(pos, std::llround(lo)), std::max<int64_t>(pos, std::llround(hi))}) {
        if (c + static_cast<int64_t>(n) > static_cast<int64_t>(track.size())) continue;
        if (std::equal(wav.begin() + long(used), wav.begin() + long(used + n), track.begin() + c) &&
            held(pos, c)) {
          s = c;
          break;
        }
      }
      if (s < 0) {
        ADD_FAILURE() << "block " << b << ", byte " << at << " (" << block.us << " us, sample "
                      << lo << ") is not where its time puts it";
        return placed;
      }
      if (at == 0) {
        placed.starts.push_back(s);
      } else {
        placed.held_inside += static_cast<uint64_t>(s - pos);
      }
      placed.worst_early = std::max(placed.worst_early, lo - static_cast<double>(s));
      placed.worst_late = std::max(placed.worst_late, static_cast<double>(s) - hi);
      pos = s + n;
      used += n;
      level = wav[used - 1];
    }
  }
  EXPECT_EQ(used, wav.size()) << "every byte the card played is in the track";
  EXPECT_TRUE(held(pos, static_cast<int64_t>(track.size()))) << "the last level held to the end";
  return placed;
}

// The raster of the record's picture at retrace n: its text and colours, the blink of
// frame n, its cursor.
inline std::vector<uint8_t> RecordPicture(const rec::Record& record, uint64_t n) {
  const rec::Frame* f = record.At(static_cast<uint32_t>(n));
  std::vector<uint8_t> rgb(raster::kBytes);
  if (f == nullptr) return rgb;
  raster::Draw(raster::FramePicture(f->MachineFrame(n)), raster::DefaultFont(), rgb.data());
  return rgb;
}

// Starts `program` in `dir` with `env` added to the environment (standard error to
// `err_path` when given); returns its process id.
inline pid_t Start(const std::string& program, const std::string& dir,
                   const std::vector<std::string>& env, const std::string& err_path = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const char* name : {"BLASTER", "INTRO_RECORD", "INTRO_PORTLOG", "INTRO_KEYS",
                             "INTRO_VIDEO", "INTRO_VIDEO_SIZE", "INTRO_VIDEO_CODEC", "INTRO_AUDIO"})
      unsetenv(name);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!err_path.empty()) {
      std::FILE* f = std::fopen(err_path.c_str(), "w");
      if (f != nullptr) dup2(fileno(f), 2);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit status of `pid`; minus the signal for one that a signal ended without its
// own way out.
inline int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

}  // namespace testvideo
