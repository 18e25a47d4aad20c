// What the DOS executable's loader (loader.asm) hands the program, and the far call into
// it (start.asm).
#pragma once

#include <cstdint>

namespace dos {

// The loader's information block; its layout is the one at `info` in loader.asm.
struct LoaderInfo {
  uint32_t magic;  // 'DHST'
  uint32_t api_offset;
  uint16_t api_selector;
  uint16_t psp_segment;
  uint32_t program_base;  // linear address of the program's offset 0
  uint32_t loader_linear;
  uint16_t env_segment;
  uint16_t transfer_segment;  // conventional memory for DOS calls that take a buffer
  uint32_t transfer_bytes;
  uint16_t code_selector;
  uint16_t data_selector;
  uint32_t block_kb;  // the extended memory block the program lives in
  uint16_t flat_selector;
  uint16_t pad;
};
static_assert(sizeof(LoaderInfo) == 40);

// The loader's functions (EBX of its far entry).
enum LoaderFunction : uint32_t {
  kExit = 0,         // a: exit code; b, c: message and its length (or c = 0)
  kRealModeInt = 1,  // a: vector; b: the call block
  kGetVector = 2,    // a: vector; returns the offset, *second the selector
  kSetVector = 3,    // a: vector; b: offset; c: selector
  kSetLimit = 4,     // a: the last offset the program's segments reach
};

}  // namespace dos

extern "C" {
uint32_t LoaderCall(uint32_t function, uint32_t a, uint32_t b, uint32_t c, uint32_t* second);
extern uint32_t LoaderEntry[2];
extern uint16_t DataSelector;
extern uint16_t FlatSelector;
extern char __mem_end[];  // the end of the program's memory (link.ld)
void FlatWrite(uint32_t linear, const void* from, uint32_t count);
void FlatRead(void* to, uint32_t linear, uint32_t count);
extern void (*WrapperFunctions[])();
extern const uint32_t WrapperEntries[];
}
