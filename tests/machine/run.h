// Runs a test body as the DOS program of a freshly booted machine, headless and in
// virtual time, with the settings a test gives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>

#include "host/run.h"
#include "machine/core.h"
#include "machine/keyscript.h"
#include "machine/pc.h"
#include "platform/platform.h"

namespace testrun {

inline std::function<int()>& Body() {
  static std::function<int()> body;
  return body;
}

inline int Trampoline() {
  return Body()();
}

// Every INTRO_* setting and BLASTER the run reads: unset unless `env` names it.
// The graphical displays too, so that no test opens a window unless it asks.
inline const char* const kNames[] = {"INTRO_DISPLAY",      "INTRO_CLOCK",   "INTRO_KEYS",
                                     "INTRO_RECORD",       "INTRO_PORTLOG", "INTRO_CARD",
                                     "INTRO_AUDIO",        "BLASTER",       "INTRO_TERMINAL_COLOUR",
                                     "INTRO_ASPECT",       "INTRO_SCALE",   "INTRO_FONT",
                                     "INTRO_WINDOW_TRACE", "DISPLAY",       "WAYLAND_DISPLAY"};

inline int Run(std::function<int()> body, std::map<std::string, std::string> env = {}) {
  std::map<std::string, std::string> all = {
      {"INTRO_DISPLAY", "none"}, {"INTRO_CLOCK", "virtual"}, {"INTRO_AUDIO", "none"}};
  for (auto& [k, v] : env) all[k] = v;
  for (const char* name : kNames) unsetenv(name);
  for (auto& [k, v] : all) {
    if (v != "<unset>") setenv(k.c_str(), v.c_str(), 1);
  }
  Body() = std::move(body);
  int status = host::Run(Trampoline);
  for (const char* name : kNames) unsetenv(name);
  return status;
}

inline std::string Path(const std::string& name) {
  return std::string(TEST_WORK_DIR) + "/" + name;
}

}  // namespace testrun
