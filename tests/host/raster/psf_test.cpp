// PSF1 and PSF2 fonts: glyphs placed in code page 437 order through the Unicode table,
// fonts without one taken in code order, gzip files, and bad files refused with one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/cp437.h"
#include "host/raster/raster.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Glyph g's line r is (g * 7 + r) & 0xFF: every glyph of a test font differs from the
// others on every line, so a loaded glyph tells which one it was.
uint8_t Line(int glyph, int line) {
  // The sum wraps at a byte. As 7 is odd, glyphs 0 to 255 still get 256 different values on any
  // one line, but glyph g + 256 repeats glyph g: 300 * 7 and 44 * 7 both leave 52.
  return static_cast<uint8_t>(glyph * 7 + line);
}
void AddGlyphs(Bytes* b, int count) {
  for (int g = 0; g < count; ++g)
    for (int r = 0; r < 16; ++r) b->push_back(Line(g, r));
}
bool HoldsGlyph(const raster::Font& f, int code, int glyph) {
  for (int r = 0; r < 16; ++r)
    if (f.rows[code][r] != Line(glyph, r)) return false;
  return true;
}
// No test glyph can pass for a blank, since its 16 lines hold 16 consecutive byte values and at
// most one of them is zero.
bool Blank(const raster::Font& f, int code) {
  for (int r = 0; r < 16; ++r)
    if (f.rows[code][r] != 0) return false;
  return true;
}

// Decodes the first character of the UTF-8 string for a code, in forms of one to three bytes; a
// four-byte form would come out wrong. The smiley, E2 98 BA, gives 0x2000 | 0x600 | 0x3A = 0x263A.
uint32_t CodePoint(int code) {
  const auto* s =
      reinterpret_cast<const unsigned char*>(pc::Cp437Glyph(static_cast<uint8_t>(code)));
  if (s[0] < 0x80) return s[0];
  if ((s[0] & 0xE0) == 0xC0) return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
  return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
}
// Low byte first whatever the host's byte order, as PSF stores its numbers.
void AddU16(Bytes* b, uint32_t u) {
  b->push_back(static_cast<uint8_t>(u));
  b->push_back(static_cast<uint8_t>(u >> 8));
}
void AddU32(Bytes* b, uint32_t u) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// The inverse of CodePoint, with the same limit of three bytes, so code points must stay below
// 0x10000. U+0301 becomes CC 81.
void AddUtf8(Bytes* b, uint32_t cp) {
  if (cp < 0x80) {
    b->push_back(static_cast<uint8_t>(cp));
  } else if (cp < 0x800) {
    b->push_back(static_cast<uint8_t>(0xC0 | cp >> 6));
    b->push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    b->push_back(static_cast<uint8_t>(0xE0 | cp >> 12));
    b->push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    b->push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// Each glyph's code points (before the sequences) and the sequences' code points.
struct Entry {
  // May be empty: the glyph then claims no character, but its entry is still written as a bare end
  // mark, which keeps later entries in step with their glyphs.
  std::vector<uint32_t> points;
  std::vector<std::vector<uint32_t>> sequences;
};

// Reversed order: glyph g is code page 437's code 255 - g.
std::vector<Entry> Reversed(int count = 256) {
  // Entries from 256 on stay empty. Codes 0xFF, 0x20 and 0x00 share U+0020, so glyphs 0, 223 and
  // 255 all list it.
  std::vector<Entry> table(static_cast<size_t>(count));
  for (int g = 0; g < 256 && g < count; ++g) table[g].points = {CodePoint(255 - g)};
  return table;
}

// Writes mode and height as given, without checking them against the glyphs or the table, so a
// caller can build a font that contradicts its own header. Every glyph takes 16 lines even when
// height says 14.
Bytes Psf1(uint8_t mode, int glyphs, const std::vector<Entry>* table, uint8_t height = 16) {
  Bytes b = {0x36, 0x04, mode, height};
  AddGlyphs(&b, glyphs);
  if (table == nullptr) return b;
  for (const Entry& e : *table) {
    for (uint32_t u : e.points) AddU16(&b, u);
    for (const auto& seq : e.sequences) {
      // 0xFFFE opens each sequence and 0xFFFF closes the glyph's entry, so single code points have
      // to come before the first sequence.
      AddU16(&b, 0xFFFE);
      for (uint32_t u : seq) AddU16(&b, u);
    }
    AddU16(&b, 0xFFFF);
  }
  return b;
}

// The defaults describe a sound 8x16 font of 256 glyphs with a Unicode table (flags 1). A test
// changes just the field it is about.
struct Psf2Header {
  uint32_t header = 32, flags = 1, count = 256, bytes = 16, height = 16, width = 8;
};
// A negative glyphs writes as many as the header's count; another number makes the data disagree
// with the header. The flags are not derived from table either: a null table with flags 1
// announces a table that is not there.
Bytes Psf2(const Psf2Header& h, const std::vector<Entry>* table, int glyphs = -1) {
  Bytes b = {0x72, 0xB5, 0x4A, 0x86};
  AddU32(&b, 0);
  // The order of this list is the order of the fields in the file, after the magic and the
  // version.
  for (uint32_t v : {h.header, h.flags, h.count, h.bytes, h.height, h.width}) AddU32(&b, v);
  while (b.size() < h.header) b.push_back(0xAA);
  AddGlyphs(&b, glyphs < 0 ? static_cast<int>(h.count) : glyphs);
  if (table == nullptr) return b;
  for (const Entry& e : *table) {
    for (uint32_t u : e.points) AddUtf8(&b, u);
    for (const auto& seq : e.sequences) {
      // 0xFE and 0xFF never occur in UTF-8, so these marks cannot be taken for part of a
      // character.
      b.push_back(0xFE);
      for (uint32_t u : seq) AddUtf8(&b, u);
    }
    b.push_back(0xFF);
  }
  return b;
}

std::string WriteFile(const std::string& name, const Bytes& b) {
  const std::string path = std::string(TEST_WORK_DIR) + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}
std::string WriteGzip(const std::string& name, const Bytes& b) {
  const std::string path = std::string(TEST_WORK_DIR) + "/" + name;
  gzFile f = gzopen(path.c_str(), "wb9");
  gzwrite(f, b.data(), static_cast<unsigned>(b.size()));
  gzclose(f);
  return path;
}

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failed parse the
// test goes on with whatever f holds.
raster::Font Load(const Bytes& b, int* missing = nullptr) {
  raster::Font f;
  std::string error;
  EXPECT_TRUE(raster::ParsePsfFont(b.data(), b.size(), &f, &error, missing)) << error;
  return f;
}

// The codes code page 437 shows as a space: 0x00, 0x20 and 0xFF take one glyph.
bool SpaceCode(int code) {
  return code == 0x00 || code == 0x20 || code == 0xFF;
}

TEST(PsfTest, UnicodeTablePlacesGlyphsInCodePageOrder) {
  const std::vector<Entry> table = Reversed();
  Psf2Header wide_header;
  wide_header.header = 48;  // a header larger than the fields: the glyphs start after it
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"PSF1", Psf1(0x02, 256, &table)},
      {"PSF2", Psf2(Psf2Header{}, &table)},
      {"PSF2 with a 48-byte header", Psf2(wide_header, &table)},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the 0 expected below must have been written by the parser.
    int missing = -1;
    const raster::Font f = Load(c.bytes, &missing);
    EXPECT_EQ(missing, 0) << c.name;
    for (int code = 0; code < 256; ++code) {
      // The first glyph listing U+0020 (glyph 0, listed for code 0xFF) serves all three.
      const int want = SpaceCode(code) ? 0 : 255 - code;
      EXPECT_TRUE(HoldsGlyph(f, code, want)) << c.name << " code " << std::hex << code;
    }
  }
}

