// The window host (INTRO_DISPLAY=window): the VGA picture in a window of its own through
// SDL2, 4:3 by default, and the window's keys typed into the BIOS keyboard buffer.
//
// The window runs on a thread of its own: the emulation hands it each changed picture (a
// copy, never a wait) and it shows the newest one at each refresh of the host's display,
// synchronised with it, so neither the emulation nor the sound ever waits for the window.
// Its keys come back to the emulation thread through the run's event loop.
#pragma once

#include <memory>
#include <string>

#include "host/loop.h"
#include "host/raster/raster.h"
#include "host/window/geometry.h"
#include "machine/seams.h"

namespace host::window {

struct WindowOptions {
  Aspect aspect = Aspect::kFourThree;  // INTRO_ASPECT
  Filter filter = Filter::kSharp;      // INTRO_SCALE
  const raster::Font* font = nullptr;  // INTRO_FONT; null: the built-in one
  std::string trace_path;              // INTRO_WINDOW_TRACE: a line for every picture shown (tests)
};

class WindowHost : public pc::VideoSink, public pc::InputSource {
 public:
  // Opens the window and watches its keys on `loop`. When there is no window to be had
  // (no display, SDL failing, a build without SDL2) returns null and says why in `why`.
  static std::unique_ptr<WindowHost> Open(const WindowOptions& options, EventLoop* loop,
                                          std::string* why);

  // Closes the window and names the screenshots taken, one notice each. Idempotent.
  virtual void Close() = 0;

  // True once a window's connection to its X display was lost (the server died, the
  // client was killed) or the window was destroyed under a call of the window's: the X
  // library is then in no state to close, and the thread that met it is held for good, so
  // the process ends without its exit handlers.
  static bool DisplayLost();
};

}  // namespace host::window
