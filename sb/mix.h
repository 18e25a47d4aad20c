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

// The ways the mixer can run, slowest first: the plain loop (every processor), and on x86
// the vector loops of SSSE3 and AVX2. All give the same bytes. MixBlock uses the fastest
// the processor has unless UseMixKernel chose another.
enum MixKernel { kMixPlain, kMixSsse3, kMixAvx2 };

// Whether this build and processor can run `kernel`.
bool MixKernelAvailable(MixKernel kernel);

// Makes MixBlock run `kernel`, or the fastest available when it is not (for the tests and
// the benchmark, which compare them).
void UseMixKernel(MixKernel kernel);

// NextPos up to the mixing: on to the next row, whose notes and effects it runs. ModSpeed
// is then the row's length, not yet cut to kMaxBlock. Returns the channels to mix. A
// renderer that mixes the row itself (MixBlock, in blocks) then counts it done with
// ++ModStatus.CurrRow, as NextPos does.
int StartRow();

// Makes MixBlock read its points from `points`, kMaxSampleBytes of them, instead of from
// Samples (null: from Samples again). For the tests: a copy of the pool whose end is the
// end of readable memory shows a read past the pool as a fault.
void UseSamplePool(const int8_t* points);

// Mixes `length` samples (0 to kMaxBlock) of channels 0 to `channels` - 1 into SampBuff2
// and converts them into SampBuff1, advancing each mixed channel's SPos.
void MixBlock(int32_t length, int channels);
