// The song check: a song that does not fit the tables or the engine is rejected whole and
// leaves every table exactly as a missing file does; a song just inside every limit loads.
#include "xm/check.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/xm/tables.h"

namespace {

// Every point has the value 3. Sampled(0) still has one sample, with a header and no data, unlike
// a default Instrument, which has no samples at all.
xmw::Instrument Sampled(int points) {
  xmw::Instrument in;
  xmw::Sample s;
  s.data.assign(static_cast<size_t>(points), 3);
  in.samples.push_back(s);
  return in;
}

// The smallest song that fits: 2 channels, one pattern of 4 rows, one instrument of 10 points.
// Most cases change one property of it, so the rejection can be traced to that change.
xmw::Song Small() {
  xmw::Song song;
  song.channels = 2;
  song.orders = {0};
  xmw::Pattern p;
  p.rows = 4;
  p.cells = {{49, 1, 0, 0, 0}};
  song.patterns.push_back(p);
  song.instruments.push_back(Sampled(10));
  return song;
}

std::vector<uint8_t> Bytes(const xmw::Song& song) {
  return xmw::Write(song);
}

// The 4-byte sample length of the last instrument, whose sample is the file's last data.
std::vector<uint8_t> WithLastSampleLength(uint32_t length) {
  xmw::Song song = Small();
  // With no points stored, the file ends with this sample's header, which the offset below relies
  // on.
  song.instruments.back() = Sampled(0);
  std::vector<uint8_t> b = Bytes(song);
  // An XM sample header is 40 bytes and begins with the sample length, so the length field sits 40
  // bytes before the end.
  const size_t at = b.size() - 40;
  // Stored little-endian: 0x80000000 becomes 00 00 00 80. As signed 32-bit numbers the two large
  // lengths used below are negative (0xFFFFFFFF is -1), so a signed comparison against an upper
  // limit would let them through.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(length >> (8 * i));
  return b;
}

struct Case {
  const char* name;
  // A function rather than the bytes, so a file is built when its case runs and files of about a
  // million points are not all held at once.
  std::function<std::vector<uint8_t>()> file;
  bool fits;
  XmProblem problem;  // when it does not fit
};

const Case kCases[] = {
    {"song length 256",
     [] {
       xmw::Song s = Small();
       s.orders.assign(256, 0);
       return Bytes(s);
     },
     true,
     {}},
    {"song length 257",
     [] {
       xmw::Song s = Small();
       // Just the length field is raised; the order list keeps its single entry. The field alone
       // must cause the rejection.
       s.length = 257;
       return Bytes(s);
     },
     false, XmProblem::kSongLength},
    {"32 channels",
     [] {
       xmw::Song s = Small();
       s.channels = 32;
       return Bytes(s);
     },
     true,
     {}},
    {"33 channels",
     [] {
       xmw::Song s = Small();
       s.channels = 33;
       return Bytes(s);
     },
     false, XmProblem::kChannels},
    {"128 patterns",
     [] {
       xmw::Song s = Small();
       s.patterns.resize(128, s.patterns[0]);
       return Bytes(s);
     },
     true,
     {}},
    {"129 patterns",
     [] {
       xmw::Song s = Small();
       s.patterns.resize(129, s.patterns[0]);
       return Bytes(s);
     },
     false, XmProblem::kPatterns},
    {"128 rows",
     [] {
       xmw::Song s = Small();
       s.patterns[0].rows = 128;
       return Bytes(s);
     },
     true,
     {}},
    {"129 rows",
     [] {
       xmw::Song s = Small();
       s.patterns[0].rows = 129;
       return Bytes(s);
     },
     false, XmProblem::kRows},
    {"row count 0x1FF, low byte 255",
     [] {
       xmw::Song s = Small();
       s.patterns[0].rows = 255;
       // The cells are written for 255 rows while the field says 0x1FF. The loader keeps the low
       // byte, 0xFF = 255, which is still over 128. A high byte alone is no reason to reject: 300
       // has the low byte 44 and loads.
       s.patterns[0].rows_field = 0x1FF;
       return Bytes(s);
     },
     false, XmProblem::kRows},
    {"pattern stored empty with 200 rows",
     [] {
       xmw::Song s = Small();
       s.patterns[0].rows = 200;
       // No cell data is stored, yet the row count still goes into the tables, so 200 must be
       // rejected even though there is nothing to unpack.
       s.patterns[0].packed_size = 0;
       s.patterns[0].raw = std::vector<uint8_t>{};
       return Bytes(s);
     },
     false, XmProblem::kRows},
    {"128 instruments",
     [] {
       xmw::Song s = Small();
       // The added instruments have no samples, so the pool still holds just 10 points and the
       // instrument count is the one thing at its limit.
       s.instruments.resize(128);
       return Bytes(s);
     },
     true,
     {}},
    {"129 instruments",
     [] {
       xmw::Song s = Small();
       s.instruments.resize(129);
       return Bytes(s);
     },
     false, XmProblem::kInstruments},
    {"sample length 0x80000000", [] { return WithLastSampleLength(0x80000000u); }, false,
     XmProblem::kSampleSize},
    {"sample length 0xFFFFFFFF", [] { return WithLastSampleLength(0xFFFFFFFFu); }, false,
     XmProblem::kSampleSize},
    {"1,000,000 sample points",
     [] {
       xmw::Song s = Small();
       // 400,000 + 0 + 600,000 is exactly the limit; the instrument without samples in the middle
       // adds nothing.
       s.instruments = {Sampled(400000), xmw::Instrument{}, Sampled(600000)};
       return Bytes(s);
     },
     true,
     {}},
    {"1,000,001 sample points",
     [] {
       xmw::Song s = Small();
       // Each sample would fit alone; the sum, 1,000,001, is one too many. The total has to be
       // carried across instruments.
       s.instruments = {Sampled(400000), Sampled(600001)};
       return Bytes(s);
     },
     false, XmProblem::kSampleTotal},
    {"1,000,001 points of 16-bit data count as points",
     [] {
       xmw::Song s = Small();
       s.instruments = {Sampled(500000), Sampled(500001)};
       // The first sample takes two bytes a point in the file but one place a point in the pool:
       // 500,000 + 500,001 = 1,000,001.
       s.instruments[0].samples[0].sixteen_bit = true;
       return Bytes(s);
     },
     false, XmProblem::kSampleTotal},
    {"extra samples put nothing in the pool",
     [] {
       xmw::Song s = Small();
       s.instruments = {Sampled(900000)};
       // The file now holds 1,800,000 points, but just the first sample of an instrument is
       // loaded, so the pool needs 900,000.
       s.instruments[0].samples.push_back(s.instruments[0].samples[0]);
       return Bytes(s);
     },
     true,
     {}},
    {"order 127 in the song",
     [] {
       xmw::Song s = Small();
       // The song has one pattern, so 127 names a pattern that is not in the file. That is
       // accepted: an order has to be a valid index into the 128-pattern table, not a stored
       // pattern.
       s.orders = {0, 127};
       return Bytes(s);
     },
     true,
     {}},
    {"order 128 in the song",
     [] {
       xmw::Song s = Small();
       s.orders = {0, 128};
       return Bytes(s);
     },
     false, XmProblem::kOrder},
    {"order 255 past the song length",
     [] {
       xmw::Song s = Small();
       s.orders = {0, 0, 255};
       // Positions 0 and 1 are played; the 255 at position 2 lies past the length and is ignored.
       s.length = 2;
       return Bytes(s);
     },
     true,
     {}},
    {"order 200 at the restart position past the song length",
     [] {
       xmw::Song s = Small();
       s.orders = {0, 0, 0, 0, 0, 200};
       s.length = 1;
       // The length is 1, but position 5 is where the song restarts, so its entry is used and must
       // fit as well.
       s.restart = 5;
       return Bytes(s);
     },
     false, XmProblem::kOrder},
    {"order 200 at the low byte of the restart position",
     [] {
       xmw::Song s = Small();
       s.orders = {0, 0, 200};
       s.length = 1;
       // The loader keeps the low byte of the restart position, here 2, and entry 2 is 200.
       // Looking at position 258 instead would miss it.
       s.restart = 0x0102;
       return Bytes(s);
     },
     false, XmProblem::kOrder},
    {"order 130 at position 0 of a song of length 0",
     [] {
       xmw::Song s = Small();
       s.orders = {130};
       // Position 0 is checked even when the length is 0. A length of 0 is a problem of its own,
       // so this file has more than one.
       s.length = 0;
       return Bytes(s);
     },
     false, XmProblem::kOrder},
    {"tempo 49: rows of 21609 samples",
     [] {
       xmw::Song s = Small();
       // A tick is 441 samples here, so 49 ticks make 21609 and the 50 of the next case make
       // 22050.
       s.tempo = 49;
       return Bytes(s);
     },
     true,
     {}},
    {"tempo 50: rows of 22050 samples",
     [] {
       xmw::Song s = Small();
       s.tempo = 50;
       return Bytes(s);
     },
     false, XmProblem::kTempo},
    {"empty file", [] { return std::vector<uint8_t>{}; }, false, XmProblem::kEmpty},
    {"song length 0",
     [] {
       xmw::Song s = Small();
       s.length = 0;
       return Bytes(s);
     },
     false, XmProblem::kNoPositions},
    {"0 channels",
     [] {
       xmw::Song s = Small();
       s.channels = 0;
       return Bytes(s);
     },
     false, XmProblem::kNoChannels},
    {"cut in the order table",
     [] {
       xmw::Song s = Small();
       // The order table runs from byte 80 to byte 336, so 200 falls inside it.
       s.truncate_at = 200;
       return Bytes(s);
     },
     false, XmProblem::kTruncated},
    {"cut in the pattern data",
     [] {
       xmw::Song s = Small();
       // The 60 bytes before the header size, the 276-byte header, the 9-byte pattern header, then
       // 2 bytes of cell data.
       s.truncate_at = 60 + 276 + 9 + 2;
       return Bytes(s);
     },
     false, XmProblem::kTruncated},
    {"last sample point missing",
     [] {
       std::vector<uint8_t> b = Bytes(Small());
       b.pop_back();
       return b;
     },
     false, XmProblem::kTruncated},
    {"cut in the last sample's name, sample of 0 points",
     [] {
       std::vector<uint8_t> b = WithLastSampleLength(0);
       // The name is the last field of the sample header. No points are missing, so the check must
       // want the whole header and not just the data it announces.
       b.resize(b.size() - 10);
       return b;
     },
     false, XmProblem::kTruncated},
    {"header size beyond the end of the file",
     [] {
       xmw::Song s = Small();
       s.patterns.clear();
       s.instruments.clear();
       std::vector<uint8_t> b = Bytes(s);
       // The size field starts at byte 60 and held 0x114 = 276. With no patterns or instruments
       // the file ends at byte 336, while the new size points to 60 + 4116 = 4176.
       b[61] = 0x10;  // header size 0x1014
       return b;
     },
     false, XmProblem::kTruncated},
    {"trailing bytes after the last sample",
     [] {
       std::vector<uint8_t> b = Bytes(Small());
       b.insert(b.end(), 100, 0x55);
       return b;
     },
     true,
     {}},
};

// Looks through the whole list because a file can have several problems and the expected one need
// not come first. The count may exceed the entries kept, hence the second bound.
bool Found(const XmScan& scan, XmProblem problem) {
  for (int i = 0; i < scan.issues && i < XmScan::kListedIssues; ++i)
    if (scan.issue[i].problem == problem) return true;
  return false;
}

TEST(Check, RejectsWholeWhatDoesNotFit) {
  // One scan serves all cases, so CheckXm has to clear the results of the previous file; otherwise
  // a fitting song after a rejected one would fail here.
  XmScan* scan = new XmScan;
  const xmtest::Snapshot fresh = xmtest::Fresh();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.file();
    const std::string path = xmtest::WriteTemp(bytes);
    const bool fits = CheckXm(path.c_str(), 22050, scan);
    // The file can go at once: LoadFresh below is given the bytes, not this path.
    std::remove(path.c_str());
    // Holds for rejected files too, including the one of 0 bytes. Not opened means that there is
    // no file.
    EXPECT_TRUE(scan->opened);
    EXPECT_EQ(fits, c.fits);
    EXPECT_EQ(scan->issues == 0, c.fits);
    if (!c.fits) {
      EXPECT_TRUE(Found(*scan, c.problem));
    }
    // The loader is run on the same bytes without being told the verdict, so this shows that it
    // rejects the same songs as the check.
    const std::string diff = xmtest::Diff(xmtest::LoadFresh(bytes), fresh);
    if (c.fits) {
      EXPECT_NE(diff, "") << "the song was not loaded";
    } else {
      EXPECT_EQ(diff, "") << "a rejected song changed the tables";
    }
  }
  delete scan;
}

