// The song in memory and the XM loader that fills it.
//
// Every table is statically allocated, sized for the largest song the program accepts
// and zero when the program starts. The loader writes the song tables once, before
// playback starts; the engine reads them and keeps its running state in Track and
// ModStatus.
#pragma once

#include <cstdint>

// One decoded pattern cell. Note 128 is the empty-note marker.
struct PATTERN {
  uint8_t Note;
  int8_t Inst;  // counted from 1; 0 names none
  int8_t Volume;
  int8_t EffectType;
  int8_t EffectParam;
};

// One instrument, described by its first sample.
struct INSTRUMENT {
  char Name[22];
  int32_t SampStart;  // index in Samples of the sample's first point
  int32_t Size;       // points; 0 when the instrument has no sample
  int32_t LoopStart;
  int32_t LoopEnd;  // LoopStart + loop length
  int8_t Volume;
  int8_t FineTune;
  int8_t Type;  // bits 0-1 loop kind, bit 4 16-bit data (as stored in the file)
  int8_t RelTone;
};

struct XMHEADER {
  char Name[20];
  int32_t Length;
  int32_t RestartPos;
  int32_t Channels;
  int32_t NrPatterns;
  int32_t NrInst;
  int32_t DefTempo;
  int32_t DefBPM;
};

struct MODSTATUS {
  uint8_t Rows[255];
  int32_t DefTempo;
  int32_t DefBpm;
  int32_t CurrPattern;  // song position: index into PatternOrder
  int32_t CurrRow;
  int32_t NrChannels;
  int8_t Active;  // 0 stopped or stop requested, 1 playing, 2 stop seen by the handler
  uint8_t Restart;
  uint32_t NrPatt;  // song length
};

// Playback state of one channel.
struct CHANNELS {
  uint8_t InstNr;
  uint8_t EffectType;
  uint8_t EffectParam;
  int8_t VolumeCol;
  int32_t Freq;  // period of the note this row starts, 0 when none (the note index while the row is
                 // read)
  int32_t oFreq;  // period of the note sounding
  int8_t Volume;
  uint32_t Step;    // 24.8 increment per output sample
  uint32_t SPos;    // 24.8 position in Samples
  uint32_t SEnd;    // whole index one past the sample's last point
  uint32_t Lend;    // whole index of the loop end
  uint32_t Lstart;  // 24.8 position the loop returns to
};

// Limits fixed by the tables.
constexpr int kMaxPatterns = 128;
constexpr int kMaxRows = 128;
constexpr int kMaxChannels = 32;
constexpr int kMaxInstruments = 128;
constexpr int kMaxSampleBytes = 1000000;
constexpr int kMaxBlock = 22000;  // output samples in one mixed block

extern XMHEADER XmHead;
extern uint8_t PatternOrder[256];
extern PATTERN Patt[kMaxPatterns][kMaxRows][kMaxChannels];
extern INSTRUMENT Inst[kMaxInstruments];
extern int8_t Samples[kMaxSampleBytes];
extern MODSTATUS ModStatus;
extern CHANNELS Track[kMaxChannels];

extern uint32_t Freq;        // output sample rate in Hz
extern int32_t ModSpeed;     // samples in one row, the length of one mixed block
extern int8_t GlobalVolume;  // master volume, 64 = full

// The period table, one entry per semitone, longest period first.
extern const int32_t Fred[96];

// Reads the XM song `filename` into the tables above.
void LoadXm(const char* filename);
