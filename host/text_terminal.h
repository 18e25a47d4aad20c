// Whether the terminal the program was started from can show the picture at all, for the
// composition root's choice of display when INTRO_DISPLAY is not set.
#pragma once

#include <string>

namespace host {

// False for TERM=dumb and for a terminfo entry without cursor addressing (cup): such a
// terminal gets the text display. True otherwise, an unknown or missing entry too (the
// terminal display then goes by what the terminal answers).
bool TerminalShowsPicture(const std::string& term);

}  // namespace host