// A song without instruments loads as the fixed layout's loader reads it, but the
// song-wide values come from the instrument headers, so the engine has no channel and no
// song position: it never plays, and the check says so. The same for a header alone.
TEST(Check, SongsWithoutInstrumentsNeverPlay) {
  XmScan* scan = new XmScan;
  xmw::Song none = Small();
  none.instruments.clear();
  xmw::Song header = none;
  header.patterns.clear();
  for (const xmw::Song& song : {none, header}) {
    const std::vector<uint8_t> bytes = Bytes(song);
    const std::string path = xmtest::WriteTemp(bytes);
    EXPECT_FALSE(CheckXm(path.c_str(), 22050, scan));
    std::remove(path.c_str());
    ASSERT_EQ(scan->issues, 1);
    EXPECT_EQ(scan->issue[0].problem, XmProblem::kNoInstruments);
    const xmtest::Snapshot loaded = xmtest::LoadFresh(bytes);
    EXPECT_EQ(loaded.status.NrChannels, 0);
    EXPECT_EQ(loaded.status.NrPatt, 0u);
  }
  delete scan;
}

// The check gives the place and value of what does not fit, for the inspector.
TEST(Check, NamesWhereAndWhat) {
  xmw::Song s = Small();
  s.patterns.resize(3, s.patterns[0]);
  s.patterns[2].rows = 140;
  s.orders = {0, 1, 2, 131};
  XmScan* scan = new XmScan;
  const std::string path = xmtest::WriteTemp(s);
  EXPECT_FALSE(CheckXm(path.c_str(), 22050, scan));
  std::remove(path.c_str());
  // Problems are listed in file order: the order table comes before the patterns. For an order the
  // index is the song position, for a row count the pattern number, both from 0.
  ASSERT_EQ(scan->issues, 2);
  EXPECT_EQ(scan->issue[0].problem, XmProblem::kOrder);
  EXPECT_EQ(scan->issue[0].index, 3);
  EXPECT_EQ(scan->issue[0].value, 131);
  EXPECT_EQ(scan->issue[1].problem, XmProblem::kRows);
  EXPECT_EQ(scan->issue[1].index, 2);
  EXPECT_EQ(scan->issue[1].value, 140);
  delete scan;
}

// A missing file returns false like a rejected one; the opened flag tells the two apart.
TEST(Check, MissingFileIsNotOpened) {
  XmScan* scan = new XmScan;
  const std::string path = xmtest::TempPath("absent.xm");
  EXPECT_FALSE(CheckXm(path.c_str(), 22050, scan));
  EXPECT_FALSE(scan->opened);
  delete scan;
}

}  // namespace
