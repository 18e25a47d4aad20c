#include "host/audio/wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

std::string TestPath(const std::string& name) {
  return std::string(AUDIO_TEST_DIR) + "/" + name;
}

uint32_t Le(const std::vector<uint8_t>& f, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | f.at(at + i);
  return v;
}

// Parses the file as a canonical 44-byte-header WAV and checks every header field
// against the rate and the number of sound bytes it should describe.
void ExpectWav(const std::vector<uint8_t>& f, uint32_t rate, uint32_t data) {
  ASSERT_GE(f.size(), 44u);
  uint32_t pad = data & 1;
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
  EXPECT_EQ(Le(f, 4, 4), 36 + data + pad) << "RIFF size";
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(f, 16, 4), 16u) << "format chunk size";
  EXPECT_EQ(Le(f, 20, 2), 1u) << "PCM";
  EXPECT_EQ(Le(f, 22, 2), 1u) << "channels";
  EXPECT_EQ(Le(f, 24, 4), rate) << "sample rate";
  EXPECT_EQ(Le(f, 28, 4), rate) << "byte rate";
  EXPECT_EQ(Le(f, 32, 2), 1u) << "block align";
  EXPECT_EQ(Le(f, 34, 2), 8u) << "bits per sample";
  EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
  EXPECT_EQ(Le(f, 40, 4), data) << "data size";
  EXPECT_EQ(f.size(), 44 + data + pad) << "file size";
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// Whatever the sizes of the pieces (small card chunks, pieces larger than the writer's
// buffer, an odd total that needs the pad byte), the file holds exactly the bytes given,
// in order, under a header that matches them.
TEST(WavWriter, HoldsExactlyTheBytesWritten) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"card chunks", std::vector<size_t>(100, 64)},
      {"odd total", {64, 64, 1}},
      {"larger than the buffer", {3, 200000, 65536, 7}},
      {"one byte", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = TestPath("exact.wav");
    std::vector<uint8_t> all;
    host::audio::WavWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path, &error)) << error;
    uint32_t seed = 1;
    for (size_t n : c.pieces) {
      std::vector<uint8_t> piece = Pattern(n, seed++);
      EXPECT_TRUE(w.Write(piece.data(), piece.size(), 22222));
      all.insert(all.end(), piece.begin(), piece.end());
    }
    w.Close();
    std::vector<uint8_t> f = testfiles::ReadBytes(path);
    ExpectWav(f, 22222, static_cast<uint32_t>(all.size()));
    ASSERT_GE(f.size(), 44 + all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), f.begin() + 44));
  }
}

// The header's rate is the rate of the first bytes; bytes at a later, different rate are
// still kept as they are, and the writer says the rate changed.
TEST(WavWriter, RateOfTheFirstBytes) {
  std::string path = TestPath("rate.wav");
  host::audio::WavWriter w;
  ASSERT_TRUE(w.Open(path, nullptr));
  uint8_t a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(w.Write(a, 10, 11111));
  EXPECT_TRUE(w.Write(a, 10, 11111));
  EXPECT_FALSE(w.Write(a, 4, 45454));
  w.Close();
  std::vector<uint8_t> f = testfiles::ReadBytes(path);
  ExpectWav(f, 11111, 24);
  EXPECT_EQ(f[44 + 20], 1);
  EXPECT_EQ(f[44 + 23], 4);
}

// A run that plays nothing still leaves a valid, empty file.
TEST(WavWriter, NothingPlayedIsAnEmptyValidFile) {
  std::string path = TestPath("empty.wav");
  {
    host::audio::WavWriter w;
    ASSERT_TRUE(w.Open(path, nullptr));
  }  // the destructor closes it
  ExpectWav(testfiles::ReadBytes(path), host::audio::WavWriter::kDefaultRate, 0);
}

// After Finish the file on disk is complete and consistent (what a fatal end leaves);
// writing then goes on, over the pad byte, and the final file has it all. In between the
// sound goes to the file a whole buffer at a time, and the header keeps the sizes of the
// last Finish until the next.
TEST(WavWriter, SizesCompletedByFinish) {
  std::string path = TestPath("patched.wav");
  host::audio::WavWriter w;
  ASSERT_TRUE(w.Open(path, nullptr));
  std::vector<uint8_t> first = Pattern(101, 7);
  w.Write(first.data(), first.size(), 22222);
  w.Finish();
  std::vector<uint8_t> f = testfiles::ReadBytes(path);
  ExpectWav(f, 22222, 101);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), f.begin() + 44));

  const size_t more = host::audio::WavWriter::kBufferBytes + 100000;
  std::vector<uint8_t> second = Pattern(more, 8);
  w.Write(second.data(), second.size(), 22222);
  f = testfiles::ReadBytes(path);  // one buffer's worth has gone out by now, no Finish
  EXPECT_EQ(f.size(), 44 + 101 + host::audio::WavWriter::kBufferBytes);
  EXPECT_EQ(Le(f, 40, 4), 101u) << "the header changes only at Finish";
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 1000, f.begin() + 44 + 101));

  w.Finish();
  w.Finish();  // twice is harmless
  w.Close();
  f = testfiles::ReadBytes(path);
  ExpectWav(f, 22222, 101 + more);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), f.begin() + 44));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), f.begin() + 44 + 101));
}

TEST(WavWriter, FileThatCannotBeCreated) {
  host::audio::WavWriter w;
  std::string error;
  EXPECT_FALSE(w.Open(TestPath("no-such-dir/x.wav"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(w.IsOpen());
  uint8_t b = 0x80;
  EXPECT_FALSE(w.Write(&b, 1, 22222));  // harmless when not open
}

}  // namespace
