/*
 * Encodes the code points of kCp437 as UTF-8 glyphs at compile time, and searches the same table
 * the other way for the code of a character.
 */
#include "cp437.h"

namespace pc {

namespace {

constexpr Utf8Glyph EncodeUtf8(char32_t c) {
  Utf8Glyph u{};
  if (c < 0x80) {
    u[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    u[0] = static_cast<char>(0xC0 | (c >> 6));
    u[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three bytes reach up to U+FFFF: U+2591 becomes E2 96 91.
    u[0] = static_cast<char>(0xE0 | (c >> 12));
    u[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u[2] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return u;
}

constexpr std::array<Utf8Glyph, 256> MakeGlyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (int code = 0; code < 256; code++) {
    const bool blank = code == 0x00 || code == 0xFF;
    glyphs[code] = EncodeUtf8(blank ? U' ' : kCp437[code]);
  }
  return glyphs;
}

}  // namespace

// Worked out by the compiler: constant data, ready before any code runs.
constinit const std::array<Utf8Glyph, 256> kCp437Utf8 = MakeGlyphs();

// Searches the code points, not the glyphs, where 0x00 and 0xFF both became spaces; -1 if absent.
int Cp437Code(char32_t c) {
  for (int code = 0; code < 256; code++) {
    if (kCp437[code] == c) return code;
  }
  return -1;
}

}  // namespace pc
