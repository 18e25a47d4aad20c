// The terminal host (INTRO_DISPLAY=terminal): shows the emulated text screen in the
// terminal the program was started from and types the terminal's keys into the BIOS
// keyboard buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/loop.h"
#include "machine/seams.h"

namespace host::terminal {

struct TerminalOptions {
  std::vector<uint64_t> holds;  // frames to hold the screen at, ascending (a test hook)
  bool stats = false;           // a line of counts on standard error at the end
  bool true_color = false;      // COLORTERM announces 24-bit colour
  std::string term;             // TERM: the terminfo entry to read
  std::string colour;           // INTRO_TERMINAL_COLOUR: "", "palette", "24bit" or "256"
  bool in_tmux = false;         // TMUX is set: the program runs inside tmux
  bool in_screen = false;       // STY is set: the program runs inside GNU screen
  bool chosen = false;          // INTRO_DISPLAY=terminal was asked for (not the default)
  // Keys only, because another display was asked for and cannot be had: why, for the
  // notice (e.g. "no window (no graphical display to open it on)").
  std::string keys_only_why;
  bool text = false;  // keys only, for the text display: no notice, output taken raw on a terminal
};

// The line a terminal of `cols` x `rows`, too small for the screen, shows instead: the
// longest of its forms that fits the width, down to the terminal's size alone, which is
// never cut off.
std::string SmallTerminalNotice(int cols, int rows);

class TerminalHost : public pc::VideoSink, public pc::InputSource {
 public:
  // Takes the terminal on standard output (raw mode, the alternate screen) and watches its
  // keys on `loop`. When standard output is not a terminal, a notice says at once that
  // nothing is shown, and the keys still come from the terminal when there is one
  // (standard input, else the process's terminal): then only its line settings are
  // taken; without one it returns null. So it is too with `keys_only_why`.
  static std::unique_ptr<TerminalHost> Open(const TerminalOptions& options, EventLoop* loop);
  // True when the host opened last draws the screen (false: keys only).
  static bool Shows();
  // Whether the terminal TERM names can show the picture at all (not TERM=dumb, nor an
  // entry without cursor addressing): where it cannot, another display (text) is the one
  // to choose, and Open gives keys only.
  static bool CanShowPicture(const std::string& term);

  // The normal end: the terminal back as it was, and the last screen's text under the
  // command that started the program, as DOS leaves it. Idempotent.
  virtual void Close() = 0;

  // Gives the terminal back at once (line settings, normal screen, cursor), from a signal
  // handler: async-signal-safe and idempotent.
  static void RestoreAfterSignal();
  // The terminal was resized (SIGWINCH): the next frame redraws. Async-signal-safe.
  static void NoteResize();
  // A stop (SIGTSTP): the terminal given back as at the end, until Resume (SIGCONT) takes
  // it again and the next frame redraws everything. Async-signal-safe.
  static void Suspend();
  static void Resume();
};

}  // namespace host::terminal
