#include "keys.h"

#include <cstdint>

#include "machine/scan_codes.h"

namespace pc::web {
namespace {

using namespace pc::scan;

constexpr term::Key Ext(uint8_t scan) {
  return term::Key{0, scan};
}

// Keys by name: the names KeyboardEvent.key and KeyboardEvent.code share for them.
bool KeyOfName(std::string_view name, bool shift, term::Key* out) {
  static constexpr struct {
    std::string_view name;
    term::Key key;
  } kNamed[] = {
      {"Enter", {13, kEnter}},     {"NumpadEnter", {13, kEnter}},
      {"Escape", {27, kEsc}},      {"Backspace", {8, kBackspace}},
      {"Tab", {9, kTab}},          {"ArrowUp", Ext(kUp)},
      {"ArrowDown", Ext(kDown)},   {"ArrowLeft", Ext(kLeft)},
      {"ArrowRight", Ext(kRight)}, {"Home", Ext(kHome)},
      {"End", Ext(kEnd)},          {"PageUp", Ext(kPgUp)},
      {"PageDown", Ext(kPgDn)},    {"Insert", Ext(kIns)},
      {"Delete", Ext(kDel)},       {"F1", Ext(kF(1))},
      {"F2", Ext(kF(2))},          {"F3", Ext(kF(3))},
      {"F4", Ext(kF(4))},          {"F5", Ext(kF(5))},
      {"F6", Ext(kF(6))},          {"F7", Ext(kF(7))},
      {"F8", Ext(kF(8))},          {"F9", Ext(kF(9))},
      {"F10", Ext(kF(10))},
  };
  for (const auto& n : kNamed) {
    if (n.name == name) {
      *out = n.key;
      if (shift && name == "Tab") *out = Ext(kTab);  // back-tab
      return true;
    }
  }
  return false;
}

// The byte a terminal sends for character `c` typed with Ctrl held: the control code of
// a letter or of [ \ ] ^ _, else the character itself.
uint8_t WithCtrl(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 1);
  if (c == '[' || c == '\\' || c == ']' || c == '^' || c == '_')
    return static_cast<uint8_t>(c & 0x1F);
  return c;
}

// What a key of a US keyboard types, by its place; 0 for a place that types nothing.
uint8_t UsCharOfCode(std::string_view code, bool shift) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<uint8_t>(shift ? code[3] : code[3] - 'A' + 'a');
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    return static_cast<uint8_t>(shift ? ")!@#$%^&*("[code[5] - '0'] : code[5]);
  }
  static constexpr struct {
    std::string_view code;
    char plain, shifted;
  } kPunctuation[] = {
      {"Space", ' ', ' '},          {"Minus", '-', '_'},        {"Equal", '=', '+'},
      {"BracketLeft", '[', '{'},    {"BracketRight", ']', '}'}, {"Backslash", '\\', '|'},
      {"Semicolon", ';', ':'},      {"Quote", '\'', '"'},       {"Backquote", '`', '~'},
      {"Comma", ',', '<'},          {"Period", '.', '>'},       {"Slash", '/', '?'},
      {"IntlBackslash", '\\', '|'},
  };
  for (const auto& p : kPunctuation) {
    if (p.code == code) return static_cast<uint8_t>(shift ? p.shifted : p.plain);
  }
  return 0;
}

}  // namespace

bool KeyOfEvent(const KeyEvent& e, term::Key* out) {
  if (e.meta) return false;
  const bool alt_gr = e.ctrl && e.alt;
  const bool alt = e.alt && !alt_gr;
  const bool ctrl = e.ctrl && !alt_gr;
  term::Key named;
  if (KeyOfName(e.key, e.shift, &named)) {
    if (alt) return false;
    *out = named;
    return true;
  }
  uint8_t c = 0;
  if (e.key.size() == 1 && e.key[0] >= 0x20 && e.key[0] < 0x7F) {
    c = static_cast<uint8_t>(e.key[0]);
  } else if (e.key.size() <= 1 || e.key == "Unidentified" ||
             static_cast<uint8_t>(e.key[0]) >= 0x80) {
    // No name and no ASCII character: a key of another script, or one the browser could
    // not tell. Its place says which key it is.
    if (KeyOfName(e.code, e.shift, &named)) {
      if (alt) return false;
      *out = named;
      return true;
    }
    c = UsCharOfCode(e.code, e.shift);
  }
  if (c == 0) return false;
  if (alt) return term::AltKeyOfByte(c, out);
  if (ctrl) c = WithCtrl(c);
  return term::KeyOfByte(c, out);
}

}  // namespace pc::web
