// The Sound Blaster driver: the card's settings from BLASTER, the DSP command layer, the
// DMA channel and the two conventional-memory buffers, the interrupt handler that
// alternates between them, and the start and stop of playback.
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

static DosBlock info1, info2;
static IrqWrapper IrqHandle;
static PmVector OldIrq;
// The card's line (0-15) behind the vector SbIrq.
static int IrqLine;

namespace {

constexpr uint32_t kBufferParagraphs = 1379;
constexpr uint32_t kBufferBytes = kBufferParagraphs * 16;
// The longest transfer: a block of kMaxBlock samples and the one byte after it.
constexpr uint32_t kMaxTransfer = kMaxBlock + 1;
// The mixer's silence (the high byte of its bias): what the buffers hold where no block
// has been mixed, above all the one byte after each block that every transfer also plays.
constexpr uint8_t kSilenceLevel = 126;

// A DSP that does not clear its busy bit within this many reads is not there (a port
// nobody answers reads 0xFF). A real DSP is busy for microseconds.
constexpr int kBusyPolls = 4096;
// Allocations tried for one buffer before giving up on one that stays inside a 64 KB page.
constexpr int kAllocTries = 4;
// The stop handshake waits at most this long for the end of the block playing: the
// longest block (kMaxTransfer samples at 22050 Hz) lasts just under a second.
constexpr unsigned kStopWaitMs = 2000;

// Set when the DSP's busy bit stayed set: the card is missing, and no further byte is
// sent to it.
bool SbNoAnswer = false;
// Set by InitSb when it could not install the driver; it has then undone what it did.
bool SbInitFailed = false;

// What AutoDetect leaves in SbDetectIrq for an I field with no digit, or with a number
// past the last line (15).
constexpr unsigned char kNoIrqNumber = 0xFF;

// The lines of the two 8259s: 0-7 on the first (ports 20h/21h, vectors 8-15), 8-15 on the
// second (ports A0h/A1h, vectors 70h-77h), which asks for service through line 2 of the
// first. A card on line 2 of the bus reaches the second controller's line 9 on an AT.
constexpr int kCascadeLine = 2;
constexpr int kAtLineOfIrq2 = 9;

// The lines a PC keeps for itself: the timer (0), the keyboard (1), the floppy disk (6),
// the clock (8), the coprocessor (13) and the first hard disk (14). A card set to one of
// them would take the interrupt from its owner.
bool LineOfThePc(int line) {
  return line == 0 || line == 1 || line == 6 || line == 8 || line == 13 || line == 14;
}

int Vector(int line) {
  return line < 8 ? 8 + line : 0x70 + line - 8;
}

uint16_t MaskPort(int line) {
  return line < 8 ? 0x21 : 0xA1;
}

uint8_t MaskBit(int line) {
  return uint8_t(1 << (line & 7));
}

// Masks the card's line again (the cascade stays as the BIOS keeps it: other devices on
// the second controller use it).
void MaskLine(int line) {
  PortOut(MaskPort(line), PortIn(MaskPort(line)) | MaskBit(line));
}

// Unmasks the card's line and, for a line of the second controller, the cascade.
void UnmaskLine(int line) {
  PortOut(MaskPort(line), PortIn(MaskPort(line)) & ~MaskBit(line));
  if (line >= 8 && (PortIn(0x21) & MaskBit(kCascadeLine)) != 0)
    PortOut(0x21, PortIn(0x21) & ~MaskBit(kCascadeLine));
}

// The end of the card's interrupt: to the second controller first for its lines, then to
// the first, where the cascade line is in service too.
void EndOfInterrupt() {
  if (IrqLine >= 8) PortOut(0xA0, 0x20);
  PortOut(0x20, 0x20);
}

int8_t PlaybackStatus() {
  return *reinterpret_cast<volatile int8_t*>(&ModStatus.Active);
}

// The bytes of field `letter`: the first occurrence of the upper-case letter among the
// first 25 characters of `value`, followed by at least `digits` characters (a letter at
// the very end of the value has none: the field counts as missing).
const char* FindField(const char* value, char letter, int digits) {
  for (int i = 0; i < 25 && value[i] != 0; i++) {
    if (value[i] != letter) continue;
    for (int k = 1; k <= digits; k++) {
      if (value[i + k] == 0) return nullptr;
    }
    return value + i + 1;
  }
  return nullptr;
}

// Allocates one DMA buffer whose longest transfer stays inside the 64 KB page of its
// start (the 8237 does not carry into the page). A block that would cross is kept while
// the next one is asked for, so that the next one lands elsewhere, and freed at the end.
// The buffer starts out silent. 0 on success.
int AllocDmaBuffer(DosBlock* info) {
  DosBlock rejected[kAllocTries];
  int nrejected = 0;
  int result = 1;
  for (int t = 0; t < kAllocTries; t++) {
    info->size = kBufferParagraphs;
    if (DosAlloc(info) != 0) break;
    uint32_t physical = uint32_t(info->rm_segment) * 16;
    if ((physical & 0xFFFF) + kMaxTransfer <= 0x10000) {
      result = 0;
      break;
    }
    rejected[nrejected++] = *info;
  }
  for (int i = 0; i < nrejected; i++) DosFree(&rejected[i]);
  if (result == 0) {
    static uint8_t silence[kBufferBytes];
    for (uint8_t& b : silence) b = kSilenceLevel;
    DosMemPut(silence, kBufferBytes, uint32_t(info->rm_segment) * 16);
  }
  return result;
}

// Keeps the byte after the block just mixed (the last byte of its transfer) silent.
void SilenceAfterBlock() {
  if (ModSpeed < 0 || uint32_t(ModSpeed) >= kBufferBytes) return;
  uint32_t segment = uint32_t(BuffToMix == 0 ? Mix1Addr : Mix2Addr);
  DosMemPut(&kSilenceLevel, 1, segment * 16 + uint32_t(ModSpeed));
}

void PlayDmaBuff(unsigned int Length, int segment, unsigned int low, unsigned int high) {
  unsigned char count_low = Length & 0xFF;
  unsigned char count_high = (Length & 0xFF00) >> 8;
  unsigned char page = (segment & 0xF000) >> 12;
  PortOut(0x0A, DMAmask);
  PortOut(0x0C, 0);
  PortOut(0x0B, DMAmode);
  PortOut(DMAaddres, low);
  PortOut(DMAaddres, high);
  PortOut(DMApage, page);
  PortOut(DMAlength, count_low);
  PortOut(DMAlength, count_high);
  PortOut(0x0A, DMAmask - 4);
  WriteSb(0x14);
  WriteSb(count_low);
  WriteSb(count_high);
}

// Takes the driver down when the card cannot be relied on: the IRQ line masked again and
// the card stopped by a reset first, so that nothing more arrives, then the buffers,
// the vector and the wrapper given back.
void RemoveAfterFailure() {
  MaskLine(IrqLine);
  ResetSbDsp();
  DosFree(&info1);
  DosFree(&info2);
  SetPmVector(SbIrq, &OldIrq);
  WrapperFree(&IrqHandle);
}

}  // namespace

