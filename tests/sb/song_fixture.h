// A song put straight into the tables, for the engine's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "sb/mix.h"
#include "sb/sb.h"

namespace fixture {

// Segments of the two blocks the mixed rows are copied to.
constexpr int kBuffer1 = 0x2000;
constexpr int kBuffer2 = 0x3000;

// Clears every song table and the engine's state, and sets the playing state as the
// driver leaves it: rate 22050, speed 6, full master volume, buffer 1 to mix into.
void ClearSong(int channels, int rows = 64);

struct Sample {
  std::vector<int8_t> points;
  int loop_start = 0;
  int loop_end = 0;  // loop start + loop length
  int8_t type = 0;   // bit 0: loops
  int8_t volume = 64;
  int8_t finetune = 0;
  int8_t reltone = 0;
};

// Appends an instrument after the last one (its points after theirs in Samples) and
// returns its number, counted from 1.
int AddInstrument(const Sample& sample);

// Sets cell [pattern][row][channel].
void SetCell(int pattern, int row, int channel, uint8_t note, int8_t inst = 0, int8_t volume = 0,
             int8_t effect = 0, int8_t param = 0);

// The order list: pattern numbers in song order, and the restart position.
void SetOrder(const std::vector<uint8_t>& patterns, uint8_t restart = 0);

// The block the last NextPos copied into buffer 1 (or 2), ModSpeed bytes long.
std::vector<uint8_t> Block(int buffer = 1);

// Plays one row and returns its block from the buffer BuffToMix named.
std::vector<uint8_t> PlayRow();

// The note of period 428 (C-4) with relative tone 0.
inline constexpr uint8_t kC4 = 49;

}  // namespace fixture
