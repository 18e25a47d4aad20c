// Hostile files kept as fixtures, each named after what it broke or could break: headers
// that send the walk back over itself or far past the end, counts a small file cannot
// hold, loop points whose sum wraps. Every one must leave the tables untouched (rejected)
// or filled within the bounds the engine relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/xm/tables.h"
#include "xm/check.h"

namespace {

// What the engine relies on in a loaded song.
void ExpectSane(const xmtest::Snapshot& s) {
  EXPECT_LE(s.status.NrChannels, kMaxChannels);
  EXPECT_GE(s.mod_speed, 0);
  EXPECT_LE(s.mod_speed, kMaxBlock);
  EXPECT_LE(s.status.NrPatt, 256u);
  for (uint32_t k = 0; k < s.status.NrPatt || k == 0; ++k) EXPECT_LT(s.order[k], kMaxPatterns);
  EXPECT_LT(s.order[s.status.Restart], kMaxPatterns);
  for (int p = 0; p < 255; ++p) EXPECT_LE(s.status.Rows[p], kMaxRows);
  for (const INSTRUMENT& in : s.inst) {
    EXPECT_GE(in.Size, 0);
    EXPECT_GE(in.SampStart, 0);
    EXPECT_LE(static_cast<int64_t>(in.SampStart) + in.Size, kMaxSampleBytes);
  }
}

TEST(Regression, HostileFilesLeaveTheTablesUntouchedOrSane) {
  const xmtest::Snapshot fresh = xmtest::Fresh();
  XmScan* scan = new XmScan;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(XM_FIXTURES)) {
    if (entry.path().extension() != ".xm") continue;
    ++files;
    const std::string path = entry.path().string();
    SCOPED_TRACE(entry.path().filename().string());
    const bool fits = CheckXm(path.c_str(), 22050, scan);
    xmtest::ResetTables();
    LoadXm(path.c_str());
    const xmtest::Snapshot loaded = xmtest::Take();
    if (fits) {
      EXPECT_NE(xmtest::Diff(loaded, fresh), "");
      ExpectSane(loaded);
    } else {
      EXPECT_EQ(xmtest::Diff(loaded, fresh), "");
    }
  }
  EXPECT_GT(files, 0);
  delete scan;
}

// Random damage to a good song: every damaged file is either rejected with the tables
// untouched, or loaded within bounds, and the check's verdict is what the load does.
TEST(Regression, DamagedSongsLeaveTheTablesUntouchedOrSane) {
  xmw::Song song;
  song.channels = 3;
  song.orders = {0, 1, 0};
  song.patterns.resize(2);
  song.patterns[0].rows = 16;
  song.patterns[0].cells = {{49, 1, 0x40, 0xC, 0x20}, {}, {61, 2, 0x65, 0xA, 0x0F}};
  song.patterns[1].rows = 8;
  for (int k = 0; k < 2; ++k) {
    xmw::Instrument in;
    xmw::Sample s;
    s.data.assign(40, static_cast<int16_t>(10 * k - 5));
    s.loop = 1;
    s.loop_length = 20;
    in.samples.push_back(s);
    song.instruments.push_back(in);
  }
  const std::vector<uint8_t> good = xmw::Write(song);
  const xmtest::Snapshot fresh = xmtest::Fresh();
  XmScan* scan = new XmScan;
  std::mt19937 rng(7);
  int loaded = 0;
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    std::vector<uint8_t> bytes = good;
    const int hits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int h = 0; h < hits; ++h) {
      const size_t at = std::uniform_int_distribution<size_t>(60, bytes.size() - 1)(rng);
      bytes[at] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    if (i % 5 == 0) bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(rng));
    const std::string path = xmtest::WriteTemp(bytes);
    const bool fits = CheckXm(path.c_str(), 22050, scan);
    std::remove(path.c_str());
    const xmtest::Snapshot s = xmtest::LoadFresh(bytes);
    if (fits) {
      ++loaded;
      EXPECT_NE(xmtest::Diff(s, fresh), "");
      ExpectSane(s);
    } else {
      EXPECT_EQ(xmtest::Diff(s, fresh), "");
    }
  }
  EXPECT_GT(loaded, 0);
  delete scan;
}

// The overflowing loop points fit the tables: the loop end wraps as unsigned arithmetic
// does, and nothing else moves.
TEST(Regression, LoopPointsThatOverflowWrap) {
  const std::string path = std::string(XM_FIXTURES) + "/loop-points-that-overflow.xm";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const xmtest::Snapshot loaded = xmtest::LoadFresh(bytes);
  EXPECT_EQ(static_cast<uint32_t>(loaded.inst[0].LoopStart), 0xFFFFFFF0u);
  EXPECT_EQ(static_cast<uint32_t>(loaded.inst[0].LoopEnd), 0xFFFFFFF0u + 0x7FFFFFFFu);
  EXPECT_EQ(loaded.inst[0].Size, 4);
}

}  // namespace
