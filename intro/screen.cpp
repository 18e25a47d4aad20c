// The text screen: BIOS video calls, and drawing by plain byte writes into text memory.
#include "../platform/platform.h"
#include "intro.h"

unsigned char* VGA = nullptr;

namespace {
constexpr uint16_t kAttributeController = 0x3C0;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kPaletteToDisplay = 0x20;

// Attribute colour n shown from DAC entry n, for all 16: the fades write DAC entries 0-15,
// but the mode set shows colour 6 from entry 14h and colours 8-15 from entries 38h-3Fh.
// The read of the input status puts the attribute controller's flip-flop at "index";
// then index and value in turn, and index 20h gives the palette back to the display.
void LoadIdentityPalette() {
  PortIn(kInputStatus);
  for (int i = 0; i < 16; ++i) {
    PortOut(kAttributeController, static_cast<uint8_t>(i));
    PortOut(kAttributeController, static_cast<uint8_t>(i));
  }
  PortOut(kAttributeController, kPaletteToDisplay);
}
}  // namespace

void SetVgaMode(int nr) {
  RmRegs regs{};
  regs.x.ax = static_cast<uint16_t>(nr);
  RealModeInt(0x10, &regs);
  LoadIdentityPalette();
}

void SetDispPage(int nr) {
  RmRegs regs{};
  regs.h.ah = 0x05;
  regs.h.al = static_cast<uint8_t>(nr);
  RealModeInt(0x10, &regs);
}

void SetCursorpos(int x, int y) {
  RmRegs regs{};
  regs.h.ah = 0x02;
  regs.h.bh = 0;
  regs.h.dh = static_cast<uint8_t>(y);
  regs.h.dl = static_cast<uint8_t>(x);
  RealModeInt(0x10, &regs);
}

void SetShape(int sort) {
  RmRegs regs{};
  regs.h.ah = 0x01;
  regs.h.ch = static_cast<uint8_t>(sort);
  regs.h.cl = 0;
  RealModeInt(0x10, &regs);
}

// Character 0 rather than the blank, so a cleared cell shows only its background.
void ClearScreen() {
  for (int i = 0; i < 4000; i += 2) {
    VGA[i] = 0;
    VGA[i + 1] = 7;
  }
}

void ShowMain() {
  for (int i = 0; i < 4000; ++i) VGA[i] = MAIN[i];
}

void ShowDisk() {
  for (int i = 0; i < 4000; ++i) VGA[i] = DISK[i];
}