// Mode bit 0x01 means 512 glyphs, of which the first 256 are used. With 100 glyphs, codes 100 to
// 255 have to be blank rather than read past the glyph data.
TEST(PsfTest, FontWithoutTableIsTakenInCodeOrder) {
  Psf2Header no_table;
  no_table.flags = 0;
  Psf2Header few;
  few.flags = 0;
  few.count = 100;
  struct Case {
    const char* name;
    Bytes bytes;
    int glyphs;  // codes from here on are blank
  } cases[] = {
      {"PSF1", Psf1(0x00, 256, nullptr), 256},
      {"PSF1 of 512 glyphs", Psf1(0x01, 512, nullptr), 256},
      {"PSF2", Psf2(no_table, nullptr), 256},
      {"PSF2 of 100 glyphs", Psf2(few, nullptr), 100},
  };
  for (const Case& c : cases) {
    const raster::Font f = Load(c.bytes);
    for (int code = 0; code < 256; ++code) {
      EXPECT_TRUE(code < c.glyphs ? HoldsGlyph(f, code, code) : Blank(f, code))
          << c.name << " code " << std::hex << code;
    }
  }
}

TEST(PsfTest, TableEntriesReachPastTheFirst256Glyphs) {
  std::vector<Entry> table = Reversed(512);
  table[254].points = {};        // ☺, code 0x01, no longer at glyph 254
  table[300].points = {0x263A};  // but at glyph 300
  // Mode 0x03 joins 512 glyphs (0x01) with a Unicode table (0x02).
  const Bytes psf1 = Psf1(0x03, 512, &table);
  Psf2Header h;
  h.count = 512;
  const Bytes psf2 = Psf2(h, &table);
  for (const Bytes* b : {&psf1, &psf2}) {
    const raster::Font f = Load(*b);
    EXPECT_TRUE(HoldsGlyph(f, 0x01, 300));
    EXPECT_TRUE(HoldsGlyph(f, 0x41, 255 - 0x41));
  }
}

