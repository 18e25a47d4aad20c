// The window's keys as a PC keyboard gives them (a character with its scan code, or 0
// then the scan code of an extended key), from SDL's scancodes: the physical keys of a US
// keyboard, as the emulated PC has one. The same key gives the same PC code as the
// terminal's key decoder (Alt with a character key too); the scan codes come from the one
// table, machine/scan_codes.h.
#pragma once

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cstdint>

#include "machine/seams.h"

namespace host::window {

struct PcKey {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  bool operator==(const PcKey&) const = default;
};

// What a key press does.
enum class KeyAction {
  kNone,        // nothing (a modifier alone, a key no PC key stands for)
  kKey,         // a PC key for the program
  kQuit,        // Ctrl+C: the run ends as by an interrupt (status 130)
  kFullscreen,  // Alt+Enter or F11: fullscreen on or off
  kScreenshot,  // Ctrl+F5: the picture shown as a PNG; with Shift, the upscaled PNG
  kScreenshotUpscaled,
};

// The action of pressing `code` with the modifiers `mod` held (SDL_Keymod bits); for kKey
// fills `key`.
KeyAction ActionOf(SDL_Scancode code, uint16_t mod, PcKey* key);

// The typematic repeat of a PC keyboard: a key held down types again after 500 ms, then
// 10.9 times a second, until it is let go or another key is pressed. Times are the host's
// monotonic nanoseconds; repeat n falls at the press + 500 ms + n periods, so none drifts.
class Typematic {
 public:
  static constexpr pc::Nanos kDelay = 500'000'000;
  static constexpr pc::Nanos kPeriod = 91'743'119;  // 1 s / 10.9
  static constexpr pc::Nanos kNever = INT64_MAX;

  void Press(SDL_Scancode code, PcKey key, pc::Nanos now);
  void Release(SDL_Scancode code);
  void Stop() { held_ = false; }
  // When the next repeat falls due (kNever: no key held).
  pc::Nanos NextDue() const;
  // The repeats due by `now`, counted; the key in `key`.
  int TakeDue(pc::Nanos now, PcKey* key);

 private:
  bool held_ = false;
  SDL_Scancode code_ = SDL_SCANCODE_UNKNOWN;
  PcKey key_;
  pc::Nanos pressed_ = 0;
  int64_t repeats_ = 0;  // repeats already given
};

}  // namespace host::window