// ---- Card detection and installation --------------------------------------------------

char AutoDetect() {
  const char* value = EnvLookup("BLASTER");
  if (value == nullptr) return 1;
  const char* a = FindField(value, 'A', 2);
  if (a == nullptr) return 1;
  SbDetectPort = (a[0] - '0') * 256 + (a[1] - '0') * 16;
  const char* i = FindField(value, 'I', 1);
  if (i == nullptr) return 1;
  // Every digit of the field: "I10" is line 10, not line 1. A field without a digit, or
  // with a number past any line, is no line.
  int digits = 0, irq = 0;
  for (; i[digits] >= '0' && i[digits] <= '9'; digits++) {
    irq = irq * 10 + (i[digits] - '0');
    if (irq > 15) irq = 16;
  }
  SbDetectIrq = digits == 0 || irq > 15 ? kNoIrqNumber : (unsigned char)irq;
  const char* d = FindField(value, 'D', 1);
  if (d == nullptr) return 1;
  SbDetectLdma = d[0] - '0';
  const char* h = FindField(value, 'H', 1);
  if (h != nullptr) SbDetectHdma = h[0] - '0';
  return 0;
}

char InstallSb(unsigned int frequence) {
  if (AutoDetect() == 1) {
    DosPrintf("\nCouldn\xEFt detect Sound Blaster\n");
    // The same on standard error, the channel of every line on why there is no music.
    DosErrPrintf("Couldn't detect Sound Blaster (BLASTER names no card): no music\n");
    return 1;
  }
  DosPrintf("Sound Blaster detected on Port=%x Irq=%d Ldma=%d Hdma=%d\n", SbDetectPort, SbDetectIrq,
            SbDetectLdma, SbDetectHdma);
  // Refused before any port, vector or memory is touched: a line that is no line, or one
  // the PC itself uses.
  if (SbDetectIrq == kNoIrqNumber) {
    DosErrPrintf("Sound Blaster IRQ in BLASTER is not a line of the PC (0-15): no music\n");
    return 1;
  }
  if (LineOfThePc(SbDetectIrq)) {
    DosErrPrintf("Sound Blaster IRQ %d is the PC's own (use 2-5, 7, 9-12 or 15): no music\n",
                 SbDetectIrq);
    return 1;
  }
  if (SbDetectLdma != 0 && SbDetectLdma != 1 && SbDetectLdma != 3) {
    DosErrPrintf("Sound Blaster DMA channel %d is not supported (use 0, 1 or 3): no music\n",
                 SbDetectLdma);
    return 1;
  }
  InitSb(SbDetectPort, SbDetectLdma, SbDetectHdma, SbDetectIrq);
  if (SbInitFailed) return 1;
  TurnOnSpeakers();
  SetFreq(frequence);
  if (SbNoAnswer) {
    RemoveAfterFailure();
    DosErrPrintf("The Sound Blaster at port %x stopped answering: no music\n", SbDetectPort);
    return 1;
  }
  return 0;
}

