// The tests' one way to boot the emulated PC in-process: a piece of test code runs as the
// DOS program of a freshly reset machine.
//
// Run and Machine go through the composition root (host::Run), with the settings a test
// gives as the environment: headless, in virtual time and without sound unless it says
// otherwise. RunBare boots the machine without the root, with hosts of the test's own (the
// fakes of tests/support/fakes.h), e.g. real time on a host clock the test drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine/seams.h"

namespace boot {

// Settings by name: any INTRO_* variable, BLASTER, COLORTERM, TERM, and the graphical
// displays (DISPLAY, WAYLAND_DISPLAY). For the run every one of these is unset unless
// named here (a value of kUnset unsets it too), and afterwards each is put back as it
// was. INTRO_DISPLAY=none, INTRO_CLOCK=virtual and INTRO_AUDIO=none hold unless named.
using Env = std::map<std::string, std::string>;
inline constexpr char kUnset[] = "<unset>";

// One retrace's picture as the video sinks got it.
struct Shown {
  uint64_t number;
  uint8_t dac[48];
  uint8_t text[4000];
  int cursor_x, cursor_y;
  bool cursor_visible;

  uint8_t Char(int y, int x) const { return text[y * 160 + x * 2]; }
  uint8_t Attr(int y, int x) const { return text[y * 160 + x * 2 + 1]; }
};

// A run through the composition root: set what it is to do, call Run, read what it left.
// The files it writes are named after the running test (OutPath).
struct Machine {
  Env env;
  bool port_log = false;     // INTRO_PORTLOG: a port log at port_log_path
  bool wav = false;          // INTRO_AUDIO=wav: the card's sound at wav_path
  bool frames = false;       // keep every retrace's picture from the program's start
  bool stderr_text = false;  // collect standard error into err

  int status = -1;  // the run's: the program's, or a stop's
  std::string port_log_path, wav_path;
  bool wav_missing = false;  // a WAV was asked for and none was written
  std::vector<Shown> shown;
  std::string err;

  // Boots the machine with these settings and runs `program` as its DOS program; returns
  // the run's status.
  int Run(const std::function<int()>& program);
};

// The short form: the status of a run of `program` with `env`.
int Run(const std::function<int()>& program, const Env& env = {});

// In a running program: the pictures a Machine with `frames` has kept so far.
size_t FramesSoFar();

// A machine without the composition root. `open` plugs the test's hosts in after the
// boot; without a `wait` the clock is virtual.
struct Bare {
  bool virtual_clock = true;
  pc::HostWait* wait = nullptr;
  pc::NoticeSink* notices = nullptr;
  std::string data_folder;  // the machine's data folder (files.h); empty: none
  std::function<void()> open;
};
int RunBare(const Bare& bare, const std::function<int()>& program);

// A path for a file of the running test, in the tests' output directory; tests that run
// at the same time never share one.
std::string OutPath(const std::string& name);

// The text of the emulated screen (page 0), rows ended by '\n', trailing blanks dropped.
std::string ScreenText();

}  // namespace boot
