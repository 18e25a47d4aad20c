// A piece of the program run on a booted machine (the one boot harness), in virtual time,
// with no display and no sound: direct access on, VGA at the text screen and the mode set
// (which also makes colour n DAC entry n), as the program has them, then the piece, then
// one more retrace so that its last state is shown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "intro/intro.h"
#include "platform/platform.h"
#include "tests/support/boot.h"

using boot::Shown;

// Returns every picture shown from the start of the run; `keys` is the key script.
inline std::vector<Shown> RunOnMachine(const std::function<void()>& body, const char* keys = "") {
  boot::Machine run;
  run.env["INTRO_KEYS"] = keys;
  run.frames = true;
  run.Run([&body] {
    EnableDirectAccess();
    VGA = ConventionalBase() + 0xB8000;
    SetVgaMode(3);
    body();
    WaitForRetrace();
    return 0;
  });
  EXPECT_EQ(run.status, 0) << "the run ended early";
  return std::move(run.shown);
}
