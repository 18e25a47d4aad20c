/*
 * Builds small songs in memory, serializes them with xmw::Write and compares the bytes at fixed
 * offsets with values worked out by hand. The tests follow the file's layout from the module
 * header through patterns and instruments to sample data, then cover truncation and writing to
 * disk. Offsets build on one another: with the usual header size the first pattern starts at 336,
 * and a song with one empty 1x1 pattern has its first instrument at kInst.
 */
#include "tools/xmwrite/xmwrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U16At(const Bytes& b, size_t at) {
  // Low byte first. at() throws when the output is too short, so a missing field fails the test
  // instead of reading beyond the vector.
  return b.at(at) | (b.at(at + 1) << 8);
}
uint32_t U32At(const Bytes& b, size_t at) {
  return U16At(b, at) | (U16At(b, at + 2) << 16);
}
std::string TextAt(const Bytes& b, size_t at, size_t n) {
  // Takes the range unchecked, so at + n must lie within the bytes.
  return std::string(b.begin() + at, b.begin() + at + n);
}

// The pattern gets no cells, and missing cells are written as empty, one byte each when packed.
xmw::Song OnePatternSong(uint16_t channels, int rows) {
  xmw::Song song;
  song.channels = channels;
  song.orders = {0};
  xmw::Pattern p;
  p.rows = rows;
  song.patterns.push_back(p);
  return song;
}

TEST(XmWrite, ModuleHeaderFieldsAtTheirOffsets) {
  xmw::Song song;
  song.name = "tune";
  song.channels = 5;
  song.tempo = 7;
  song.bpm = 130;
  song.restart = 2;
  song.orders = {3, 1, 4, 1, 5};
  song.patterns.resize(6);
  song.instruments.resize(2);
  const Bytes b = xmw::Write(song);

  EXPECT_EQ(TextAt(b, 0, 17), "Extended Module: ");
  // The name is padded with zero bytes to its 20-byte field.
  EXPECT_EQ(TextAt(b, 17, 20), std::string("tune") + std::string(16, '\0'));
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(U16At(b, 58), 0x0104u);
  // Counted from offset 60: 20 bytes of fields and the 256-byte order table.
  EXPECT_EQ(U32At(b, 60), 276u);
  EXPECT_EQ(U16At(b, 64), 5u);  // song length
  EXPECT_EQ(U16At(b, 66), 2u);
  EXPECT_EQ(U16At(b, 68), 5u);
  EXPECT_EQ(U16At(b, 70), 6u);
  EXPECT_EQ(U16At(b, 72), 2u);
  EXPECT_EQ(U16At(b, 74), 1u);
  EXPECT_EQ(U16At(b, 76), 7u);
  // The flags word, left at its default.
  EXPECT_EQ(U16At(b, 78), 130u);
  EXPECT_EQ(Bytes(b.begin() + 80, b.begin() + 86), (Bytes{3, 1, 4, 1, 5, 0}));
  EXPECT_EQ(b[80 + 255], 0);
  // The first pattern header follows the 276-byte header.
  EXPECT_EQ(U32At(b, 336), 9u);
}

TEST(XmWrite, StoredCountOverridesAndHeaderSizePadding) {
  xmw::Song song = OnePatternSong(1, 1);
  // These counts replace the real ones in the header alone; the song still holds one pattern and
  // no instruments.
  song.length = 40;
  song.pattern_count = 9;
  song.instrument_count = 3;
  // Four bytes more than the usual 276, so four zero bytes stand between the order table and the
  // pattern.
  song.header_size = 280;
  const Bytes b = xmw::Write(song);
  EXPECT_EQ(U16At(b, 64), 40u);
  EXPECT_EQ(U16At(b, 70), 9u);
  EXPECT_EQ(U16At(b, 72), 3u);
  EXPECT_EQ(U32At(b, 60), 280u);
  EXPECT_EQ(U32At(b, 336), 0u);  // padding
  EXPECT_EQ(U32At(b, 340), 9u);  // pattern at 60 + 280

  song.header_size = 20;  // a short header: the pattern starts inside the order table
  const Bytes s = xmw::Write(song);
  // 60 + 20 = 80, where the order table would otherwise begin.
  EXPECT_EQ(U32At(s, 80), 9u);
}

