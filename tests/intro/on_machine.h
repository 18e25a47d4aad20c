// Runs a piece of the program on a freshly booted machine in virtual time, with no
// display and no sound, and keeps what the display showed at every retrace.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Shown {
  uint64_t number;
  uint8_t dac[48];
  uint8_t text[4000];
  int cursor_x, cursor_y;
  bool cursor_visible;

  uint8_t Char(int y, int x) const { return text[y * 160 + x * 2]; }
  uint8_t Attr(int y, int x) const { return text[y * 160 + x * 2 + 1]; }
};

// Boots the machine, enables direct access and points VGA at the text screen, runs
// `body`, waits for one more retrace so the last state is shown, and returns every frame
// shown. `keys` is the key script typed into the keyboard.
std::vector<Shown> RunOnMachine(const std::function<void()>& body, const char* keys = "");

// The frames shown so far in the running body.
size_t FramesShownSoFar();
