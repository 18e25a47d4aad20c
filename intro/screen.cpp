// The text screen: BIOS video calls, and drawing by plain byte writes into text memory.
#include "../platform/platform.h"
#include "intro.h"

unsigned char* VGA = nullptr;

void SetVgaMode(int nr) {
  RmRegs regs{};
  regs.x.ax = static_cast<uint16_t>(nr);
  RealModeInt(0x10, &regs);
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
