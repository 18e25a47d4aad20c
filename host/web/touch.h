// Taps and swipes as the PC's keys: what a gesture types depends on the screen the machine
// shows (host/shown/shown.h), and it types the very keys the keyboard gives for the same wish, so
// the program cannot tell the two apart.
#pragma once

#include <cstdint>
#include <vector>

#include "host/shown/shown.h"
#include "host/terminal/keys.h"

namespace host::web {

enum class Gesture { kTap = 0, kSwipeUp = 1, kSwipeDown = 2, kBack = 3 };

// The keys for `gesture` on the screen `text` shows (4000 bytes of text memory).
// - A tap at cell (`column`, `row`), or outside the picture (-1, -1): on the title and on
//   a page any key (Space); on the menu, on or near an entry (the rows from just above the
//   first to just below the last, the columns of the menu's panel), Up or Down as often
//   as it takes to move the highlight there, or Enter when it is there already; anywhere
//   else, and on any other screen (a fade's sinking rows, the closing line), nothing.
// - A swipe up or down: Up or Down, on any screen, as the arrow keys.
// - Back: Esc, on any screen.
std::vector<terminal::Key> KeysOfGesture(Gesture gesture, int column, int row, const uint8_t* text,
                                         const shown::ProgramScreens& program);

}  // namespace host::web
