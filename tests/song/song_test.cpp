// Checks the song file the build made: its shape, how long it plays before it comes
// round again, and that it stays inside what the engine plays well.
#include "tools/makesong/song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

// The published layout, read independently of the writer that made the file.
struct Cell {
  int note = 0, inst = 0, vol = 0, fx = 0, param = 0;
};

struct Sample {
  int length = 0, loop_start = 0, loop_length = 0;
  int volume = 0, finetune = 0, type = 0, relnote = 0;
  int peak = 0;  // largest |point|
};

struct Song {
  int length = 0, restart = 0, channels = 0, tempo = 0, bpm = 0;
  std::vector<int> orders;
  std::vector<int> rows;                    // per pattern
  std::vector<std::vector<Cell>> patterns;  // rows x channels
  std::vector<int> sample_counts;           // per instrument
  std::vector<Sample> samples;              // the first sample of each instrument
};

class Reader {
 public:
  explicit Reader(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  bool Ok() const { return ok_; }
  size_t Pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }
  int U8() {
    if (pos_ >= b_.size()) {
      ok_ = false;
      return 0;
    }
    return b_[pos_++];
  }
  int S8() { return static_cast<int8_t>(U8()); }
  int U16() { return U8() | (U8() << 8); }
  int U32() { return U16() | (U16() << 16); }
  size_t Size() const { return b_.size(); }

 private:
  std::vector<uint8_t> b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool Parse(std::vector<uint8_t> bytes, Song& s) {
  Reader r(std::move(bytes));
  r.Seek(60);
  const int header = r.U32();
  s.length = r.U16();
  s.restart = r.U16();
  s.channels = r.U16();
  const int patterns = r.U16();
  const int instruments = r.U16();
  r.U16();  // flags
  s.tempo = r.U16();
  s.bpm = r.U16();
  for (int i = 0; i < 256; ++i) s.orders.push_back(r.U8());
  s.orders.resize(s.length);
  r.Seek(60 + header);
  for (int p = 0; p < patterns; ++p) {
    const size_t start = r.Pos();
    const int header_length = r.U32();
    r.U8();
    const int rows = r.U16();
    const int packed = r.U16();
    r.Seek(start + header_length);
    const size_t data = r.Pos();
    std::vector<Cell> cells(rows * s.channels);
    for (Cell& c : cells) {
      const int first = r.U8();
      const int mask = (first & 0x80) ? first : 0x1F;
      if (!(first & 0x80)) {
        c.note = first;
      } else if (mask & 1) {
        c.note = r.U8();
      }
      if (mask & 2) c.inst = r.U8();
      if (mask & 4) c.vol = r.U8();
      if (mask & 8) c.fx = r.U8();
      if (mask & 16) c.param = r.U8();
    }
    if (r.Pos() - data != static_cast<size_t>(packed)) return false;
    s.rows.push_back(rows);
    s.patterns.push_back(cells);
  }
  for (int i = 0; i < instruments; ++i) {
    const size_t start = r.Pos();
    const int size = r.U32();
    r.Seek(start + 27);
    const int count = r.U16();
    s.sample_counts.push_back(count);
    if (count == 0) {
      r.Seek(start + size);
      s.samples.push_back({});
      continue;
    }
    const int sample_header = r.U32();
    r.Seek(start + size);
    std::vector<Sample> headers(count);
    for (Sample& h : headers) {
      const size_t at = r.Pos();
      h.length = r.U32();
      h.loop_start = r.U32();
      h.loop_length = r.U32();
      h.volume = r.U8();
      h.finetune = r.S8();
      h.type = r.U8();
      r.U8();  // panning
      h.relnote = r.S8();
      r.Seek(at + sample_header);
    }
    for (Sample& h : headers) {
      int8_t v = 0;
      for (int k = 0; k < h.length; ++k) {
        v = static_cast<int8_t>(v + r.U8());
        h.peak = std::max(h.peak, std::abs(static_cast<int>(v)));
      }
    }
    s.samples.push_back(headers[0]);
  }
  return r.Ok() && r.Pos() == r.Size();
}

class SongFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    song_ = new Song;
    parsed_ = Parse(testfiles::ReadBytes(SONG_FILE), *song_);
  }
  static void TearDownTestSuite() { delete song_; }
  void SetUp() override { ASSERT_TRUE(parsed_) << SONG_FILE << " is missing or malformed"; }

  static Song* song_;
  static bool parsed_;
};
Song* SongFile::song_ = nullptr;
bool SongFile::parsed_ = false;

TEST_F(SongFile, HasTheIntendedShape) {
  const Song& s = *song_;
  EXPECT_EQ(s.length, song::kLength);
  EXPECT_EQ(s.restart, song::kRestart);
  EXPECT_LT(s.restart, s.length);
  EXPECT_EQ(s.tempo, song::kSpeed);
  EXPECT_EQ(s.bpm, song::kBpm);
  EXPECT_EQ(s.channels, song::kChannels);
  EXPECT_EQ(s.orders, std::vector<int>(std::begin(song::kOrder), std::end(song::kOrder)));
  for (int p : s.orders) {
    ASSERT_LT(p, static_cast<int>(s.patterns.size()));
    EXPECT_LE(s.rows[p], 128) << "pattern " << p;
  }
}