TEST(PsfTest, SequencesAreNotSingleCodePoints) {
  std::vector<Entry> table = Reversed();
  // Glyph 3 (code 0xFC) also draws "A" + combining acute: that does not make it "A".
  table[3].sequences = {{'A', 0x0301}};
  // Mode 0x06 is a table (0x02) with sequences (0x04). Glyph 3 comes before glyph 190, the real
  // "A", so a parser that took the sequence's first character as a claim would put glyph 3 at "A".
  for (const Bytes& b : {Psf1(0x06, 256, &table), Psf2(Psf2Header{}, &table)}) {
    const raster::Font f = Load(b);
    EXPECT_TRUE(HoldsGlyph(f, 'A', 255 - 'A'));
    EXPECT_TRUE(HoldsGlyph(f, 0xFC, 3));
  }
}

TEST(PsfTest, CodesTheTableLacksTakeTheReplacementGlyphOrABlank) {
  std::vector<Entry> table = Reversed();
  table[255 - 0xB0].points = {0x2603};  // the light shade's glyph claims another character
  table[255 - 0x9E].points = {0x2603};  // and the peseta's
  std::vector<Entry> with_replacement = table;
  with_replacement[255 - 'Q'].points.push_back(0xFFFD);
  struct Case {
    const char* name;
    Bytes bytes;
    bool replacement;
  } cases[] = {
      {"PSF1", Psf1(0x02, 256, &table), false},
      {"PSF1 with U+FFFD", Psf1(0x02, 256, &with_replacement), true},
      {"PSF2", Psf2(Psf2Header{}, &table), false},
      {"PSF2 with U+FFFD", Psf2(Psf2Header{}, &with_replacement), true},
  };
  for (const Case& c : cases) {
    int missing = -1;
    const raster::Font f = Load(c.bytes, &missing);
    // Both codes count as missing even when U+FFFD's glyph stands in for them: the count is of
    // codes the table lacks, not of blanks.
    EXPECT_EQ(missing, 2) << c.name;
    for (int code : {0xB0, 0x9E}) {
      EXPECT_TRUE(c.replacement ? HoldsGlyph(f, code, 255 - 'Q') : Blank(f, code))
          << c.name << " code " << std::hex << code;
    }
    EXPECT_TRUE(HoldsGlyph(f, 'Q', 255 - 'Q')) << c.name;
  }
}

TEST(PsfTest, LoadsGzipAndPlainFiles) {
  const std::vector<Entry> table = Reversed();
  const Bytes b = Psf1(0x02, 256, &table);
  const raster::Font want = Load(b);
  for (const std::string& path : {WriteFile("plain.psf", b), WriteGzip("packed.psf.gz", b)}) {
    raster::Font f;
    std::string error;
    ASSERT_TRUE(raster::LoadPsfFont(path, &f, &error)) << path << ": " << error;
    // Compares the whole Font byte by byte, so the gzip and plain paths must agree on every code.
    EXPECT_EQ(std::memcmp(&f, &want, sizeof f), 0) << path;
  }
}

