#include "keys.h"

#include <cstring>

#include "machine/scan_codes.h"

namespace host::window {
namespace {

using namespace pc::scan;

// The character a key of a US keyboard types, unshifted; 0 for a key that types none.
char UsCharacter(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
    return static_cast<char>('a' + (code - SDL_SCANCODE_A));
  // SDL numbers 0 after 9, not before 1, so 0 needs its own case below.
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
    return static_cast<char>('1' + (code - SDL_SCANCODE_1));
  switch (code) {
    case SDL_SCANCODE_0:
      return '0';
    case SDL_SCANCODE_SPACE:
      return ' ';
    case SDL_SCANCODE_MINUS:
      return '-';
    case SDL_SCANCODE_EQUALS:
      return '=';
    case SDL_SCANCODE_LEFTBRACKET:
      return '[';
    case SDL_SCANCODE_RIGHTBRACKET:
      return ']';
    case SDL_SCANCODE_BACKSLASH:
      return '\\';
    case SDL_SCANCODE_SEMICOLON:
      return ';';
    case SDL_SCANCODE_APOSTROPHE:
      return '\'';
    case SDL_SCANCODE_GRAVE:
      return '`';
    case SDL_SCANCODE_COMMA:
      return ',';
    case SDL_SCANCODE_PERIOD:
      return '.';
    case SDL_SCANCODE_SLASH:
      return '/';
    default:
      return 0;
  }
}

// The same key with Shift, on a US keyboard.
char Shifted(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  // The two strings pair up by index and must stay in step: ';' and ':' are both at 15.
  static constexpr char kPlain[] = "1234567890-=[]\\;',./`";
  static constexpr char kShift[] = "!@#$%^&*()_+{}|:\"<>?~";
  const char* p = std::strchr(kPlain, c);
  // strchr also matches the terminating 0, hence the test of c. A character not in kPlain, such as
  // a space, comes back unchanged.
  return p != nullptr && c != 0 ? kShift[p - kPlain] : c;
}

// The keypad: with Num Lock its digits and point; without, the keys printed under them.
// Returns the character, or 0 with the extended scan code in `scan` (0: no key).
char Keypad(SDL_Scancode code, bool num_lock, uint8_t* scan) {
  // Keypad 5 has no extended code: without Num Lock both results are 0, and ActionOf ends in
  // kNone.
  static constexpr struct {
    SDL_Scancode code;
    char digit;
    uint8_t ext;
  } kKeys[] = {
      {SDL_SCANCODE_KP_0, '0', kIns},      {SDL_SCANCODE_KP_1, '1', kEnd},
      {SDL_SCANCODE_KP_2, '2', kDown},     {SDL_SCANCODE_KP_3, '3', kPgDn},
      {SDL_SCANCODE_KP_4, '4', kLeft},     {SDL_SCANCODE_KP_5, '5', 0},
      {SDL_SCANCODE_KP_6, '6', kRight},    {SDL_SCANCODE_KP_7, '7', kHome},
      {SDL_SCANCODE_KP_8, '8', kUp},       {SDL_SCANCODE_KP_9, '9', kPgUp},
      {SDL_SCANCODE_KP_PERIOD, '.', kDel},
  };
  *scan = 0;
  for (const auto& k : kKeys) {
    if (k.code != code) continue;
    if (num_lock) return k.digit;
    *scan = k.ext;
    return 0;
  }
  // The operator keys type the same with or without Num Lock.
  switch (code) {
    case SDL_SCANCODE_KP_PLUS:
      return '+';
    case SDL_SCANCODE_KP_MINUS:
      return '-';
    case SDL_SCANCODE_KP_MULTIPLY:
      return '*';
    case SDL_SCANCODE_KP_DIVIDE:
      return '/';
    default:
      return 0;
  }
}

KeyAction Give(PcKey* key, uint8_t ascii, uint8_t scan) {
  *key = PcKey{ascii, scan};
  return KeyAction::kKey;
}

KeyAction Extended(PcKey* key, uint8_t scan) {
  return Give(key, 0, scan);
}

}  // namespace

KeyAction ActionOf(SDL_Scancode code, uint16_t mod, PcKey* key) {
  const bool shift = (mod & KMOD_SHIFT) != 0, ctrl = (mod & KMOD_CTRL) != 0,
             alt = (mod & KMOD_ALT) != 0;
  // The window's own keys, which the program never sees.
  if ((alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) ||
      code == SDL_SCANCODE_F11)
    return KeyAction::kFullscreen;
  if (ctrl && code == SDL_SCANCODE_F5)
    return shift ? KeyAction::kScreenshotUpscaled : KeyAction::kScreenshot;
  if (ctrl && code == SDL_SCANCODE_C) return KeyAction::kQuit;
  if (alt) {
    // Alt with a key that types a character (on the main block, unshifted: the BIOS gives
    // the same Alt code with Shift) is the PC's Alt key, as the terminal's ESC-prefixed
    // characters are; Alt with any other key gives the program nothing.
    const char c = UsCharacter(code);
    uint8_t ascii = 0, scan_code = 0;
    if (c != 0 && pc::AltKey(static_cast<uint8_t>(c), &ascii, &scan_code))
      return Give(key, ascii, scan_code);
    return KeyAction::kNone;
  }

  switch (code) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return Give(key, 13, kEnter);
    case SDL_SCANCODE_ESCAPE:
      return Give(key, 27, kEsc);
    case SDL_SCANCODE_BACKSPACE:
      return Give(key, 8, kBackspace);
    case SDL_SCANCODE_TAB:
      return shift ? Extended(key, kTab) : Give(key, 9, kTab);
    case SDL_SCANCODE_UP:
      return Extended(key, kUp);
    case SDL_SCANCODE_DOWN:
      return Extended(key, kDown);
    case SDL_SCANCODE_LEFT:
      return Extended(key, kLeft);
    case SDL_SCANCODE_RIGHT:
      return Extended(key, kRight);
    case SDL_SCANCODE_HOME:
      return Extended(key, kHome);
    case SDL_SCANCODE_END:
      return Extended(key, kEnd);
    case SDL_SCANCODE_PAGEUP:
      return Extended(key, kPgUp);
    case SDL_SCANCODE_PAGEDOWN:
      return Extended(key, kPgDn);
    case SDL_SCANCODE_INSERT:
      return Extended(key, kIns);
    case SDL_SCANCODE_DELETE:
      return Extended(key, kDel);
    default:
      break;
  }
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10)
    return Extended(key, kF(1 + (code - SDL_SCANCODE_F1)));

  uint8_t ext = 0;
  char c = Keypad(code, (mod & KMOD_NUM) != 0, &ext);
  if (ext != 0) return Extended(key, ext);
  const bool keypad = c != 0;
  if (!keypad) c = UsCharacter(code);
  if (c == 0) return KeyAction::kNone;
  if (ctrl) {
    // The control codes a PC and a terminal give: Ctrl+A to Ctrl+Z 1-26 with the letter's
    // scan code, and Ctrl with \ ] 6 - for 28-31 (the scan codes of \ ] 6 -).
    if (c >= 'a' && c <= 'z')
      return Give(key, static_cast<uint8_t>(c - 'a' + 1), pc::UsScanCode(c));
    switch (c) {
      case '\\':
        return Give(key, 28, 0x2B);
      case ']':
        return Give(key, 29, 0x1B);
      case '6':
        return Give(key, 30, 0x07);
      case '-':
        return Give(key, 31, 0x0C);
      default:
        return KeyAction::kNone;
    }
  }
  if (!keypad) {
    const bool caps = (mod & KMOD_CAPS) != 0 && c >= 'a' && c <= 'z';
    if (shift != caps) c = Shifted(c);
  }
  const auto ascii = static_cast<uint8_t>(c);
  return Give(key, ascii, pc::UsScanCode(ascii));
}

// A new press replaces the held key and restarts the delay, so only the latest key repeats.
void Typematic::Press(SDL_Scancode code, PcKey key, pc::Nanos now) {
  held_ = true;
  code_ = code;
  key_ = key;
  pressed_ = now;
  repeats_ = 0;
}

void Typematic::Release(SDL_Scancode code) {
  // Letting go of an earlier key changes nothing: hold A, press B, release A, and B goes on
  // repeating.
  if (held_ && code == code_) held_ = false;
}

pc::Nanos Typematic::NextDue() const {
  return held_ ? pressed_ + kDelay + repeats_ * kPeriod : kNever;
}

int Typematic::TakeDue(pc::Nanos now, PcKey* key) {
  int due = 0;
  // Each count moves NextDue one period on, so a late caller gets the missed repeats together: 600
  // ms after the press, those at 500 and 591.7 ms make 2.
  while (held_ && NextDue() <= now) {
    ++repeats_;
    ++due;
  }
  *key = key_;
  // The key is filled in even when the count is 0, so only the count tells whether to type.
  return due;
}

}  // namespace host::window
