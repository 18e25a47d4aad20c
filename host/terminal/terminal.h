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

namespace host {

struct TerminalOptions {
  std::vector<uint64_t> holds;  // frames to hold the screen at, ascending (a test hook)
  bool stats = false;           // a line of counts on standard error at the end
  bool true_color = false;      // COLORTERM announces 24-bit colour
  std::string term;             // TERM: the terminfo entry to read
  std::string colour;           // INTRO_TERMINAL_COLOUR: "", "24bit" or "256"
};

class TerminalHost : public pc::VideoSink, public pc::InputSource {
 public:
  // Takes the terminal on standard output (raw mode, the alternate screen) and watches its
  // keys on `loop`. When standard output is not a terminal, a notice says that nothing is
  // shown and it returns null.
  static std::unique_ptr<TerminalHost> Open(const TerminalOptions& options, EventLoop* loop);

  // The normal end: the terminal back as it was, and the last screen's text under the
  // command that started the program, as DOS leaves it. Idempotent.
  virtual void Close() = 0;

  // Gives the terminal back at once (line settings, normal screen, cursor), from a signal
  // handler: async-signal-safe and idempotent.
  static void RestoreAfterSignal();
  // The terminal was resized (SIGWINCH): the next frame redraws. Async-signal-safe.
  static void NoteResize();
};

}  // namespace host
