// The loader on files of the fixed layout: every case is also loaded by the step-by-step
// reference loader, and the two must leave every table byte for byte the same.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/xm/tables.h"
#include "xm/check.h"

namespace {

using xmtest::Snapshot;

// The values are the decoded points. The file stores differences between neighbours, which Write
// works out.
xmw::Sample Points(std::vector<int16_t> data) {
  xmw::Sample s;
  s.data = std::move(data);
  return s;
}

xmw::Instrument OneSample(xmw::Sample s) {
  xmw::Instrument in;
  in.samples.push_back(std::move(s));
  return in;
}

// One pattern of `rows` rows over `channels` channels, one silent instrument.
xmw::Song Small(uint16_t channels = 2, int rows = 4) {
  xmw::Song song;
  song.channels = channels;
  song.orders = {0};
  xmw::Pattern p;
  p.rows = rows;
  song.patterns.push_back(p);
  song.instruments.push_back(OneSample(Points({1, 2, 3})));
  return song;
}

// The bytes are stored as the pattern's data in place of packed cells, so they must hold exactly
// rows times channels cells; otherwise whatever follows is read out of step.
xmw::Pattern Raw(int rows, std::vector<uint8_t> data) {
  xmw::Pattern p;
  p.rows = rows;
  p.raw = std::move(data);
  return p;
}

bool Is(const PATTERN& c, int note, int inst, int vol, int fx, int param) {
  return c.Note == note && c.Inst == inst && c.Volume == vol && c.EffectType == fx &&
         c.EffectParam == param;
}

// Indexes the flat copy of the table with the table's full dimensions, not the song's. With 128
// rows and 32 channels, pattern 1, row 2, channel 3 is (1 * 128 + 2) * 32 + 3 = 4163.
const PATTERN& Cell(const Snapshot& s, int p, int r, int c) {
  return s.patt[(static_cast<size_t>(p) * kMaxRows + r) * kMaxChannels + c];
}

struct EdgeCase {
  const char* name;
  std::function<xmw::Song()> song;
  // Pins the expected values themselves, so that the loader and the reference cannot pass by
  // sharing the same mistake.
  std::function<void(const Snapshot&)> check;
};

// Packed cell 0x80 (nothing), note only, instrument only, then an unpacked cell whose
// first byte is the note 49.
const std::vector<uint8_t> kFourCells = {0x80, 0x81, 49, 0x82, 3, 49, 1, 0x40, 0x0F, 0x06};

// Two rows of two channels use all ten bytes: 0x80 has no field bits, 0x81 is followed by a note,
// 0x82 by an instrument, and 49 has its top bit clear, so it is the first of five plain bytes. A
// missing note reads as 128, other missing fields as 0.
void FourCellsDecoded(const Snapshot& s) {
  EXPECT_TRUE(Is(Cell(s, 0, 0, 0), 128, 0, 0, 0, 0));
  EXPECT_TRUE(Is(Cell(s, 0, 0, 1), 49, 0, 0, 0, 0));
  EXPECT_TRUE(Is(Cell(s, 0, 1, 0), 128, 3, 0, 0, 0));
  EXPECT_TRUE(Is(Cell(s, 0, 1, 1), 49, 1, 0x40, 0x0F, 0x06));
  // Beyond the row count and beyond the channel count: the empty cell.
  EXPECT_TRUE(Is(Cell(s, 0, 2, 0), 128, 0, 0, 0, 0));
  EXPECT_TRUE(Is(Cell(s, 0, 0, 2), 128, 0, 0, 0, 0));
  // The last cell of the whole table: patterns that the file does not have are marked empty too.
  EXPECT_TRUE(Is(Cell(s, 127, 127, 31), 128, 0, 0, 0, 0));
  EXPECT_EQ(s.status.Rows[0], 2);
}

const EdgeCase kEdgeCases[] = {
    {"packed and unpacked cells",
     [] {
       xmw::Song song = Small();
       song.patterns[0] = Raw(2, kFourCells);
       return song;
     },
     FourCellsDecoded},
    {"pattern header of 11 bytes",
     [] {
       xmw::Song song = Small();
       song.patterns[0] = Raw(2, kFourCells);
       // Two bytes more than the usual 9. The cell data must be found through the stored header
       // length; starting after 9 bytes would decode the padding as cells.
       song.patterns[0].header_length = 11;
       return song;
     },
     FourCellsDecoded},
    {"300 rows keep the low byte, 44",
     [] {
       xmw::Song song = Small(1, 44);
       song.patterns[0].cells.resize(44);
       song.patterns[0].cells[43].note = 61;
       // 300 is 0x12C and its low byte 0x2C is 44, the number of rows actually written. The note
       // in row 43 marks the last of them.
       song.patterns[0].rows_field = 300;
       xmw::Pattern next;
       next.rows = 2;
       next.cells = {{62, 1, 0, 0, 0}};
       song.patterns.push_back(next);
       return song;
     },
     [](const Snapshot& s) {
       EXPECT_EQ(s.status.Rows[0], 44);
       EXPECT_EQ(Cell(s, 0, 43, 0).Note, 61);
       EXPECT_EQ(Cell(s, 0, 44, 0).Note, 128);
       // The next pattern is read in step: exactly 44 rows of cells were consumed.
       EXPECT_EQ(s.status.Rows[1], 2);
       EXPECT_TRUE(Is(Cell(s, 1, 0, 0), 62, 1, 0, 0, 0));
     }},
    {"deltas decode into running values",
     [] {
       xmw::Song song = Small();
       // The third delta is -5 - 15 = -20, stored as 236. In the second sample 100 + 100 = 200
       // wraps to -56. Its first point is 100 because the running value starts again at 0 for each
       // sample; carried over from -5 it would be 95.
       song.instruments = {OneSample(Points({10, 15, -5})), OneSample(Points({100, -56}))};
       return song;
     },
     [](const Snapshot& s) {
       // Stored deltas 10, 5, 236 and 100, 100.
       EXPECT_EQ(std::vector<int8_t>(s.samples.begin(), s.samples.begin() + 5),
                 (std::vector<int8_t>{10, 15, -5, 100, -56}));
       EXPECT_EQ(s.inst[1].SampStart, 3);
     }},
    {"loop end is loop start plus loop length",
     [] {
       xmw::Song song = Small();
       xmw::Sample s = Points(std::vector<int16_t>(200, 7));
       s.loop = 1;
       s.loop_start = 100;
       s.loop_length = 50;
       song.instruments = {OneSample(s)};
       return song;
     },
     [](const Snapshot& s) {
       EXPECT_EQ(s.inst[0].LoopStart, 100);
       EXPECT_EQ(s.inst[0].LoopEnd, 150);
       EXPECT_EQ(s.inst[0].Type, 1);
     }},
    {"sample starts chain 1000, 0, 500",
     [] {
       xmw::Song song = Small();
       // The middle instrument has no sample. It still gets the next free place, 1000, as its
       // start but takes up no room, so the third starts there too.
       song.instruments = {OneSample(Points(std::vector<int16_t>(1000, 1))), xmw::Instrument{},
                           OneSample(Points(std::vector<int16_t>(500, 2)))};
       return song;
     },
     [](const Snapshot& s) {
       EXPECT_EQ(s.inst[0].SampStart, 0);
       EXPECT_EQ(s.inst[1].SampStart, 1000);
       EXPECT_EQ(s.inst[1].Size, 0);
       EXPECT_EQ(s.inst[2].SampStart, 1000);
       EXPECT_EQ(s.inst[2].Size, 500);
       EXPECT_EQ(s.samples[999], 1);
       EXPECT_EQ(s.samples[1000], 2);
       // The first place after the 1500 loaded points is untouched.
       EXPECT_EQ(s.samples[1500], 0);
     }},
    {"tempo 6 gives a row of 2646 samples",
     [] {
       xmw::Song song = Small();
       song.tempo = 6;
       return song;
     },
     [](const Snapshot& s) {
       // 6 ticks of 441 samples. The tables hold 2646 before any load as well, so it is the tempo
       // 3 case, 3 * 441 = 1323, that shows the value being computed.
       EXPECT_EQ(s.mod_speed, 2646);
       EXPECT_EQ(s.status.DefTempo, 6);
     }},
    {"tempo 3 gives a row of 1323 samples",
     [] {
       xmw::Song song = Small();
       song.tempo = 3;
       return song;
     },
     [](const Snapshot& s) { EXPECT_EQ(s.mod_speed, 1323); }},
    {"restart 0x0102 keeps its low byte",
     [] {
       xmw::Song song = Small();
       song.restart = 0x0102;
       return song;
     },
     [](const Snapshot& s) {
       // The player's status has the low byte, while the copy of the file header keeps the full
       // field.
       EXPECT_EQ(s.status.Restart, 2);
       EXPECT_EQ(s.head.RestartPos, 0x0102);
     }},
    {"song length, not the pattern count",
     [] {
       xmw::Song song = Small();
       song.patterns.resize(10);
       song.orders = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 0, 9};
       // Three different counts, so that none can stand in for another: 10 patterns, 18 order
       // entries given, 16 positions played.
       song.length = 16;
       return song;
     },
     [](const Snapshot& s) {
       EXPECT_EQ(s.status.NrPatt, 16u);
       EXPECT_EQ(s.head.NrPatterns, 10);
       EXPECT_EQ(s.order[17], 9);  // past the song length: as stored
     }},
    {"no instruments: the song-wide values stay as they were",
     [] {
       xmw::Song song = Small(3, 5);
       song.instruments.clear();
       song.tempo = 3;
       song.patterns[0].cells = {{50, 0, 0, 0, 0}};
       return song;
     },
     [](const Snapshot& s) {
       EXPECT_EQ(s.status.Rows[0], 5);
       EXPECT_EQ(Cell(s, 0, 0, 0).Note, 50);
       EXPECT_EQ(s.status.NrChannels, 0);
       EXPECT_EQ(s.status.NrPatt, 0u);
       // Tempo 3 would have made this 1323; 2646 is the value from before the load. Patterns are
       // loaded, but tempo, channel count and length are not taken over.
       EXPECT_EQ(s.mod_speed, 2646);
       EXPECT_EQ(s.track[0].Volume, 0);
     }},
    {"channel volumes 64 up to the channel count", [] { return Small(3); },
     [](const Snapshot& s) {
       EXPECT_EQ(s.status.NrChannels, 3);
       EXPECT_EQ(s.track[2].Volume, 64);
       // Channel 3 is the first one past the count of 3 and keeps its initial volume.
       EXPECT_EQ(s.track[3].Volume, 0);
     }},
};

