#include "text_terminal.h"

#include <curses.h>
#include <term.h>

namespace host {

bool TerminalShowsPicture(const std::string& term) {
  if (term == "dumb") return false;
  if (term.empty()) return true;
  int error = 0;
  // The entry only: nothing is sent to the terminal.
  if (setupterm(term.c_str(), -1, &error) != OK) return true;
  char* cup = tigetstr("cup");
  const bool addresses = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup != '\0';
  del_curterm(cur_term);
  return addresses;
}

}  // namespace host
