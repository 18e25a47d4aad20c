// The terminfo entry, read through Debian's terminfo library. Kept apart: <term.h> defines
// a macro for every capability name.
#include <string>

#include "caps.h"

// clang-format off
#include <curses.h>
#include <term.h>
// clang-format on

namespace host::terminal {

namespace {

// A capability that is a flag, a number above 0 or a string: any of them means "yes"
// (RGB, for one, is given all three ways).
bool Has(const char* name) {
  char* cap = const_cast<char*>(name);
  if (tigetflag(cap) > 0) return true;
  if (tigetnum(cap) > 0) return true;
  const char* s = tigetstr(cap);
  return s != nullptr && s != reinterpret_cast<char*>(-1);
}

std::string String(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  return s;
}

}  // namespace

TermInfo ReadTermInfo(const char* name) {
  TermInfo info;
  if (name == nullptr || *name == '\0') return info;
  int error = 0;
  // No descriptor of the terminal: only the entry is read, nothing is sent.
  if (setupterm(name, -1, &error) != OK) return info;
  info.found = true;
  info.rgb = Has("RGB") || Has("Tc");
  info.sync = Has("Sync");
  info.rep = Has("rep");
  info.ech = Has("ech");
  info.bce = Has("bce");
  info.scroll = Has("csr") && Has("il1");
  info.cup = !String("cup").empty();
  const int colors = tigetnum(const_cast<char*>("colors"));
  info.colors = colors > 0 ? colors : 0;
  const std::string initc = String("initc");
  info.reset_palette = String("oc");
  info.set_palette = Has("ccc") && !initc.empty() && !info.reset_palette.empty();
  info.linux_palette = initc.rfind("\x1b]P", 0) == 0;
  del_curterm(cur_term);
  return info;
}

}  // namespace host::terminal
