// The row sequencer: one call of NextPos plays one row of the song into one block. It moves
// the song position on, reads the row's cells into the channel records, starts the notes
// and applies the volume column and the effects; then the mixer (mixer.cpp) turns the row
// into the block and the block is copied into the DMA buffer BuffToMix names.
//
// The engine runs inside the card's interrupt and trusts the loader for the musical
// content, but never reads outside its own tables: a song position whose pattern number
// has no grid (128 and above) plays as a pattern of 0 rows, and rows at 128 and above or
// channels at 32 and above are not read (an empty row; channels beyond 32 are not played).

#include "../platform/platform.h"
#include "mix.h"
#include "sb.h"

uint16_t SampBuff2[kMaxBlock];
uint8_t SampBuff1[kMaxBlock];
bool TrackLoops[kMaxChannels];

namespace {

constexpr uint8_t kNoNote = 128;         // Note of a cell that starts no note
constexpr int kNoteOffset = 2;           // Fred index = note + relative tone - 2
constexpr int32_t kNewNoteStep = 37806;  // Step of a new note = 37806 / period
constexpr int32_t kSlideStep = 41134;    // Step after a pitch slide = 41134 / period
constexpr uint32_t kTicksPerSecond = 50;
constexpr unsigned kLargestSpeed = 31;

const INSTRUMENT kNoInstrument{};
const PATTERN kEmptyCell{kNoNote, 0, 0, 0, 0};

// The pattern number at song position `position`, or 255 (no grid) outside the order list.
int PatternAt(int32_t position) {
  return position >= 0 && position < 256 ? PatternOrder[position] : 255;
}

// The row count of pattern `p`; a pattern number without a grid counts as 0 rows.
int RowsOf(int p) {
  return p < kMaxPatterns ? ModStatus.Rows[p] : 0;
}

int ChannelCount() {
  int n = ModStatus.NrChannels;
  return n < 0 ? 0 : n > kMaxChannels ? kMaxChannels : n;
}

// Step 1: when the current pattern is finished, on to row 0 of the next song position,
// or of Restart after the last one. The new position is not tested again, so a pattern of
// 0 rows that follows still plays one row.
void AdvancePosition() {
  if (ModStatus.CurrRow >= RowsOf(PatternAt(ModStatus.CurrPattern))) {
    ModStatus.CurrRow = 0;
    ModStatus.CurrPattern = ModStatus.CurrPattern + 1;
    if (static_cast<uint32_t>(ModStatus.CurrPattern) >= ModStatus.NrPatt ||
        ModStatus.CurrPattern >= 256) {
      ModStatus.CurrPattern = ModStatus.Restart;
    }
  }
}

// Step 2: every channel's cell into its record, before any channel is processed. Freq
// holds the note index (note + relative tone) until the note starts, 0 for no note.
void ReadRow(int channels) {
  int p = PatternAt(ModStatus.CurrPattern);
  int r = ModStatus.CurrRow;
  const PATTERN* row = p < kMaxPatterns && r >= 0 && r < kMaxRows ? Patt[p][r] : nullptr;
  for (int a = 0; a < channels; ++a) {
    const PATTERN& cell = row ? row[a] : kEmptyCell;
    CHANNELS& t = Track[a];
    if (cell.Inst != 0) t.InstNr = static_cast<uint8_t>(cell.Inst);
    t.Freq = cell.Note == kNoNote ? 0 : cell.Note + InstrumentOf(t.InstNr).RelTone;
    t.EffectType = static_cast<uint8_t>(cell.EffectType);
    t.EffectParam = static_cast<uint8_t>(cell.EffectParam);
    t.VolumeCol = cell.Volume;
  }
}

// Step 3a. A note index whose table entry would lie outside Fred starts no note.
void StartNote(int a) {
  CHANNELS& t = Track[a];
  if (t.Freq == 0) return;
  int index = t.Freq - kNoteOffset;
  if (index < 0 || index > 95) {
    t.Freq = 0;
    return;
  }
  const INSTRUMENT& in = InstrumentOf(t.InstNr);
  int32_t period = Fred[index];
  period = period - (2 * in.FineTune * period) / 256;
  t.Freq = period;
  if (period != 0) {
    t.Step = static_cast<uint32_t>(kNewNoteStep / period);
    t.oFreq = period;
  }
  uint32_t start = static_cast<uint32_t>(in.SampStart);
  t.SPos = start * 256;
  t.SEnd = start + static_cast<uint32_t>(in.Size);
  TrackLoops[a] = (in.Type & 1) != 0;
  if (TrackLoops[a]) {
    t.Lend = start + static_cast<uint32_t>(in.LoopEnd);
    t.Lstart = (start + static_cast<uint32_t>(in.LoopStart)) * 256;
  } else {
    t.Lend = 2 * t.SEnd;
  }
}

// Step 3b: 8-bit volume arithmetic, no clamping.
void VolumeColumn(CHANNELS& t) {
  int8_t v = t.VolumeCol;
  if (v > 15 && v <= 80) {
    t.Volume = static_cast<int8_t>(v - 16);
    return;
  }
  switch (static_cast<uint8_t>(v) >> 4) {
    case 6:
    case 8:
      t.Volume = static_cast<int8_t>(t.Volume - 1);
      break;
    case 7:
    case 9:
      t.Volume = static_cast<int8_t>(t.Volume + 1);
      break;
    default:
      break;
  }
}

// A pitch slide to `period`; a period of 0 or below has no pitch, so such a slide is not
// applied and the channel keeps its pitch.
void SlideTo(CHANNELS& t, int32_t period) {
  if (period <= 0) return;
  t.oFreq = period;
  t.Step = static_cast<uint32_t>(kSlideStep / period);
}

// Step 3c.
void Effect(CHANNELS& t) {
  unsigned x = t.EffectParam;
  switch (t.EffectType) {
    case 0x1:
      SlideTo(t, t.oFreq - static_cast<int32_t>(x));
      break;
    case 0x2:
      SlideTo(t, t.oFreq + static_cast<int32_t>(x));
      break;
    case 0xA:
      if ((x >> 4) == 0) {
        t.Volume = static_cast<int8_t>(t.Volume - static_cast<int>(x));
      } else {
        t.Volume = static_cast<int8_t>(t.Volume + static_cast<int>(x >> 4));
      }
      break;
    case 0xC:
      t.Volume = static_cast<int8_t>(x);
      break;
    case 0xD:
      ModStatus.CurrRow = RowsOf(PatternAt(ModStatus.CurrPattern));
      break;
    case 0xF:
      if (x <= kLargestSpeed) ModSpeed = static_cast<int32_t>((Freq / kTicksPerSecond) * x);
      break;
    default:
      break;
  }
}

}  // namespace

