// Text from outside (settings, file names, names inside songs) made safe to print in a
// message: it reaches a terminal, where a control character or an escape sequence would
// act (retitle the window, clear the screen) and an invalid byte would show as garbage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Whether `cp` is a format character (Unicode's category Cf: the bidirectional controls
// such as U+202E, which turn the rest of the line around, zero-width characters, the
// byte-order mark, tags) or a line or paragraph separator (U+2028, U+2029). None of them
// shows, and each can change how the text around it reads.
inline bool InvisibleFormatCharacter(uint32_t cp) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const Range& r : kRanges) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// `text` with every byte that is not part of a printable character written as \xHH:
// the C0 controls, DEL, the C1 controls (U+0080-U+009F), the format characters and
// separators above, and bytes that are not valid UTF-8 (stray continuation bytes,
// overlong forms, surrogates, code points past U+10FFFF, sequences cut short). A
// backslash becomes \\, so that the escapes read back unambiguously. Printable ASCII
// and other valid UTF-8 characters stay as they are.
inline std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](uint8_t b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == '\\') {
      out += "\\\\";
      i++;
      continue;
    }
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      i++;
      continue;
    }
    // The length of a UTF-8 sequence led by `b`, and the least code point it may carry.
    size_t len = 0;
    uint32_t cp = 0, least = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, least = 0x10000;
    }
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; k++) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3F);
    }
    valid = valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
            !(cp >= 0x80 && cp <= 0x9F);
    if (valid && InvisibleFormatCharacter(cp)) {
      // Escaped byte by byte, as a C1 control is.
      for (size_t k = 0; k < len; k++) escape(static_cast<uint8_t>(text[i + k]));
      i += len;
    } else if (valid) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      escape(b);
      i++;
    }
  }
  return out;
}

}  // namespace host
