// Code page 437 as the VGA character generator draws it, for a UTF-8 terminal.
#pragma once

#include <cstdint>

namespace pc {

// The UTF-8 glyph of every character code. The screen glyphs of codes 0x01-0x1F and 0x7F
// (smileys, card suits, arrows, the house) stand in for the control characters, and codes
// 0x00 and 0xFF (blank cells) are a space, so no byte of text memory ever reaches the
// terminal as a control character.
extern const char* const kCp437Utf8[256];

inline const char* Cp437Glyph(uint8_t code) {
  return kCp437Utf8[code];
}

}  // namespace pc
