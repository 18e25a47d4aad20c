// The page's keys reach the program as the terminal's do: for each keydown, the bytes a
// terminal sends for the same key, through the terminal's decoder, give the same PC key.
#include "host/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/web/keys.h"

namespace {

using host::terminal::Key;
using host::web::KeyEvent;
using host::web::KeyOfEvent;

std::vector<Key> TerminalKeys(const std::string& bytes) {
  host::terminal::KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &keys);
  decoder.Timeout(&keys);
  return keys;
}

KeyEvent Event(const char* code, const char* key, const char* mods = "") {
  KeyEvent e;
  e.code = code;
  e.key = key;
  const std::string m = mods;
  e.shift = m.find('S') != std::string::npos;
  e.ctrl = m.find('C') != std::string::npos;
  e.alt = m.find('A') != std::string::npos;
  e.meta = m.find('M') != std::string::npos;
  return e;
}

TEST(PageKeys, AsTheTerminalGivesThem) {
  struct Case {
    KeyEvent event;
    std::string terminal;  // what an xterm sends for the same key
  };
  const Case kCases[] = {
      {Event("KeyA", "a"), "a"},
      {Event("KeyA", "A", "S"), "A"},
      {Event("KeyH", "h"), "h"},
      {Event("KeyP", "P", "S"), "P"},
      {Event("Digit1", "1"), "1"},
      {Event("Digit1", "!", "S"), "!"},
      {Event("Space", " "), " "},
      {Event("Slash", "?", "S"), "?"},
      {Event("Enter", "Enter"), "\r"},
      {Event("NumpadEnter", "Enter"), "\x1bOM"},
      {Event("Escape", "Escape"), "\x1b"},
      {Event("Backspace", "Backspace"), "\x7f"},
      {Event("Tab", "Tab"), "\t"},
      {Event("Tab", "Tab", "S"), "\x1b[Z"},
      {Event("ArrowUp", "ArrowUp"), "\x1b[A"},
      {Event("ArrowDown", "ArrowDown"), "\x1b[B"},
      {Event("ArrowRight", "ArrowRight"), "\x1b[C"},
      {Event("ArrowLeft", "ArrowLeft"), "\x1b[D"},
      // The keypad without Num Lock: its keys say which navigation key they are.
      {Event("Numpad8", "ArrowUp"), "\x1bOA"},
      {Event("Numpad7", "Home"), "\x1b[H"},
      {Event("Numpad8", "8"), "8"},
      {Event("Home", "Home"), "\x1b[H"},
      {Event("End", "End"), "\x1b[F"},
      {Event("PageUp", "PageUp"), "\x1b[5~"},
      {Event("PageDown", "PageDown"), "\x1b[6~"},
      {Event("Insert", "Insert"), "\x1b[2~"},
      {Event("Delete", "Delete"), "\x1b[3~"},
      {Event("F1", "F1"), "\x1bOP"},
      {Event("F4", "F4"), "\x1bOS"},
      {Event("F5", "F5"), "\x1b[15~"},
      {Event("F10", "F10"), "\x1b[21~"},
      {Event("KeyC", "c", "C"), "\x03"},
      {Event("KeyZ", "z", "C"), "\x1a"},
      {Event("BracketRight", "]", "C"), "\x1d"},
      // The user's layout decides the character, as the terminal's does: a German
      // keyboard's Z sits where a US keyboard has Y.
      {Event("KeyY", "z"), "z"},
      // A layout whose letters are not ASCII: the key's place, read as a US keyboard.
      {Event("KeyF", "\xd0\xb0"), "f"},
      {Event("KeyF", "\xd0\x90", "S"), "F"},
      // Alt with a character: the PC's Alt key, as from a terminal's ESC and character.
      {Event("KeyX", "x", "A"), "\x1bx"},
      {Event("KeyX", "X", "AS"), "\x1bX"},
      {Event("Digit1", "1", "A"),
       "\x1b"
       "1"},
      {Event("Minus", "-", "A"), "\x1b-"},
      {Event("Space", " ", "A"), "\x1b "},
      {Event("KeyF", "\xd0\xb0", "A"),
       "\x1b"
       "f"},
      // Ctrl and Alt together: AltGr of a layout, typing its character.
      {Event("KeyQ", "@", "CA"), "@"},
  };
  for (const Case& c : kCases) {
    const std::vector<Key> expected = TerminalKeys(c.terminal);
    ASSERT_EQ(expected.size(), 1u) << c.event.code;
    Key key;
    ASSERT_TRUE(KeyOfEvent(c.event, &key)) << c.event.code << " " << c.event.key;
    EXPECT_EQ(key, expected[0]) << c.event.code << " " << c.event.key << ": got " << int(key.ascii)
                                << "/" << int(key.scan);
  }
}

TEST(PageKeys, WhatTheProgramNeverSees) {
  const KeyEvent kCases[] = {
      Event("Enter", "Enter", "A"),          // the page's full screen
      Event("ArrowLeft", "ArrowLeft", "A"),  // the browser's back
      Event("Numpad4", "ArrowLeft", "A"),
      Event("AltLeft", "Alt", "A"),
      Event("KeyR", "r", "M"),
      Event("ShiftLeft", "Shift", "S"),
      Event("ControlLeft", "Control", "C"),
      Event("CapsLock", "CapsLock"),
      Event("F11", "F11"),
      Event("F12", "F12"),
      Event("AudioVolumeUp", "AudioVolumeUp"),
      Event("BracketLeft", "Dead"),
      Event("IntlRo", "Unidentified"),
  };
  for (const KeyEvent& e : kCases) {
    Key key;
    EXPECT_FALSE(KeyOfEvent(e, &key)) << e.code << " " << e.key;
  }
}

}  // namespace
