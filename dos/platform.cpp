// The platform's operations on a real PC under the DOS executable's loader: BIOS and DOS
// calls through the loader's way down to real mode, the first megabyte through the flat
// segments, port I/O and interrupts on the processor itself.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dos/format.h"
#include "dos/host.h"
#include "xm/check.h"

int IntroMain();

namespace {

// A copy of the loader's block, taken while the first megabyte is still in reach.
dos::LoaderInfo info;
const dos::LoaderInfo* const loader = &info;

// The exit code of the refusal on a display that is no VGA: the next after the loader's
// own (2-9).
constexpr uint32_t kExitNoVga = 10;

constexpr uint16_t kCarry = 0x0001;
constexpr uint16_t kZero = 0x0040;

// The platform reaches the first megabyte through the flat selector, so that it works
// whether the program's direct access is enabled or not.
uint32_t TransferLinear() {
  return uint32_t{loader->transfer_segment} * 16;
}

uint16_t ReadWord(uint32_t linear) {
  uint16_t value;
  FlatRead(&value, linear, sizeof value);
  return value;
}

// A DOS call (INT 21h) with the registers in `r`; true when it succeeded (carry clear).
bool Dos(RmRegs* r) {
  RealModeInt(0x21, r);
  return (r->x.flags & kCarry) == 0;
}

// Writes `count` bytes to DOS handle `handle` through the transfer buffer.
void DosWrite(int handle, const char* bytes, size_t count) {
  while (count > 0) {
    const size_t chunk = count < loader->transfer_bytes ? count : loader->transfer_bytes;
    FlatWrite(TransferLinear(), bytes, static_cast<uint32_t>(chunk));
    RmRegs r{};
    r.h.ah = 0x40;
    r.x.bx = static_cast<uint16_t>(handle);
    r.x.cx = static_cast<uint16_t>(chunk);
    r.x.ds = loader->transfer_segment;
    r.x.dx = 0;
    if (!Dos(&r) || r.x.ax == 0) return;
    bytes += r.x.ax;
    count -= r.x.ax;
  }
}

// The lines the program wrote to standard error while it ran (why there is no music, as a
// rule): on DOS they went to the screen the program then faded and set anew, so they are
// written again once the program is done, below its closing line.
struct SaidLine {
  char text[160];
  size_t length;
};
SaidLine said[8];
int said_count = 0;
bool keep_said = false;

void KeepSaid(const char* bytes, size_t length) {
  if (!keep_said || said_count == 8) return;
  SaidLine& line = said[said_count++];
  line.length = length < sizeof line.text ? length : sizeof line.text;
  memcpy(line.text, bytes, line.length);
}

void RepeatSaid() {
  for (int i = 0; i < said_count; ++i) DosWrite(2, said[i].text, said[i].length);
}

// Formats into a line and writes it to `handle`, each "\n" as CR LF, as the C library's
// text mode does on DOS.
int Print(int handle, const char* format, va_list args) {
  char text[1024];
  const int n = dos::FormatV(text, sizeof text, format, args);
  if (n <= 0) return n;
  char out[2 * sizeof text];
  size_t length = 0;
  for (int i = 0; i < n && text[i] != 0 && i < static_cast<int>(sizeof text) - 1; ++i) {
    if (text[i] == '\n') out[length++] = '\r';
    out[length++] = text[i];
  }
  DosWrite(handle, out, length);
  if (handle == 2) KeepSaid(out, length);
  return n;
}

// The display combination (INT 10h AX=1A00h): true for a VGA or an MCGA, colour or mono.
// An EGA, a CGA or an MDA/Hercules BIOS does not know the call and leaves AL as it was.
bool HasVga() {
  RmRegs r{};
  r.x.ax = 0x1A00;
  RealModeInt(0x10, &r);
  if (r.h.al != 0x1A) return false;
  const uint8_t active = r.h.bl;
  return active == 0x07 || active == 0x08 || active == 0x0B || active == 0x0C;
}

// The song files the program asked for and what became of them, for the line after the
// run (the program itself runs on without music).
struct OpenRecord {
  char name[16];
  uint16_t error;  // DOS error code, 0 when it opened
};
OpenRecord opens[4];
int open_count = 0;

void RecordOpen(const char* name, uint16_t error) {
  for (int i = 0; i < open_count; ++i) {
    if (strcmp(opens[i].name, name) == 0) {
      opens[i].error = error;
      return;
    }
  }
  if (open_count == 4) return;
  OpenRecord& record = opens[open_count++];
  dos::Format(record.name, sizeof record.name, "%s", name);
  record.error = error;
}

const char* DosErrorText(uint16_t error) {
  switch (error) {
    case 2:
      return "not found in the current directory";
    case 3:
      return "not found (no such path)";
    case 4:
      return "not opened: too many open files";
    case 5:
      return "not opened: access denied";
    default:
      return "not opened";
  }
}

// Says which song did not play, and why, once the screens are done.
void TellAboutTheSong() {
  static XmScan scan;
  for (int i = 0; i < open_count; ++i) {
    const OpenRecord& record = opens[i];
    if (record.error != 0) {
      DosErrPrintf("INTRO: %s was %s: no music played\n", record.name, DosErrorText(record.error));
    } else if (!CheckXm(record.name, 22050, &scan)) {
      DosErrPrintf("INTRO: %s was rejected (xminfo tells why): no music played\n", record.name);
    }
  }
}

}  // namespace