TEST(Loader, EdgeCasesMatchTheFixedLayoutLoader) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = xmw::Write(c.song());
    const Snapshot loaded = xmtest::LoadFresh(bytes);
    EXPECT_EQ(xmtest::Diff(loaded, xmtest::ReferenceFresh(bytes)), "");
    // Guards against a match between two loaders that both did nothing.
    EXPECT_NE(xmtest::Diff(loaded, xmtest::Fresh()), "") << "nothing was loaded";
    c.check(loaded);
  }
}

TEST(Loader, MissingFileChangesNothing) {
  // The tables are globals shared with the other tests, so they must be put back before the load
  // for the comparison to mean anything.
  xmtest::ResetTables();
  const std::string path = xmtest::TempPath("absent.xm");
  LoadXm(path.c_str());
  EXPECT_EQ(xmtest::Diff(xmtest::Take(), xmtest::Fresh()), "");
  EXPECT_EQ(Patt[0][0][0].Note, 0);  // not even marked empty
  EXPECT_EQ(ModSpeed, 2646);
}

// Random songs of the fixed layout, within the table limits.
xmw::Song RandomSong(std::mt19937& rng) {
  // Both ends are included. Each call advances the shared generator, so adding, removing or
  // reordering a pick changes everything generated after it.
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  xmw::Song song;
  song.name = "random " + std::to_string(pick(0, 999));
  song.channels = static_cast<uint16_t>(pick(1, 12));
  // At most 31 ticks of 441 samples, 13671 a row, which stays below the row length at which the
  // check rejects a song.
  song.tempo = static_cast<uint16_t>(pick(1, 31));
  song.bpm = static_cast<uint16_t>(pick(32, 255));
  const int patterns = pick(1, 8);
  for (int p = 0; p < patterns; ++p) {
    xmw::Pattern pat;
    // About one pattern in five is very short, so that patterns of 0 rows, with no cells at all,
    // come up regularly.
    pat.rows = pick(0, 4) == 0 ? pick(0, 2) : pick(1, 128);
    pat.unpacked = pick(0, 3) == 0;
    if (pick(0, 4) == 0) pat.header_length = static_cast<uint32_t>(pick(9, 20));
    const int cells = pat.rows * song.channels;
    for (int i = 0; i < cells; ++i) {
      xmw::Cell c;
      // About two cells in three stay empty, which mixes short and long packed cells.
      if (pick(0, 2) == 0) {
        c.note = static_cast<uint8_t>(pick(0, 97));
        c.inst = static_cast<uint8_t>(pick(0, 8));
        c.vol = static_cast<uint8_t>(pick(0, 3) ? 0 : pick(0, 255));
        c.fx = static_cast<uint8_t>(pick(0, 2) ? 0 : pick(0, 35));
        c.param = static_cast<uint8_t>(pick(0, 255));
      }
      // Unpacked cells start with the note byte: it must stay below 128.
      if (pat.unpacked) c.note &= 0x7F;
      pat.cells.push_back(c);
    }
    song.patterns.push_back(pat);
  }
  const int length = pick(1, 40);
  // All 256 entries are filled. Those within the length name existing patterns; those after it may
  // be anything up to 255, since they are stored but not checked.
  for (int i = 0; i < 256; ++i)
    song.orders.push_back(static_cast<uint8_t>(i < length ? pick(0, patterns - 1) : pick(0, 255)));
  song.length = static_cast<uint16_t>(length);
  // Kept within the length: a restart beyond it could land on an entry of 128 or more, and the
  // check would then reject the song.
  song.restart = static_cast<uint16_t>(pick(0, length - 1));
  const int instruments = pick(0, 6);
  for (int k = 0; k < instruments; ++k) {
    xmw::Instrument in;
    in.name = "inst " + std::to_string(k);
    if (pick(0, 3) != 0) {
      xmw::Sample s;
      // Six instruments of 3000 points make 18,000 at most, far from the pool limit.
      const int points = pick(0, 3000);
      for (int i = 0; i < points; ++i) s.data.push_back(static_cast<int16_t>(pick(-128, 127)));
      s.loop = static_cast<uint8_t>(pick(0, 2));
      s.loop_start = static_cast<uint32_t>(pick(0, points));
      // Start and length are drawn separately, so a loop may end past the last point. Such songs
      // are still expected to pass the check and to load the same in both loaders.
      s.loop_length = static_cast<uint32_t>(pick(0, points));
      s.volume = static_cast<uint8_t>(pick(0, 64));
      s.finetune = static_cast<int8_t>(pick(-128, 127));
      s.relnote = static_cast<int8_t>(pick(-48, 48));
      s.panning = static_cast<uint8_t>(pick(0, 255));
      in.samples.push_back(s);
    }
    song.instruments.push_back(in);
  }
  return song;
}

TEST(Loader, RandomFixedLayoutSongsMatchTheFixedLayoutLoader) {
  // A fixed seed repeats the same songs on every run with a given standard library. The
  // distributions are not specified exactly, so another library may produce other songs.
  std::mt19937 rng(20261220);
  XmScan* scan = new XmScan;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("song " + std::to_string(i));
    const xmw::Song song = RandomSong(rng);
    const std::vector<uint8_t> bytes = xmw::Write(song);
    const std::string path = xmtest::WriteTemp(bytes);
    // Every one loads; one without instruments never plays.
    EXPECT_EQ(CheckXm(path.c_str(), 22050, scan), !song.instruments.empty());
    std::remove(path.c_str());
    EXPECT_EQ(xmtest::Diff(xmtest::LoadFresh(bytes), xmtest::ReferenceFresh(bytes)), "");
  }
  delete scan;
}

}  // namespace
