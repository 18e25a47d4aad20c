#include "touch.h"

#include <cstdlib>

#include "host/shown/shown.h"
#include "host/web/keys.h"

namespace host::web {
namespace {

// The keyboard's key for a named key of the page (keys.h).
terminal::Key Named(const char* name) {
  KeyEvent event;
  event.code = name;
  event.key = name;
  terminal::Key key;
  KeyOfEvent(event, &key);
  return key;
}

// How far around the entry fields a tap still counts for the nearest entry: a finger
// covers more than one row of the picture.
constexpr int kReachRows = 1;
constexpr int kReachColumns = 5;

}  // namespace

std::vector<terminal::Key> KeysOfGesture(Gesture gesture, int column, int row, const uint8_t* text,
                                         const shown::ProgramScreens& p) {
  switch (gesture) {
    case Gesture::kSwipeUp:
      return {Named("ArrowUp")};
    case Gesture::kSwipeDown:
      return {Named("ArrowDown")};
    case Gesture::kBack:
      return {Named("Escape")};
    case Gesture::kTap:
      break;
  }
  using shown::Screen;
  const shown::Shown shown = shown::ShownIn(text, p);
  if (shown.screen == Screen::kTitle || shown.screen == Screen::kPage) return {Named(" ")};
  if (shown.screen != Screen::kMenu || shown.chosen == 0) return {};
  const int first = p.entry_row + 1, last = p.entry_row + shown.entries;
  if (row < first - kReachRows || row > last + kReachRows ||
      column < p.entry_left - kReachColumns || column > p.entry_right + kReachColumns) {
    return {};
  }
  const int entry = row < first ? 1 : row > last ? shown.entries : row - p.entry_row;
  if (entry == shown.chosen) return {Named("Enter")};
  const terminal::Key step = Named(entry < shown.chosen ? "ArrowUp" : "ArrowDown");
  return std::vector<terminal::Key>(static_cast<size_t>(std::abs(entry - shown.chosen)), step);
}

}  // namespace host::web
