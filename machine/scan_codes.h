// Scan codes of a US keyboard: the one table of them, shared by the key script (typed
// into the BIOS buffer) and every host that types keys (terminal, window, web page).
#pragma once

#include <cstdint>
#include <cstring>

namespace pc {

// Keys that type no character: the BIOS buffer gets 0, then the scan code. The others of
// the list type a control character with their scan code (Esc 27, Backspace 8, Tab 9,
// Enter 13); Shift+Tab is 0, then Tab's scan code.
namespace scan {
inline constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39,
                         kF1 = 0x3B, kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B,
                         kRight = 0x4D, kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52,
                         kDel = 0x53;
// F1-F10 (n from 1 to 10).
inline constexpr uint8_t kF(int n) {
  return static_cast<uint8_t>(kF1 + n - 1);
}
}  // namespace scan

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

// A printable character's key (or the space) typed with Alt held, as the BIOS gives it:
// the character 0 with the key's scan code, but for the digit row, - and = (scan codes
// 02h-0Dh), which have Alt codes of their own (78h-83h), and Alt+Space, which types a
// space. Returns false for a byte no key types.
inline bool AltKey(uint8_t c, uint8_t* ascii, uint8_t* scan_code) {
  if (c == ' ') {
    *ascii = ' ';
    *scan_code = scan::kSpace;
    return true;
  }
  const uint8_t code = UsScanCode(c);
  if (code == 0) return false;
  *ascii = 0;
  *scan_code = code >= 0x02 && code <= 0x0D ? static_cast<uint8_t>(code + 0x76) : code;
  return true;
}

}  // namespace pc
