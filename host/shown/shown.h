// What the machine shows, told from its text memory alone: which of the program's screens
// it is, the entry chosen on the menu, and the screen's text for a screen reader. The
// page's taps (touch.h) and its live region (ScreenReader) both go by it, never by a
// guess of where the program is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "machine/seams.h"

namespace host::shown {

enum class Screen {
  kOther,  // between two screens (a fade's sinking rows, a blank screen), or unknown
  kTitle,  // the title picture
  kMenu,   // the menu picture with its entry fields
  kPage,   // a page: text on a cleared screen in attribute 7, row 0 empty
  kLine,   // a line at the top of a cleared screen and nothing else (the closing line)
};

// What the page knows of the program's screens, handed over by the page's composition root
// (a host knows the program only through it): its two pictures and how the menu draws its
// entry fields (entry e on row entry_row + e, columns entry_left to entry_right, in
// `selected` when chosen and `unselected` otherwise).
struct ProgramScreens {
  const uint8_t* title;  // 4000 bytes of text memory each
  const uint8_t* menu;
  int entry_row, entry_left, entry_right;
  uint8_t selected, unselected;
};

struct Shown {
  Screen screen = Screen::kOther;
  int entries = 0;  // on the menu: its entry fields, counted down from the first
  int chosen = 0;   // on the menu: the entry drawn chosen (1 to entries), 0 for none
};

// What 4000 bytes of text memory (character, attribute) show.
Shown ShownIn(const uint8_t* text, const ProgramScreens& program);

// The text of the screen for a screen reader: each row through code page 437, with the
// picture's graphics (shades, boxes, blocks, the dots of the stars) left out, letters
// spaced out as "M U S I C" read as the word they spell, blanks run together, and rows
// without a letter or digit dropped; rows end with '\n'. UTF-8.
std::string SpokenText(const uint8_t* text);
// The name of menu entry `entry` (1 to entries), as SpokenText reads its field.
std::string EntryName(const uint8_t* text, int entry, const ProgramScreens& program);

// Says each screen once it has settled after its fade, and the entry newly chosen when the
// highlight moves on the menu. A screen has settled when the DAC has stood still for
// kSettleFrames retraces (a fade changes it on every one) or the run has ended, and there
// is something to see (not all black). Nothing is said between two screens, nor again for
// the same screen (the blink changes no text memory); a line alone at the top counts as
// the closing line only after the menu was said.
class ScreenReader : public pc::VideoSink {
 public:
  static constexpr uint64_t kSettleFrames = 3;

  // `say(text, frame)`: what to say, and the frame that settled it.
  ScreenReader(const ProgramScreens& program,
               std::function<void(const std::string&, uint64_t)> say);

  void OnFrame(const pc::Frame& frame) override { Look(frame, false); }
  void OnLastFrame(const pc::Frame& frame) override { Look(frame, true); }

 private:
  void Look(const pc::Frame& frame, bool last);

  const ProgramScreens program_;
  std::function<void(const std::string&, uint64_t)> say_;
  uint8_t dac_[48] = {};
  bool have_dac_ = false;
  uint64_t dac_since_ = 0;  // frame from which the DAC has held its value
  uint8_t said_text_[4000] = {};
  Shown said_;  // the screen said last; kOther before the first
  bool menu_said_ = false;
};

}  // namespace host::shown