TEST(XmWrite, PackedCellsNameOnlyTheirFields) {
  xmw::Song song = OnePatternSong(2, 2);
  song.patterns[0].cells = {
      {49, 1, 0x40, 0x0F, 3},  // every field
      {0, 0, 0, 0, 0},         // empty
      {0, 2, 0, 0x0C, 0},      // instrument and effect type only
  };                           // the fourth cell is missing, so empty
  const Bytes b = xmw::Write(song);
  const size_t p = 336;
  // A mask byte is 0x80 plus a bit for each nonzero field: 1 note, 2 instrument, 4 volume, 8
  // effect type, 16 parameter. So 0x9F has all five, 0x8A is instrument and effect type, and 0x80
  // is an empty cell. The cells take 6 + 1 + 3 + 1 = 11 bytes.
  const Bytes data{0x9F, 49, 1, 0x40, 0x0F, 3, 0x80, 0x8A, 2, 0x0C, 0x80};
  EXPECT_EQ(U32At(b, p), 9u);
  EXPECT_EQ(b[p + 4], 0);          // packing type
  EXPECT_EQ(U16At(b, p + 5), 2u);  // rows
  EXPECT_EQ(U16At(b, p + 7), data.size());
  EXPECT_EQ(Bytes(b.begin() + p + 9, b.end()), data);
}