// ---- DSP command interface ------------------------------------------------------------

void ResetSbDsp() {
  PortOut(ResetPort, 1);
  DelayMs(30);
  PortOut(ResetPort, 0);
  DelayMs(30);
  PortIn(DataAvailblePort);
  PortIn(ReadDataPort);
}

void WriteSb(int command) {
  if (SbNoAnswer) return;
  for (int polls = 0; PortIn(WriteCommandPort) & 0x80;) {
    if (++polls == kBusyPolls) {
      SbNoAnswer = true;
      return;
    }
  }
  PortOut(WriteCommandPort, command & 0xFF);
}

void TurnOnSpeakers() {
  WriteSb(0xD1);
}
void TurnOffSpeakers() {
  WriteSb(0xD3);
}

void SetFreq(unsigned int freq) {
  Freq = freq;
  // A rate of 0 has no time constant; it is sent as 0 rather than divided by.
  unsigned int tc = freq == 0 ? 0 : (256 - 1000000 / freq) & 0xFF;
  WriteSb(0x40);
  WriteSb(tc);
  ModSpeed = (Freq / 50) * 6;
}

// ---- DMA double buffering and interrupt service ---------------------------------------

void InitSb(int base, int dma, int hdma, int irq) {
  (void)hdma;
  SbNoAnswer = false;
  SbInitFailed = false;
  BuffToMix = 0;
  ResetPort = base + 6;
  ReadDataPort = base + 0x0A;
  WriteCommandPort = base + 0x0C;
  DataAvailblePort = base + 0x0E;
  switch (dma) {
    case 0:
      DMApage = 0x87, DMAaddres = 0x00, DMAlength = 0x01, DMAmask = 0x04, DMAmode = 0x48;
      break;
    case 1:
      DMApage = 0x83, DMAaddres = 0x02, DMAlength = 0x03, DMAmask = 0x05, DMAmode = 0x49;
      break;
    case 3:
      DMApage = 0x82, DMAaddres = 0x06, DMAlength = 0x07, DMAmask = 0x07, DMAmode = 0x4B;
      break;
    default:
      break;
  }
  IrqLine = irq == kCascadeLine ? kAtLineOfIrq2 : irq;
  SbIrq = (unsigned char)Vector(IrqLine);
  ResetSbDsp();
  TurnOffSpeakers();
  TurnOnSpeakers();
  if (SbNoAnswer) {
    DosErrPrintf("No Sound Blaster answers at port %x: no music\n", unsigned(base));
    SbInitFailed = true;
    return;
  }

  if (AllocDmaBuffer(&info1) != 0) {
    TurnOffSpeakers();
    DosErrPrintf("No conventional memory for the Sound Blaster's buffers: no music\n");
    SbInitFailed = true;
    return;
  }
  Mix1Addr = info1.rm_segment;
  if (AllocDmaBuffer(&info2) != 0) {
    DosFree(&info1);
    TurnOffSpeakers();
    DosErrPrintf("No conventional memory for the Sound Blaster's buffers: no music\n");
    SbInitFailed = true;
    return;
  }
  Mix2Addr = info2.rm_segment;
  Mix1LowAddr = (Mix1Addr * 16) & 0xFF;
  Mix1HighAddr = ((Mix1Addr * 16) & 0xFF00) >> 8;
  Mix2LowAddr = (Mix2Addr * 16) & 0xFF;
  Mix2HighAddr = ((Mix2Addr * 16) & 0xFF00) >> 8;

  IrqHandle.function = NewInt;
  IrqHandle.code_selector = CodeSelector();
  if (WrapperAlloc(&IrqHandle) != 0) {
    DosFree(&info1);
    DosFree(&info2);
    TurnOffSpeakers();
    DosErrPrintf("No interrupt wrapper for the Sound Blaster: no music\n");
    SbInitFailed = true;
    return;
  }
  GetPmVector(SbIrq, &OldIrq);
  SetPmVector(SbIrq, &IrqHandle.entry);
  UnmaskLine(IrqLine);
}