const INSTRUMENT& InstrumentOf(unsigned number) {
  return number >= 1 && number <= kMaxInstruments ? Inst[number - 1] : kNoInstrument;
}

int StartRow() {
  AdvancePosition();
  int channels = ChannelCount();
  ReadRow(channels);
  for (int a = 0; a < channels; ++a) {
    StartNote(a);
    VolumeColumn(Track[a]);
    Effect(Track[a]);
  }
  return channels;
}

void NextPos() {
  const int channels = StartRow();

  // The block must fit the buffers: a longer row (a large speed from the song header, or
  // a high output rate) is cut to kMaxBlock samples, and the driver then plays that.
  if (ModSpeed > kMaxBlock) ModSpeed = kMaxBlock;
  if (ModSpeed < 0) ModSpeed = 0;
  MixBlock(ModSpeed, channels);

  uint32_t count = static_cast<uint32_t>(ModSpeed);
  if (BuffToMix == 0) {
    DosMemPut(SampBuff1, count, static_cast<uint32_t>(Mix1Addr) * 16);
  } else if (BuffToMix == 1) {
    DosMemPut(SampBuff1, count, static_cast<uint32_t>(Mix2Addr) * 16);
  }
  ModStatus.CurrRow = ModStatus.CurrRow + 1;
}
