// DOS, the BIOS services behind the program's calls and the DPMI host: console output,
// the environment, the keyboard reads, the delay and idle calls, the real-mode interrupt
// call, interrupt vectors and wrappers; and the boot that leaves a DOS prompt on screen.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "platform/platform.h"

namespace pc {
namespace {

std::vector<std::pair<std::string, std::string>> environment;
int pending_scan = -1;  // the scan code the next KeyRead returns after an extended key

// ---- DPMI ----
// Selectors: the host's own code, the program's code and data. Vectors start out as the
// host's defaults, which acknowledge the interrupt and return (the BIOS's reflection).
constexpr uint16_t kHostCode = 0x0008;
constexpr uint16_t kProgramCode = 0x0097;
constexpr uint32_t kDefaultEntry = 0x00001000;  // + vector * 8
constexpr uint32_t kWrapperEntry = 0x00400000;  // + slot * 0x100
PmVector vectors[256];
std::vector<void (*)()> wrappers;  // by slot; nullptr when freed

// The vectors hold the host's defaults from the start, booted machine or not.
const bool vectors_ready = [] {
  ResetDpmi();
  return true;
}();

// Scrolls the screen up one row; the new bottom row takes the attribute of the cell the
// cursor is on (column x of the last row), as the BIOS teletype does.
void Scroll(uint8_t* text, int x) {
  uint8_t attribute = text[(24 * 80 + std::min(x, 79)) * 2 + 1];
  std::memmove(text, text + 160, 24 * 160);
  for (int i = 0; i < 80; ++i) {
    text[24 * 160 + 2 * i] = 0x20;
    text[24 * 160 + 2 * i + 1] = attribute;
  }
}

void Teletype(uint8_t c) {
  uint8_t* m = Memory();
  int x = m[kBdaCursorPos];
  int y = m[kBdaCursorPos + 1];
  uint8_t* text = m + kTextMemory;
  // A cursor the program put off the screen comes back at the start of the next row.
  if (x > 79) {
    x = 0;
    ++y;
  }
  if (y > 24) {
    Scroll(text, 0);
    y = 24;
  }
  switch (c) {
    case '\r':
      x = 0;
      break;
    case '\n':  // the C library's text mode: a new line starts at the left
      x = 0;
      ++y;
      break;
    case '\b':
      if (x > 0) --x;
      break;
    case '\a':
      break;  // no speaker beep
    default:
      text[(y * 80 + x) * 2] = c;  // the cell keeps its attribute
      if (++x == 80) {
        x = 0;
        ++y;
      }
      break;
  }
  if (y >= 25) {
    Scroll(text, x);
    y = 24;
  }
  m[kBdaCursorPos] = static_cast<uint8_t>(x);
  m[kBdaCursorPos + 1] = static_cast<uint8_t>(y);
}

// Waits for the next event (or host input). In virtual time, when no key can come any
// more, the run ends.
void WaitForKey() {
  if (!MachineRunning()) ProgramFault("waits for a key with no machine running");
  if (VirtualClock() && !KeysToCome()) ScriptExhausted();
  if (!WaitUntil(kNever) && VirtualClock()) ScriptExhausted();
}

// Formats `format` with `args` into *out; vsnprintf's count (negative on an error, when
// *out stays empty).
int Format(const char* format, va_list args, std::string* out) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    out->assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out->data(), out->size(), format, args);
    out->resize(static_cast<size_t>(n));
  }
  return n;
}

}  // namespace

void ConsoleWrite(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) Teletype(static_cast<uint8_t>(bytes[i]));
  BiosCursorMoved();
}

void ResetDos(const MachineSettings& settings) {
  environment.clear();
  environment.emplace_back("COMSPEC", "C:\\COMMAND.COM");
  environment.emplace_back("PATH", "C:\\DOS;C:\\");
  environment.emplace_back("PROMPT", "$P$G");
  environment.emplace_back("BLASTER", settings.blaster);
  pending_scan = -1;
}

void ResetDpmi() {
  for (int v = 0; v < 256; ++v) {
    vectors[v] = PmVector{kDefaultEntry + static_cast<uint32_t>(v) * 8, kHostCode};
  }
  wrappers.clear();
}

bool CallVector(int vector) {
  const PmVector& v = vectors[vector & 0xFF];
  if (v.selector != kProgramCode || v.offset < kWrapperEntry) return false;
  uint32_t slot = (v.offset - kWrapperEntry) / 0x100;
  if ((v.offset - kWrapperEntry) % 0x100 != 0 || slot >= wrappers.size()) return false;
  if (wrappers[slot] == nullptr) {
    ProgramFault("interrupt through a freed wrapper");
  }
  wrappers[slot]();
  return true;
}