void PlayDmaBuff1(unsigned int Length) {
  PlayDmaBuff(Length, Mix1Addr, Mix1LowAddr, Mix1HighAddr);
}

void PlayDmaBuff2(unsigned int Length) {
  PlayDmaBuff(Length, Mix2Addr, Mix2LowAddr, Mix2HighAddr);
}

void NewInt() {
  PortIn(DataAvailblePort);
  if (ModStatus.Active == 1) {
    BuffToMix++;
    if (BuffToMix == 2) BuffToMix = 0;
    if (BuffToMix == 0) {
      PlayDmaBuff2(ModSpeed);
    } else {
      PlayDmaBuff1(ModSpeed);
    }
    NextPos();
    SilenceAfterBlock();
  } else {
    ModStatus.Active = 2;
  }
  EndOfInterrupt();
}

void StartPlayMod() {
  ModStatus.Active = 1;
  GlobalVolume = 64;
  NextPos();
  SilenceAfterBlock();
  PlayDmaBuff1(2);
}

void StopPlay() {
  ModStatus.Active = 0;
}

void UninstallSb() {
  StopPlay();
  for (unsigned waited = 0; PlaybackStatus() == 0 && waited < kStopWaitMs; waited++) DelayMs(1);
  if (PlaybackStatus() == 0) {
    // The card's interrupt never came (a wrong IRQ in BLASTER): stop the card instead.
    RemoveAfterFailure();
    TurnOffSpeakers();
    DosErrPrintf("The Sound Blaster's interrupt (IRQ %d) never came: card stopped by a reset\n",
                 IrqLine);
    return;
  }
  DosFree(&info1);
  DosFree(&info2);
  SetPmVector(SbIrq, &OldIrq);
  WrapperFree(&IrqHandle);
  TurnOffSpeakers();
}