// From start.asm, with the program's segments reaching all memory: the loader's block is
// copied, and the program starts as under a DPMI host, with its segments limited to its
// own memory until it enables direct access.
extern "C" [[noreturn]] void DosStart(const dos::LoaderInfo* block) {
  info = *block;
  LoaderEntry[0] = info.api_offset;
  LoaderEntry[1] = info.api_selector;
  DataSelector = info.data_selector;
  FlatSelector = info.flat_selector;
  DisableDirectAccess();
  if (!HasVga()) {
    DosErrPrintf("INTRO needs a VGA (or MCGA) display.\n");
    LoaderCall(dos::kExit, kExitNoVga, 0, 0, nullptr);
    for (;;) {
    }
  }
  keep_said = true;
  const int code = IntroMain();
  keep_said = false;
  RepeatSaid();
  TellAboutTheSong();
  LoaderCall(dos::kExit, static_cast<uint32_t>(code), 0, 0, nullptr);
  for (;;) {
  }
}

void RealModeInt(int number, RmRegs* regs) {
  LoaderCall(dos::kRealModeInt, static_cast<uint32_t>(number & 0xFF),
             reinterpret_cast<uint32_t>(regs), 0, nullptr);
}

// The limit of the program's code and data segments: 4 GB, so that offsets wrap around to
// every linear address, or the end of the program's own memory.
void EnableDirectAccess() {
  LoaderCall(dos::kSetLimit, 0xFFFFFFFFu, 0, 0, nullptr);
}
void DisableDirectAccess() {
  LoaderCall(dos::kSetLimit, reinterpret_cast<uint32_t>(__mem_end) - 1, 0, 0, nullptr);
}

unsigned char* ConventionalBase() {
  return reinterpret_cast<unsigned char*>(0u - loader->program_base);
}

int KeyRead() {
  RmRegs r{};
  r.h.ah = 0x07;
  RealModeInt(0x21, &r);
  return r.h.al;
}

int KeyTest() {
  if (ReadWord(0x41A) != ReadWord(0x41C)) return 1;  // the BIOS buffer's head and tail
  RmRegs r{};
  r.h.ah = 0x11;
  RealModeInt(0x16, &r);
  return (r.x.flags & kZero) == 0;
}

int DosPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Print(1, format, args);
  va_end(args);
  return n;
}

int DosErrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Print(2, format, args);
  va_end(args);
  return n;
}

