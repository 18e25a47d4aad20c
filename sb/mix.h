// The engine's two halves as they meet inside NextPos, for the engine itself and its tests
// and benchmarks. The rest of the program uses NextPos alone (sb.h).
#pragma once

#include <cstdint>

#include "../xm/xm.h"

// Whether the sample a channel plays loops: set by every note start from bit 0 of the
// instrument's type. A channel whose sample does not loop ignores Lend and stops at SEnd.
extern bool TrackLoops[kMaxChannels];

// The instrument record of instrument number `number` (counted from 1), or an empty
// instrument (no sample, volume 0) when the number has no slot in Inst (0, above 128).
const INSTRUMENT& InstrumentOf(unsigned number);

// Mixes `length` samples (0 to kMaxBlock) of channels 0 to `channels` - 1 into SampBuff2
// and converts them into SampBuff1, advancing each mixed channel's SPos.
void MixBlock(int32_t length, int channels);
