#include "keys.h"

#include <cstdint>

namespace pc::web {
namespace {

constexpr term::Key Ext(uint8_t scan) {
  return term::Key{0, scan};
}

// Keys by name: the names KeyboardEvent.key and KeyboardEvent.code share for them.
bool KeyOfName(std::string_view name, bool shift, term::Key* out) {
  static constexpr struct {
    std::string_view name;
    term::Key key;
  } kNamed[] = {
      {"Enter", {13, 0x1C}},    {"NumpadEnter", {13, 0x1C}}, {"Escape", {27, 0x01}},
      {"Backspace", {8, 0x0E}}, {"Tab", {9, 0x0F}},          {"ArrowUp", Ext(0x48)},
      {"ArrowDown", Ext(0x50)}, {"ArrowLeft", Ext(0x4B)},    {"ArrowRight", Ext(0x4D)},
      {"Home", Ext(0x47)},      {"End", Ext(0x4F)},          {"PageUp", Ext(0x49)},
      {"PageDown", Ext(0x51)},  {"Insert", Ext(0x52)},       {"Delete", Ext(0x53)},
      {"F1", Ext(0x3B)},        {"F2", Ext(0x3C)},           {"F3", Ext(0x3D)},
      {"F4", Ext(0x3E)},        {"F5", Ext(0x3F)},           {"F6", Ext(0x40)},
      {"F7", Ext(0x41)},        {"F8", Ext(0x42)},           {"F9", Ext(0x43)},
      {"F10", Ext(0x44)},
  };
  for (const auto& n : kNamed) {
    if (n.name == name) {
      *out = n.key;
      if (shift && name == "Tab") *out = Ext(0x0F);  // back-tab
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
