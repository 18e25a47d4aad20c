#include "../platform/platform.h"
#include "sb.h"

unsigned int SbDetectPort;
unsigned char SbDetectIrq;
unsigned char SbDetectLdma;
unsigned char SbDetectHdma;
int ResetPort, ReadDataPort, WriteCommandPort, DataAvailblePort;
unsigned char DMApage, DMAaddres, DMAlength, DMAmask, DMAmode;
unsigned char SbIrq;
int Mix1Addr, Mix2Addr;
unsigned int Mix1LowAddr, Mix2LowAddr, Mix1HighAddr, Mix2HighAddr;
char BuffToMix;

// Placeholders until the driver is written: no card is ever found.
char AutoDetect() { return 1; }
char InstallSb(unsigned int) {
  DosPrintf("\nCouldn\xEFt detect Sound Blaster\n");
  return 1;
}
void ResetSbDsp() {}
void WriteSb(int) {}
void TurnOnSpeakers() {}
void TurnOffSpeakers() {}
void SetFreq(unsigned int) {}
void InitSb(int, int, int, int) {}
void PlayDmaBuff1(unsigned int) {}
void PlayDmaBuff2(unsigned int) {}
void NewInt() {}
void StartPlayMod() {}
void StopPlay() {}
void UninstallSb() {}
