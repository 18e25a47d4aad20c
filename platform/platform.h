// The operations the program uses, by role: what a 32-bit DOS program under a DPMI host
// gets from DOS, the BIOS, the DPMI host and the processor. This is the one header of the
// platform that the program's own code (intro, xm, sb) includes.
//
// Every call here is a safe point: a raised, unmasked interrupt whose vector is installed
// is delivered (its handler run to completion) before the call returns.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------
// Real-mode interrupt call (DPMI 0300h). The register block is laid out as the DPMI
// real-mode call structure; x and h give the 16-bit and 8-bit views of the same bytes.
union RmRegs {
  struct {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
  } d;
  struct {
    uint16_t di, di_hi, si, si_hi, bp, bp_hi, res, res_hi, bx, bx_hi, dx, dx_hi, cx, cx_hi, ax,
        ax_hi;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
  } x;
  struct {
    uint8_t edi[4], esi[4], ebp[4], res[4];
    uint8_t bl, bh, ebx_b2, ebx_b3;
    uint8_t dl, dh, edx_b2, edx_b3;
    uint8_t cl, ch, ecx_b2, ecx_b3;
    uint8_t al, ah, eax_b2, eax_b3;
  } h;
};

// Issues real-mode interrupt `number` with the registers in `regs`; on return `regs`
// holds the registers as the handler left them.
void RealModeInt(int number, RmRegs* regs);

// ---------------------------------------------------------------------------------------
// Direct access to the first megabyte (DPMI 0008h, segment limits to 4 GB). While it is
// enabled, ConventionalBase() + p addresses physical address p (0 <= p < 1 MB), so the
// colour text screen is ConventionalBase() + 0xB8000.
void EnableDirectAccess();
void DisableDirectAccess();
unsigned char* ConventionalBase();

// ---------------------------------------------------------------------------------------
// Keyboard. KeyRead waits for a key and returns its character without echo, or 0 for an
// extended key, whose scan code the next KeyRead returns (DOS INT 21h function 07h).
// KeyTest is nonzero when a key waits and consumes nothing (BIOS buffer head and tail,
// then INT 16h function 11h). A poll of KeyTest that finds nothing is where time passes.
int KeyRead();
int KeyTest();

// ---------------------------------------------------------------------------------------
// Formatted write to the standard output: DOS console output at the BIOS cursor of page
// 0 (teletype: CR, LF, scrolling at the bottom; a written cell keeps its attribute).
int DosPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line for the user that is not part of the screen, as DOS's standard error device
// would carry it: reaches the user outside the emulated text screen.
int DosErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Environment lookup in the DOS environment: the value, or nullptr when not set.
const char* EnvLookup(const char* name);

// ---------------------------------------------------------------------------------------
// DOS file services on files of the current directory. FileGetc returns the next byte
// (0-255) or -1 past the end, as fgetc does. FileSeek takes SEEK_SET or SEEK_CUR and
// returns 0 on success.
struct DosFile;
DosFile* FileOpen(const char* name, const char* mode);
int FileSeek(DosFile* file, long offset, int whence);
int FileGetc(DosFile* file);
void FileClose(DosFile* file);

// ---------------------------------------------------------------------------------------
// Conventional memory blocks (DPMI 0100h and 0101h). `size` is in 16-byte paragraphs;
// on success DosAlloc fills the block's real-mode segment and the selector that frees it
// and returns 0; on failure it returns nonzero and fills nothing.
struct DosBlock {
  uint32_t size;
  uint16_t rm_segment;
  uint16_t pm_selector;
};
int DosAlloc(DosBlock* block);
void DosFree(DosBlock* block);

// Copies `count` bytes from `source` to linear address `linear` of the first megabyte;
// the bytes are in place when it returns.
void DosMemPut(const void* source, uint32_t count, uint32_t linear);

// ---------------------------------------------------------------------------------------
// Interrupts. A protected-mode vector is a selector:offset. An interrupt wrapper is a
// locked stub that saves all registers, loads the program's data selectors, runs
// `function` on its own stack and returns with an interrupt return; it sends no
// end-of-interrupt.
struct PmVector {
  uint32_t offset;
  uint16_t selector;
};
struct IrqWrapper {
  void (*function)();      // the handler to run
  uint16_t code_selector;  // the program's code selector (CodeSelector())
  PmVector entry;          // filled by WrapperAlloc: what gets installed in the vector
};
uint16_t CodeSelector();
int WrapperAlloc(IrqWrapper* wrapper);  // 0 on success
void WrapperFree(IrqWrapper* wrapper);
void GetPmVector(int vector, PmVector* out);       // DPMI 0204h
void SetPmVector(int vector, const PmVector* in);  // DPMI 0205h

// ---------------------------------------------------------------------------------------
// Port byte input and output (IN, OUT).
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// Waits `ms` milliseconds (BIOS INT 15h function 86h).
void DelayMs(unsigned ms);

// Releases the time slice: for loops that wait for a value only the interrupt changes.
// This is where time passes and interrupts arrive.
void Idle();