void BootMachine() {
  BiosSetMode3();
  static const char kSession[] = "\r\nC:\\>cd \\INTRO\r\n\r\nC:\\INTRO>intro\r\n";
  ConsoleWrite(kSession, sizeof kSession - 1);
  // The board's DMA controller, whether a card uses it or not.
  InstallDma8237();
  StartRetraces();
}

}  // namespace pc

void RealModeInt(int number, RmRegs* regs) {
  pc::SafePoint();
  if (number == 0x10) {
    pc::VideoBios(regs);
  } else if (number == 0x15 && regs->h.ah == 0x86) {
    // Wait CX:DX microseconds; carry clear.
    uint32_t us = static_cast<uint32_t>(regs->x.cx) << 16 | regs->x.dx;
    pc::Nanos until = pc::Now() + pc::Nanos{us} * 1000;
    while (pc::MachineRunning() && pc::Now() < until) pc::WaitUntil(until);
    regs->x.flags = static_cast<uint16_t>(regs->x.flags & ~1u);
  } else if (number == 0x21 && regs->h.ah == 0x0C && regs->h.al == 0x00) {
    // DOS's flush of the keyboard's type-ahead (with no read after it): the BIOS buffer
    // emptied, and the scan code an extended key left for the next read dropped.
    pc::SetMemWord(pc::kBdaKbdHead, pc::MemWord(pc::kBdaKbdTail));
    pc::pending_scan = -1;
  }
}

int KeyRead() {
  pc::SafePoint();
  if (pc::pending_scan >= 0) {
    int scan = pc::pending_scan;
    pc::pending_scan = -1;
    return scan;
  }
  while (pc::KeyboardCount() == 0) pc::WaitForKey();
  uint16_t word = pc::KeyboardPop();
  pc::TypeHeldKeys();
  uint8_t ascii = static_cast<uint8_t>(word);
  uint8_t scan = static_cast<uint8_t>(word >> 8);
  if (ascii == 0 || (ascii == 0xE0 && scan != 0)) {
    pc::pending_scan = scan;
    return 0;
  }
  return ascii;
}

int KeyTest() {
  pc::SafePoint();
  if (pc::KeyboardCount() > 0) return 1;
  pc::WaitForKey();
  return pc::KeyboardCount() > 0;
}

int DosPrintf(const char* format, ...) {
  pc::SafePoint();
  va_list args;
  va_start(args, format);
  std::string text;
  int n = pc::Format(format, args, &text);
  va_end(args);
  if (n > 0) pc::ConsoleWrite(text.data(), text.size());
  return n;
}

int DosErrPrintf(const char* format, ...) {
  pc::SafePoint();
  va_list args;
  va_start(args, format);
  std::string line;
  int n = pc::Format(format, args, &line);
  va_end(args);
  if (n > 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    pc::Notice(line);
  }
  return n;
}

const char* EnvLookup(const char* name) {
  pc::SafePoint();
  if (name == nullptr) return nullptr;
  for (const auto& [key, value] : pc::environment) {
    if (key == name) return value.c_str();
  }
  return nullptr;
}

uint16_t CodeSelector() {
  return pc::kProgramCode;
}

int WrapperAlloc(IrqWrapper* wrapper) {
  pc::SafePoint();
  if (wrapper == nullptr || wrapper->function == nullptr ||
      wrapper->code_selector != pc::kProgramCode)
    return 1;
  uint32_t slot = static_cast<uint32_t>(pc::wrappers.size());
  pc::wrappers.push_back(wrapper->function);
  wrapper->entry = PmVector{pc::kWrapperEntry + slot * 0x100, pc::kProgramCode};
  return 0;
}

void WrapperFree(IrqWrapper* wrapper) {
  pc::SafePoint();
  if (wrapper == nullptr) return;
  uint32_t offset = wrapper->entry.offset;
  if (wrapper->entry.selector != pc::kProgramCode || offset < pc::kWrapperEntry) return;
  uint32_t slot = (offset - pc::kWrapperEntry) / 0x100;
  if (slot < pc::wrappers.size()) pc::wrappers[slot] = nullptr;
}

void GetPmVector(int vector, PmVector* out) {
  pc::SafePoint();
  *out = pc::vectors[vector & 0xFF];
}

void SetPmVector(int vector, const PmVector* in) {
  pc::SafePoint();
  pc::vectors[vector & 0xFF] = *in;
}

void DelayMs(unsigned ms) {
  pc::SafePoint();
  pc::Nanos until = pc::Now() + pc::Nanos{ms} * 1'000'000;
  while (pc::MachineRunning() && pc::Now() < until) pc::WaitUntil(until);
}

void Idle() {
  pc::SafePoint();
  pc::WaitUntil(pc::kNever);
}
