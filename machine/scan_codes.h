// Scan codes of a US keyboard, shared by the key script (typed into the BIOS buffer) and
// the terminal's key decoder.
#pragma once

#include <cstdint>
#include <cstring>

namespace pc {

// The scan code of the key that types `c`, a printable character (shifted or not) or the
// space; 0 for any other byte.
inline uint8_t UsScanCode(uint8_t c) {
  static constexpr const char* kRows[] = {"1234567890-=",  "qwertyuiop[]", "asdfghjkl;'`",
                                          "\\zxcvbnm,./",  "!@#$%^&*()_+", "QWERTYUIOP{}",
                                          "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  static constexpr uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2B, 0x02, 0x10, 0x1E, 0x2B};
  if (c == ' ') return 0x39;
  if (c == 0 || c >= 0x80) return 0;
  for (int r = 0; r < 8; ++r) {
    const char* p = std::strchr(kRows[r], c);
    if (p != nullptr) return static_cast<uint8_t>(kFirst[r] + (p - kRows[r]));
  }
  return 0;
}

}  // namespace pc
