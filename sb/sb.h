// The playback engine and the Sound Blaster driver.
//
// NextPos plays one row of the song into one output block. The driver programs the card,
// the 8237 and the 8259, and from the start of playback to its stop runs the engine from
// the card's end-of-block interrupt, alternating between two conventional-memory buffers.
#pragma once

#include <cstdint>

#include "../xm/xm.h"

// ---- Playback engine ------------------------------------------------------------------
extern uint16_t SampBuff2[kMaxBlock];  // mix accumulator
extern uint8_t SampBuff1[kMaxBlock];   // finished block, 8-bit unsigned

// One row: song position, row read, note starts, volume column and effects, then the mix
// into the buffer BuffToMix names, and CurrRow + 1.
void NextPos();

// ---- Card detection and installation --------------------------------------------------
extern unsigned int SbDetectPort;
extern unsigned char SbDetectIrq;
extern unsigned char SbDetectLdma;
extern unsigned char SbDetectHdma;

char AutoDetect();                       // 0 when BLASTER names the card, 1 when not
char InstallSb(unsigned int frequence);  // 0 installed, 1 no card

// ---- DSP command interface ------------------------------------------------------------
extern int ResetPort;
extern int ReadDataPort;
extern int WriteCommandPort;
extern int DataAvailblePort;

void ResetSbDsp();
void WriteSb(int command);
void TurnOnSpeakers();
void TurnOffSpeakers();
void SetFreq(unsigned int freq);

// ---- DMA double buffering and interrupt service ---------------------------------------
extern unsigned char DMApage, DMAaddres, DMAlength, DMAmask, DMAmode;
extern unsigned char SbIrq;
extern int Mix1Addr, Mix2Addr;  // real-mode segments of the two buffers
extern unsigned int Mix1LowAddr, Mix2LowAddr, Mix1HighAddr, Mix2HighAddr;
extern char BuffToMix;  // the buffer the next mix goes into: 0 buffer 1, 1 buffer 2

void InitSb(int base, int dma, int hdma, int irq);
void PlayDmaBuff1(unsigned int Length);
void PlayDmaBuff2(unsigned int Length);
void NewInt();
void StartPlayMod();
void StopPlay();
void UninstallSb();