TEST(PsfTest, BadFilesAreRefusedWithOneLine) {
  const std::vector<Entry> table = Reversed();
  Bytes psf1_cut_table = Psf1(0x02, 256, &table);
  // The last entry is four bytes, a code point and the end mark, so one byte of it is left: the
  // table breaks off inside glyph 255's entry.
  psf1_cut_table.resize(psf1_cut_table.size() - 3);
  Bytes psf2_cut_table = Psf2(Psf2Header{}, &table);
  psf2_cut_table.pop_back();
  Bytes psf2_bad_utf8 = Psf2(Psf2Header{}, &table);
  // 32 + 256 * 16 = 4128 is the table's first byte, glyph 0's one-byte space.
  psf2_bad_utf8[32 + 256 * 16] = 0xC3;  // a lead byte followed by the 0xFF end
  Psf2Header width9, height14, bytes32, none, header_short;
  width9.width = 9;
  height14.height = 14;
  bytes32.bytes = 32;
  none.count = 0;
  header_short.header = 16;
  Bytes header_past_end = Psf2(Psf2Header{}, nullptr);
  // Byte 9 is the second byte of the little-endian header size at offset 8. The size becomes 4128,
  // which is the length of the whole file, so no room is left for glyphs.
  header_past_end[9] = 0x10;  // a header size of 4096 + 32 bytes
  Bytes gz_cut, gz_bad_check;
  {
    const std::string path = WriteGzip("whole.psf.gz", Psf1(0x02, 256, &table));
    FILE* f = std::fopen(path.c_str(), "rb");
    uint8_t buf[8192];
    // The buffer holds the whole file: the font is 4 + 4096 + 1024 = 5124 bytes even before
    // packing.
    gz_cut.assign(buf, buf + std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
    // Copied before gz_cut is halved, as this case needs the complete stream with its trailer.
    gz_bad_check = gz_cut;
    gz_cut.resize(gz_cut.size() / 2);
    // The trailer is a four-byte CRC-32 and a four-byte length, so the eighth byte from the end
    // starts the CRC.
    gz_bad_check[gz_bad_check.size() - 8] ^= 0xFF;  // the CRC-32 of the trailer
  }
  // The PSF2 cases built without a table keep flags 1, so their expected messages must come from
  // checks made before the table is read. Likewise the 8x14 fonts carry full 16-line glyphs,
  // leaving the declared height as the reason for refusal.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"empty", {}, "not a PSF font"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a PSF font"},
      {"PSF1 header cut", {0x36, 0x04, 0x02}, "truncated PSF1 header"},
      {"PSF1 8x14", Psf1(0x00, 256, nullptr, 14), "8x14 glyphs, not 8x16"},
      {"PSF1 glyphs cut", Psf1(0x00, 200, nullptr), "truncated PSF1 font"},
      {"PSF1 512 glyphs cut", Psf1(0x01, 256, nullptr), "truncated PSF1 font"},
      {"PSF1 table cut", psf1_cut_table, "Unicode table ends at glyph 255"},
      {"PSF2 header cut", {0x72, 0xB5, 0x4A, 0x86, 0, 0}, "truncated PSF2 header"},
      {"PSF2 9x16", Psf2(width9, nullptr), "9x16 glyphs, not 8x16"},
      {"PSF2 8x14", Psf2(height14, nullptr), "8x14 glyphs, not 8x16"},
      {"PSF2 32 bytes a glyph", Psf2(bytes32, nullptr), "32 bytes a glyph"},
      {"PSF2 no glyph", Psf2(none, nullptr), "no glyphs"},
      {"PSF2 header past the end", header_past_end, "truncated PSF2 font"},
      {"PSF2 header too short", Psf2(header_short, nullptr), "below the 32 bytes"},
      {"PSF2 glyphs cut", Psf2(Psf2Header{}, nullptr, 255), "truncated PSF2 font"},
      {"PSF2 table cut", psf2_cut_table, "Unicode table ends at glyph 255"},
      {"PSF2 bad UTF-8", psf2_bad_utf8, "bad UTF-8"},
      {"gzip cut", gz_cut, "cannot be read"},
      // zlib's own message names the file it reads from; the line does not repeat it.
      {"gzip check", gz_bad_check, "cannot be read (incorrect data check)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = WriteFile("bad" + std::to_string(n++) + ".psf", c.bytes);
    raster::Font f;
    // A known fill, so the check at the end of the loop can tell that a refused file left the
    // caller's font alone.
    std::memset(&f, 0x5A, sizeof f);
    std::string error;
    EXPECT_FALSE(raster::LoadPsfFont(path, &f, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find(path), std::string::npos) << c.name << ": the caller names the file";
    EXPECT_EQ(error.find("<fd:"), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(f.rows[0x41][3], 0x5A) << c.name << ": the font was changed";
  }
  raster::Font f;
  std::string error;
  EXPECT_FALSE(raster::LoadPsfFont(std::string(TEST_WORK_DIR) + "/no-such.psf", &f, &error));
  EXPECT_NE(error.find("cannot be opened (No such file"), std::string::npos) << error;
  // Only a regular file is read: a folder, a device that never ends, and a FIFO with no
  // writer, which would block the open for ever.
  const std::string fifo = std::string(TEST_WORK_DIR) + "/psf-fifo-" + std::to_string(getpid());
  // mkfifo fails if the name exists, for instance from a run that stopped early under the same
  // process number.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string(TEST_WORK_DIR), std::string("/dev/zero"), fifo}) {
    EXPECT_FALSE(raster::LoadPsfFont(path, &f, &error)) << path;
    EXPECT_EQ(error, "not a regular file") << path;
  }
  std::remove(fifo.c_str());
}

}  // namespace
