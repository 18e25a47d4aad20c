/*
 * Defines the storage the loader and engine share.
 */
#include "xm.h"

XMHEADER XmHead;
uint8_t PatternOrder[256];
PATTERN Patt[kMaxPatterns][kMaxRows][kMaxChannels];
INSTRUMENT Inst[kMaxInstruments];
int8_t Samples[kMaxSampleBytes];
MODSTATUS ModStatus;
CHANNELS Track[kMaxChannels];

// Set before LoadXm, which derives ModSpeed from it.
uint32_t Freq;
int32_t ModSpeed;
int8_t GlobalVolume;
