#include "data/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Decodes one UTF-8 string that must hold exactly one code point; -1 if it does not.
long DecodeOne(const std::string& s) {
  if (s.empty()) return -1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len;
  long cp;
  if (b0 < 0x80) {
    len = 1, cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07;
  } else {
    return -1;
  }
  if (s.size() != len) return -1;
  for (size_t i = 1; i < len; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  static const long kMinOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinOfLength[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  return cp;
}

TEST(Cp437, EveryCodeIsOnePrintableCodePoint) {
  for (int code = 0; code < 256; code++) {
    const long cp = DecodeOne(pc::Cp437Glyph(static_cast<uint8_t>(code)));
    ASSERT_GE(cp, 0) << "code " << code << " is not one valid UTF-8 code point";
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        << "code " << code << " reaches the terminal as control character " << cp;
  }
}

TEST(Cp437, KnownGlyphs) {
  struct Pair {
    uint8_t code;
    long cp;
  };
  const Pair kPairs[] = {
      {0x00, 0x20},   {0xFF, 0x20},   {0x20, 0x20},   {0x41, 'A'},    {0x7E, '~'},
      {0x01, 0x263A}, {0x02, 0x263B}, {0x03, 0x2665}, {0x07, 0x2022}, {0x0D, 0x266A},
      {0x10, 0x25BA}, {0x18, 0x2191}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302},
      {0x80, 0x00C7}, {0x9E, 0x20A7}, {0xA8, 0x00BF}, {0xB0, 0x2591}, {0xB1, 0x2592},
      {0xB2, 0x2593}, {0xB3, 0x2502}, {0xBA, 0x2551}, {0xBB, 0x2557}, {0xBC, 0x255D},
      {0xBF, 0x2510}, {0xC0, 0x2514}, {0xC4, 0x2500}, {0xC8, 0x255A}, {0xC9, 0x2554},
      {0xCD, 0x2550}, {0xCE, 0x256C}, {0xD9, 0x2518}, {0xDA, 0x250C}, {0xDB, 0x2588},
      {0xDC, 0x2584}, {0xDD, 0x258C}, {0xDE, 0x2590}, {0xDF, 0x2580}, {0xE0, 0x03B1},
      {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xF8, 0x00B0}, {0xFA, 0x00B7}, {0xFE, 0x25A0},
  };
  for (const Pair& p : kPairs) {
    EXPECT_EQ(DecodeOne(pc::Cp437Glyph(p.code)), p.cp) << "code 0x" << std::hex << int(p.code);
  }
}

// A slip in the table (a glyph repeated, a row shifted) shows as two codes sharing a
// glyph; only the three blanks may.
TEST(Cp437, GlyphsAreDistinctButForTheBlanks) {
  std::set<std::string> seen;
  for (int code = 0; code < 256; code++) {
    if (code == 0x00 || code == 0xFF) continue;
    EXPECT_TRUE(seen.insert(pc::Cp437Glyph(static_cast<uint8_t>(code))).second)
        << "code 0x" << std::hex << code << " repeats a glyph";
  }
  for (int code = 0x20; code < 0x7F; code++) {
    EXPECT_EQ(std::string(pc::Cp437Glyph(static_cast<uint8_t>(code))),
              std::string(1, static_cast<char>(code)));
  }
}

// The terminal's glyphs, the picture generator's reading of a picture and the tools'
// dumps all come from the one table: the glyph of every code but the two blanks is that
// code's character, and every character leads back to its own code.
TEST(Cp437, GlyphsCharactersAndCodesAgree) {
  for (int code = 0; code < 256; code++) {
    const auto c = static_cast<uint8_t>(code);
    const long glyph = DecodeOne(pc::Cp437Glyph(c));
    if (code == 0x00 || code == 0xFF) {
      EXPECT_EQ(glyph, 0x20) << "code " << code;
    } else {
      EXPECT_EQ(glyph, static_cast<long>(pc::kCp437[code])) << "code " << code;
    }
    EXPECT_EQ(pc::Cp437Code(pc::kCp437[code]), code);
  }
  EXPECT_EQ(pc::kCp437[0x00], U'\u2400');
  EXPECT_EQ(pc::kCp437[0xFF], U'\u00A0');
  EXPECT_EQ(pc::Cp437Code(U'\u00E9'), 0x82);
  EXPECT_EQ(pc::Cp437Code(U'\u20AC'), -1) << "the euro sign is not in code page 437";
  EXPECT_EQ(pc::Cp437Code(U'\t'), -1);
}

}  // namespace
