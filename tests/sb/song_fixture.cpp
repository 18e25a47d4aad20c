/*
 * Puts a small song straight into the engine's global tables and plays it a row at a time.
 * ClearSong comes first, as it resets the two counters from which AddInstrument takes its slot and
 * its place in Samples; instruments, cells and the order list can then be set in any order.
 * PlayRow advances the engine and hands back the bytes it mixed.
 */
#include "song_fixture.h"

#include <cstring>

#include "machine/pc.h"
#include "tools/song_tables.h"

namespace fixture {

namespace {
int next_instrument = 0;
int next_point = 0;
}  // namespace

void ClearSong(int channels, int rows) {
  songtables::Zero();
  for (auto& pattern : Patt)
    for (auto& row : pattern)
      for (auto& cell : row) cell.Note = 128;
  std::memset(TrackLoops, 0, sizeof TrackLoops);
  next_instrument = 0;
  next_point = 0;

  Freq = 22050;
  // One row at speed 6, 50 ticks a second: 22050 * 6 / 50 = 2646 bytes.
  ModSpeed = 2646;
  GlobalVolume = 64;
  BuffToMix = 0;
  Mix1Addr = kBuffer1;
  Mix2Addr = kBuffer2;
  ModStatus.Active = 1;
  ModStatus.NrChannels = channels;
  XmHead.Channels = channels;
  for (int a = 0; a < channels && a < kMaxChannels; ++a) Track[a].Volume = 64;
  for (auto& r : ModStatus.Rows) r = static_cast<uint8_t>(rows);
  SetOrder({0});
}

int AddInstrument(const Sample& s) {
  INSTRUMENT& in = Inst[next_instrument];
  in.SampStart = next_point;
  in.Size = static_cast<int32_t>(s.points.size());
  in.LoopStart = s.loop_start;
  in.LoopEnd = s.loop_end;
  in.Type = s.type;
  in.Volume = s.volume;
  in.FineTune = s.finetune;
  in.RelTone = s.reltone;
  std::memcpy(Samples + next_point, s.points.data(), s.points.size());
  next_point += static_cast<int>(s.points.size());
  XmHead.NrInst = ++next_instrument;
  // Already incremented, so slot 0 comes back as instrument 1.
  return next_instrument;
}

void SetCell(int pattern, int row, int channel, uint8_t note, int8_t inst, int8_t volume,
             int8_t effect, int8_t param) {
  Patt[pattern][row][channel] = PATTERN{note, inst, volume, effect, param};
}

void SetOrder(const std::vector<uint8_t>& patterns, uint8_t restart) {
  // Clears entries that a longer earlier order would leave behind.
  std::memset(PatternOrder, 0, sizeof PatternOrder);
  std::memcpy(PatternOrder, patterns.data(), patterns.size());
  ModStatus.NrPatt = static_cast<uint32_t>(patterns.size());
  XmHead.Length = static_cast<int32_t>(patterns.size());
  ModStatus.Restart = restart;
}

std::vector<uint8_t> Block(int buffer) {
  const uint8_t* at = pc::Memory() + (buffer == 1 ? kBuffer1 : kBuffer2) * 16;
  return std::vector<uint8_t>(at, at + ModSpeed);
}

std::vector<uint8_t> PlayRow() {
  // Picked before NextPos, so the block read is the one BuffToMix named on entry.
  int buffer = BuffToMix == 1 ? 2 : 1;
  NextPos();
  return Block(buffer);
}

}  // namespace fixture
