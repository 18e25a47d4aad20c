/*
 * Runs a test's body as the program of host::Run and collects a copy of each frame through a frame
 * sink. Program takes no arguments, so the body and the frames pass through file-level variables,
 * and one run must end before the next begins.
 */
#include "on_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/run.h"
#include "intro/intro.h"
#include "machine/pc.h"
#include "platform/platform.h"

namespace {
std::function<void()> running_body;
std::vector<Shown> shown;

int Program() {
  pc::AddFrameSink([](const pc::Frame& frame) {
    Shown s;
    s.number = frame.number;
    std::memcpy(s.dac, frame.dac, sizeof s.dac);
    std::memcpy(s.text, frame.text, sizeof s.text);
    s.cursor_x = frame.cursor_x;
    s.cursor_y = frame.cursor_y;
    s.cursor_visible = frame.cursor_visible;
    shown.push_back(s);
  });
  EnableDirectAccess();
  VGA = ConventionalBase() + 0xB8000;
  running_body();
  WaitForRetrace();
  return 0;
}
}  // namespace

std::vector<Shown> RunOnMachine(const std::function<void()>& body, const char* keys) {
  setenv("INTRO_CLOCK", "virtual", 1);
  setenv("INTRO_DISPLAY", "none", 1);
  setenv("INTRO_AUDIO", "none", 1);
  setenv("INTRO_KEYS", keys, 1);
  unsetenv("INTRO_RECORD");
  unsetenv("INTRO_PORTLOG");
  // The previous run moved this vector out to its caller, which leaves its contents unspecified
  // until it is cleared.
  shown.clear();
  running_body = body;
  EXPECT_EQ(host::Run(Program), 0) << "the run ended early";
  running_body = nullptr;
  return std::move(shown);
}

size_t FramesShownSoFar() {
  return shown.size();
}
