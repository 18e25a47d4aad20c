// A key of the page (a browser's keydown) as the PC keyboard delivers it: the same
// character and scan code that the terminal's key decoder gives for the same key.
#pragma once

#include <string_view>

#include "host/terminal/keys.h"

namespace host::web {

struct KeyEvent {
  std::string_view code;  // KeyboardEvent.code: the key's place ("KeyA", "ArrowUp", ...)
  std::string_view key;   // KeyboardEvent.key: what it types in the user's layout ("a", "Enter")
  bool shift = false, ctrl = false, alt = false, meta = false;
};

// The PC key for a keydown, or false when the program is not to see it: keys with Meta,
// and the named keys with Alt (the browser's and the desktop's shortcuts: Alt+Left goes
// back, Alt+Enter is the page's full screen), modifiers alone, and keys a PC terminal
// sends nothing for (F11, F12, media keys).
//
// - The named keys (Enter, Esc, Backspace, Tab, the arrows, Home, End, PgUp, PgDn, Ins,
//   Del, F1-F10) by their name in `key`, so the keypad without Num Lock gives the arrows;
//   Shift+Tab is the extended Tab, as from a terminal's back-tab sequence.
// - A printable character in `key` types that character, with the US scan code of the
//   key that types it, as a terminal's bytes do; with Ctrl, the letters and [ \ ] ^ _
//   give their control codes (Ctrl+C is 3); with Alt, the PC's Alt key for it (0, then
//   the Alt scan code), as from the ESC and character a terminal sends. Ctrl and Alt
//   together are AltGr on some systems: the character as it is.
// - Otherwise the key's place decides, read as a US keyboard (a layout whose letters are
//   not ASCII still reaches the program through the keys' places).
bool KeyOfEvent(const KeyEvent& event, terminal::Key* out);

}  // namespace host::web