TEST(XmWrite, UnpackedCellsAreFivePlainBytes) {
  xmw::Song song = OnePatternSong(1, 2);
  song.patterns[0].unpacked = true;
  song.patterns[0].cells = {{49, 1, 0x20, 0, 0}};
  const Bytes b = xmw::Write(song);
  // Two rows of one channel at five bytes a cell; the missing second cell becomes five zeros.
  EXPECT_EQ(U16At(b, 336 + 7), 10u);
  EXPECT_EQ(Bytes(b.begin() + 336 + 9, b.end()), (Bytes{49, 1, 0x20, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(XmWrite, PatternHeaderOverrides) {
  xmw::Song song = OnePatternSong(1, 2);
  xmw::Pattern& p = song.patterns[0];
  p.header_length = 11;
  p.rows_field = 300;
  // Stored as given, although two raw bytes follow; the raw bytes stand in for encoded cells.
  p.packed_size = 0;
  p.raw = Bytes{0x81, 60};
  const Bytes b = xmw::Write(song);
  EXPECT_EQ(U32At(b, 336), 11u);
  EXPECT_EQ(U16At(b, 336 + 5), 300u);
  EXPECT_EQ(U16At(b, 336 + 7), 0u);
  EXPECT_EQ(U16At(b, 336 + 9), 0u);  // two padding bytes before the data
  EXPECT_EQ(Bytes(b.begin() + 336 + 11, b.end()), (Bytes{0x81, 60}));
}

// Offset of the first instrument of a song with one empty 1x1 pattern.
constexpr size_t kInst = 336 + 9 + 1;

TEST(XmWrite, InstrumentAndSampleHeaders) {
  xmw::Song song = OnePatternSong(1, 1);
  xmw::Instrument empty;
  empty.name = "none";
  xmw::Instrument bass;
  bass.name = "bass";
  xmw::Sample s;
  s.name = "saw";
  s.data = {0, 10, 20, 30, 40, 50};
  s.loop = 1;
  s.loop_start = 2;
  s.loop_length = 4;
  s.volume = 48;
  s.finetune = -16;
  s.panning = 100;
  s.relnote = -12;
  bass.samples.push_back(s);
  song.instruments = {empty, bass};
  const Bytes b = xmw::Write(song);

  EXPECT_EQ(U32At(b, kInst), 29u);
  EXPECT_EQ(TextAt(b, kInst + 4, 4), "none");
  EXPECT_EQ(U16At(b, kInst + 27), 0u);

  // An instrument without samples has a 29-byte header and nothing after it, so the next begins
  // right there.
  const size_t i = kInst + 29;
  EXPECT_EQ(U32At(b, i), 263u);
  EXPECT_EQ(TextAt(b, i + 4, 4), "bass");
  EXPECT_EQ(U16At(b, i + 27), 1u);
  EXPECT_EQ(U32At(b, i + 29), 40u);
  const size_t h = i + 263;
  EXPECT_EQ(U32At(b, h), 6u);
  EXPECT_EQ(U32At(b, h + 4), 2u);
  EXPECT_EQ(U32At(b, h + 8), 4u);
  EXPECT_EQ(b[h + 12], 48);
  // The byte is 240 unsigned; the cast brings back -16.
  EXPECT_EQ(static_cast<int8_t>(b[h + 13]), -16);
  EXPECT_EQ(b[h + 14], 1);  // forward loop, 8-bit
  EXPECT_EQ(b[h + 15], 100);
  EXPECT_EQ(static_cast<int8_t>(b[h + 16]), -12);
  EXPECT_EQ(TextAt(b, h + 18, 3), "saw");
  EXPECT_EQ(b.size(), h + 40 + 6);
}

TEST(XmWrite, HeaderSizeOverridesAreStoredAndPadded) {
  xmw::Song song = OnePatternSong(1, 1);
  xmw::Instrument inst;
  // Seven bytes above the usual 263, as 44 is four above the usual 40.
  inst.header_size = 270;
  inst.sample_header_size = 44;
  xmw::Sample s;
  s.data = {5};
  inst.samples = {s, s};
  song.instruments = {inst};
  const Bytes b = xmw::Write(song);
  EXPECT_EQ(U32At(b, kInst), 270u);
  EXPECT_EQ(U16At(b, kInst + 27), 2u);
  EXPECT_EQ(U32At(b, kInst + 29), 44u);
  // Both sample headers come first, each 44 bytes, then both samples' data.
  EXPECT_EQ(U32At(b, kInst + 270), 1u);
  EXPECT_EQ(U32At(b, kInst + 270 + 44), 1u);
  // Two headers of 44 make 88. The second sample stores 5 again, not 0, because the delta starts
  // over at zero for each sample.
  EXPECT_EQ(Bytes(b.begin() + kInst + 270 + 88, b.end()), (Bytes{5, 5}));
}

TEST(XmWrite, SampleDataIsDeltaCoded) {
  struct Case {
    std::vector<int16_t> points;
    bool sixteen_bit;
    Bytes stored;
  };
  // Each stored value is the point minus the one before, starting from 0: 10, 15, -5 gives 10, 5,
  // -20, and -20 is 236 as a byte. 16-bit deltas go low byte first, so 1000 = 0x03E8 is E8 03.
  const Case cases[] = {
      {{10, 15, -5}, false, {10, 5, 236}},
      {{100, -56}, false, {100, 100}},  // the delta wraps modulo 256
      {{-128, 127}, false, {0x80, 0xFF}},
      // 1000, then -2000 and 33767 modulo 65536
      {{1000, -1000, 32767}, true, {0xE8, 0x03, 0x30, 0xF8, 0xE7, 0x83}},
  };
  for (const Case& c : cases) {
    xmw::Song song = OnePatternSong(1, 1);
    xmw::Instrument inst;
    xmw::Sample s;
    s.data = c.points;
    s.sixteen_bit = c.sixteen_bit;
    // Loop points are given in points but stored in bytes, so 1 becomes 2 for 16-bit data.
    s.loop_start = 1;
    s.loop_length = 1;
    inst.samples = {s};
    song.instruments = {inst};
    const Bytes b = xmw::Write(song);
    const size_t h = kInst + 263;
    const uint32_t width = c.sixteen_bit ? 2 : 1;
    EXPECT_EQ(U32At(b, h), c.points.size() * width);
    EXPECT_EQ(U32At(b, h + 4), width);  // loop start in bytes
    EXPECT_EQ(U32At(b, h + 8), width);
    EXPECT_EQ(b[h + 14] & 0x10, c.sixteen_bit ? 0x10 : 0);
    EXPECT_EQ(Bytes(b.begin() + h + 40, b.end()), c.stored);
  }
}

TEST(XmWrite, TruncationCutsTheFile) {
  xmw::Song song = OnePatternSong(1, 1);
  const size_t full = xmw::Write(song).size();
  song.truncate_at = 100;
  EXPECT_EQ(xmw::Write(song).size(), 100u);
  song.truncate_at = full + 10;  // past the end: nothing to cut
  EXPECT_EQ(xmw::Write(song).size(), full);
}

TEST(XmWrite, WriteFileWritesTheBytesOrFails) {
  xmw::Song song = OnePatternSong(2, 3);
  const std::string path = testing::TempDir() + "xmwrite_test.xm";
  ASSERT_TRUE(xmw::WriteFile(song, path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Larger than the file, which is 336 + 9 + 6 = 351 bytes, so one read takes it all and the
  // resize trims the rest.
  Bytes read(4096);
  read.resize(std::fread(read.data(), 1, read.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(read, xmw::Write(song));

  // Cleared first, so that a nonzero value afterwards comes from the failed write.
  errno = 0;
  EXPECT_FALSE(xmw::WriteFile(song, testing::TempDir() + "no-such-dir/x.xm"));
  EXPECT_NE(errno, 0);
}

}  // namespace