// Seconds from the start of position `from` until play passes the last position, with
// rows lasting speed/50 s, set-speed effects (1-31; 0 and 32 and up change nothing worth
// counting here) and pattern breaks honoured.
double SecondsToEnd(const Song& s, int from, int& speed) {
  double seconds = 0;
  for (int pos = from; pos < s.length; ++pos) {
    const int p = s.orders[pos];
    for (int row = 0; row < s.rows[p]; ++row) {
      bool brk = false;
      for (int ch = 0; ch < s.channels; ++ch) {
        const Cell& c = s.patterns[p][row * s.channels + ch];
        if (c.fx == 0x0F && c.param <= 31) speed = c.param;
        if (c.fx == 0x0D) brk = true;
      }
      seconds += speed / 50.0;
      if (brk) break;
    }
  }
  return seconds;
}

TEST_F(SongFile, PlaysOverAMinuteBeforeComingRound) {
  int speed = song_->tempo;
  const double first = SecondsToEnd(*song_, 0, speed);
  const double loop = SecondsToEnd(*song_, song_->restart, speed);
  EXPECT_GE(first, 60.0);
  EXPECT_GE(loop, 60.0);  // the part that repeats is itself over a minute
  // A second time round plays the same as the first.
  EXPECT_DOUBLE_EQ(SecondsToEnd(*song_, song_->restart, speed), loop);
}

TEST_F(SongFile, InstrumentsAreWhatTheEnginePlays) {
  const Song& s = *song_;
  ASSERT_FALSE(s.samples.empty());
  for (size_t i = 0; i < s.samples.size(); ++i) {
    const Sample& smp = s.samples[i];
    SCOPED_TRACE("instrument " + std::to_string(i + 1));
    EXPECT_EQ(s.sample_counts[i], 1);
    EXPECT_EQ(smp.type & 0x10, 0) << "16-bit";
    EXPECT_LE(smp.type & 3, 1) << "only forward loops";
    EXPECT_LE(smp.volume, 64);
    if (smp.type & 1) {
      EXPECT_GT(smp.loop_length, 0);
      EXPECT_LE(smp.loop_start + smp.loop_length, smp.length);
    }
  }
}

// Follows every channel's instrument and volume through the whole song and once more
// round the loop: every note must land on a period of the table, every volume stay in
// 0-64 (the engine does not stop a slide there), and the loudest the channels can be
// together must fit the mix accumulator without wrapping.
TEST_F(SongFile, NotesAndLevelsStayInRange) {
  const Song& s = *song_;
  const int n = static_cast<int>(s.samples.size());
  std::vector<int> inst(s.channels, 0), volume(s.channels, 64), loudest(s.channels, 0);
  auto play = [&](int from) {
    for (int pos = from; pos < s.length; ++pos) {
      const int p = s.orders[pos];
      for (int row = 0; row < s.rows[p]; ++row) {
        bool brk = false;
        for (int ch = 0; ch < s.channels; ++ch) {
          const Cell& c = s.patterns[p][row * s.channels + ch];
          SCOPED_TRACE("position " + std::to_string(pos) + " row " + std::to_string(row) +
                       " channel " + std::to_string(ch));
          if (c.inst) {
            ASSERT_LE(c.inst, n);
            inst[ch] = c.inst;
          }
          if (c.note) {
            ASSERT_GT(inst[ch], 0) << "a note before any instrument";
            const int index = c.note + s.samples[inst[ch] - 1].relnote - 2;
            EXPECT_GE(index, 0);
            EXPECT_LE(index, 94);  // entry 95 is period 0
          }
          if (c.vol >= 0x10 && c.vol <= 0x50) volume[ch] = c.vol - 0x10;
          if ((c.vol >> 4) == 6 || (c.vol >> 4) == 8) --volume[ch];
          if ((c.vol >> 4) == 7 || (c.vol >> 4) == 9) ++volume[ch];
          if (c.fx == 0x0C) volume[ch] = c.param;
          if (c.fx == 0x0A) volume[ch] += (c.param >> 4) ? (c.param >> 4) : -c.param;
          if (c.fx == 0x0D) brk = true;
          EXPECT_GE(volume[ch], 0);
          EXPECT_LE(volume[ch], 64);
          if (inst[ch]) {
            const Sample& smp = s.samples[inst[ch] - 1];
            const int weight = (volume[ch] >> 2) + (smp.volume >> 1);
            loudest[ch] = std::max(loudest[ch], weight * smp.peak);
          }
        }
        if (brk) break;
      }
    }
  };
  play(0);
  play(s.restart);
  int sum = 0;
  for (int l : loudest) sum += l;
  // The accumulator starts at 32278 and wraps past 0 or 65535.
  EXPECT_LT(sum, 32000);
  EXPECT_GT(sum, 16000) << "the song is needlessly quiet";
}

// The program's own song inspector takes the file as it is: it fits, and nothing in it
// would play differently here than in a tracker.
TEST_F(SongFile, InspectorFindsNothingToWarnAbout) {
  const std::string command = std::string("'") + XMINFO + "' '" + SONG_FILE + "' 2>&1";
  std::FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, out)) text += line;
  EXPECT_EQ(pclose(out), 0) << text;
  EXPECT_NE(text.find("fits: yes"), std::string::npos) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;
}

}  // namespace