// The environment block of the program's PSP: NAME=value strings, an empty one at the end
// (at most 32 KB). The value is returned as a copy, cut at 255 characters.
const char* EnvLookup(const char* name) {
  if (name == nullptr || loader->env_segment == 0) return nullptr;
  static char value[256];
  const uint32_t start = uint32_t{loader->env_segment} * 16;
  auto at = [start](uint32_t i) {
    char c;
    FlatRead(&c, start + i, 1);
    return c;
  };
  for (uint32_t p = 0; p < 32768 && at(p) != 0;) {
    uint32_t q = p;
    const char* n = name;
    while (*n != 0 && at(q) == *n) {
      ++n;
      ++q;
    }
    if (*n == 0 && at(q) == '=') {
      size_t length = 0;
      for (++q; length + 1 < sizeof value && (value[length] = at(q)) != 0; ++q) ++length;
      value[length] = 0;
      return value;
    }
    while (at(p) != 0) ++p;
    ++p;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Files: DOS handles, read through the transfer buffer a block at a time.

struct DosFile {
  bool used;
  uint16_t handle;
  long block_start;  // file offset of block[0]
  long block_size;   // bytes in the block
  long pos;          // the position the program sees
  unsigned char block[4096];
};

namespace {
DosFile files[4];
}  // namespace

DosFile* FileOpen(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr)
    return nullptr;
  DosFile* file = nullptr;
  for (DosFile& f : files) {
    if (!f.used) {
      file = &f;
      break;
    }
  }
  const size_t length = strlen(name);
  if (file == nullptr || length >= 128) return nullptr;
  FlatWrite(TransferLinear(), name, static_cast<uint32_t>(length + 1));
  RmRegs r{};
  r.x.ax = 0x3D00;  // open for reading
  r.x.ds = loader->transfer_segment;
  r.x.dx = 0;
  if (!Dos(&r)) {
    RecordOpen(name, r.x.ax);
    return nullptr;
  }
  RecordOpen(name, 0);
  file->used = true;
  file->handle = r.x.ax;
  file->block_start = 0;
  file->block_size = 0;
  file->pos = 0;
  return file;
}

int FileSeek(DosFile* file, long offset, int whence) {
  long to;
  if (whence == SEEK_SET)
    to = offset;
  else if (whence == SEEK_CUR)
    to = file->pos + offset;
  else
    return -1;
  if (to < 0) return -1;
  file->pos = to;
  return 0;
}

int FileGetc(DosFile* file) {
  if (file->pos < file->block_start || file->pos >= file->block_start + file->block_size) {
    // A new block, from where the program is.
    RmRegs r{};
    r.x.ax = 0x4200;
    r.x.bx = file->handle;
    r.x.cx = static_cast<uint16_t>(file->pos >> 16);
    r.x.dx = static_cast<uint16_t>(file->pos);
    file->block_start = file->pos;
    file->block_size = 0;
    if (!Dos(&r)) return -1;
    r = RmRegs{};
    r.h.ah = 0x3F;
    r.x.bx = file->handle;
    r.x.cx = sizeof file->block;
    r.x.ds = loader->transfer_segment;
    r.x.dx = 0;
    if (!Dos(&r)) return -1;
    file->block_size = r.x.ax;
    FlatRead(file->block, TransferLinear(), r.x.ax);
    if (file->block_size == 0) return -1;
  }
  return file->block[file->pos++ - file->block_start];
}

void FileClose(DosFile* file) {
  if (file == nullptr || !file->used) return;
  RmRegs r{};
  r.h.ah = 0x3E;
  r.x.bx = file->handle;
  Dos(&r);
  file->used = false;
}

// ---------------------------------------------------------------------------------------
// Conventional memory: DOS blocks; the segment doubles as the token that frees the block.

int DosAlloc(DosBlock* block) {
  if (block->size == 0 || block->size > 0xFFFF) return 1;
  RmRegs r{};
  r.h.ah = 0x48;
  r.x.bx = static_cast<uint16_t>(block->size);
  if (!Dos(&r)) return 1;
  block->rm_segment = r.x.ax;
  block->pm_selector = r.x.ax;
  return 0;
}

void DosFree(DosBlock* block) {
  if (block->pm_selector == 0) return;
  RmRegs r{};
  r.h.ah = 0x49;
  r.x.es = block->pm_selector;
  Dos(&r);
  block->pm_selector = 0;
}

void DosMemPut(const void* source, uint32_t count, uint32_t linear) {
  FlatWrite(linear, source, count);
}

// ---------------------------------------------------------------------------------------
// Interrupts: a fixed set of wrappers (start.asm) and the loader's vector table.

namespace {
constexpr int kWrappers = 2;
}  // namespace

uint16_t CodeSelector() {
  return loader->code_selector;
}

int WrapperAlloc(IrqWrapper* wrapper) {
  if (wrapper == nullptr || wrapper->function == nullptr ||
      wrapper->code_selector != CodeSelector())
    return 1;
  for (int i = 0; i < kWrappers; ++i) {
    if (WrapperFunctions[i] == nullptr) {
      WrapperFunctions[i] = wrapper->function;
      wrapper->entry = PmVector{WrapperEntries[i], CodeSelector()};
      return 0;
    }
  }
  return 1;
}

void WrapperFree(IrqWrapper* wrapper) {
  if (wrapper == nullptr) return;
  for (int i = 0; i < kWrappers; ++i) {
    if (wrapper->entry.selector == CodeSelector() && wrapper->entry.offset == WrapperEntries[i])
      WrapperFunctions[i] = nullptr;
  }
}

void GetPmVector(int vector, PmVector* out) {
  uint32_t selector = 0;
  out->offset = LoaderCall(dos::kGetVector, static_cast<uint32_t>(vector & 0xFF), 0, 0, &selector);
  out->selector = static_cast<uint16_t>(selector);
}

void SetPmVector(int vector, const PmVector* in) {
  LoaderCall(dos::kSetVector, static_cast<uint32_t>(vector & 0xFF), in->offset, in->selector,
             nullptr);
}

// ---------------------------------------------------------------------------------------

uint8_t PortIn(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// INT 15h function 86h in steps of at most 4000 ms; where the BIOS has no such wait, the
// 18.2 Hz timer tick counter of the BIOS data area.
void DelayMs(unsigned ms) {
  while (ms > 0) {
    const unsigned step = ms < 4000 ? ms : 4000;
    const uint32_t us = step * 1000u;
    RmRegs r{};
    r.h.ah = 0x86;
    r.x.cx = static_cast<uint16_t>(us >> 16);
    r.x.dx = static_cast<uint16_t>(us);
    RealModeInt(0x15, &r);
    if ((r.x.flags & kCarry) != 0) {
      const uint32_t start = ReadWord(0x46C);
      const uint32_t wait = (step * 182u + 9999u) / 10000u + 1;  // whole ticks, rounded up
      while (static_cast<uint16_t>(ReadWord(0x46C) - start) < wait) Idle();
    }
    ms -= step;
  }
}

void Idle() {
  asm volatile("sti\n\thlt" ::: "memory");
}
