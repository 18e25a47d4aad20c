// The first megabyte, direct access to it, the copy into it, and the DPMI host's
// conventional memory blocks.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core.h"
#include "platform/platform.h"

namespace pc {
namespace {

alignas(16) uint8_t memory[kMemorySize];
bool direct_access = false;

// Free conventional memory as DOS leaves it under a DPMI host: from the end of DOS, the
// shell and the host up to the video memory at 0xA0000, in paragraphs.
constexpr uint32_t kFreeFirst = 0x1000;  // segment
constexpr uint32_t kFreeEnd = 0xA000;    // segment, exclusive
constexpr uint16_t kFirstSelector = 0x00A7;

struct Block {
  uint32_t paragraphs;
  uint16_t selector;
};
std::map<uint32_t, Block> blocks;  // by segment
uint16_t next_selector = kFirstSelector;

// First fit over the gaps between the blocks in use; 0 when nothing fits.
uint32_t FindGap(uint32_t paragraphs) {
  uint32_t start = kFreeFirst;
  for (const auto& [segment, block] : blocks) {
    if (segment - start >= paragraphs) return start;
    start = segment + block.paragraphs;
  }
  if (start < kFreeEnd && kFreeEnd - start >= paragraphs) return start;
  return 0;
}

}  // namespace

uint8_t* Memory() {
  return memory;
}

uint16_t MemWord(uint32_t address) {
  return static_cast<uint16_t>(memory[address] | memory[address + 1] << 8);
}

void SetMemWord(uint32_t address, uint16_t value) {
  memory[address] = static_cast<uint8_t>(value);
  memory[address + 1] = static_cast<uint8_t>(value >> 8);
}

void ResetMemory() {
  std::memset(memory, 0, sizeof memory);
  blocks.clear();
  next_selector = kFirstSelector;
  direct_access = false;
}

bool DirectAccessEnabled() {
  return direct_access;
}

void SetDirectAccess(bool on) {
  direct_access = on;
}

int AllocBlock(DosBlock* block) {
  if (block->size == 0 || block->size > kFreeEnd - kFreeFirst) return 1;
  uint32_t segment = FindGap(block->size);
  if (segment == 0) return 1;
  // Selectors are handed out in steps of 8 (LDT, ring 3) and never reused while taken.
  uint16_t selector = next_selector;
  next_selector = static_cast<uint16_t>(next_selector + 8);
  blocks[segment] = Block{block->size, selector};
  block->rm_segment = static_cast<uint16_t>(segment);
  block->pm_selector = selector;
  return 0;
}

bool FreeBlock(uint16_t selector) {
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->second.selector == selector) {
      blocks.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace pc

void EnableDirectAccess() {
  pc::SafePoint();
  pc::SetDirectAccess(true);
}

void DisableDirectAccess() {
  pc::SafePoint();
  pc::SetDirectAccess(false);
}

// The base of the program's data segment is 0 in this host: physical address p is
// ConventionalBase() + p. A program that touched the first megabyte without enabling
// direct access would take a general protection fault on DOS; here the memory is simply
// there, and DirectAccessEnabled() tells whether the program asked for it.
unsigned char* ConventionalBase() {
  return pc::Memory();
}

int DosAlloc(DosBlock* block) {
  pc::SafePoint();
  return pc::AllocBlock(block);
}

void DosFree(DosBlock* block) {
  pc::SafePoint();
  if (!pc::FreeBlock(block->pm_selector)) {
    char line[80];
    std::snprintf(line, sizeof line, "intro: DOS memory free of unknown selector 0x%x ignored",
                  block->pm_selector);
    pc::Notice(line);
  }
}

void DosMemPut(const void* source, uint32_t count, uint32_t linear) {
  pc::SafePoint();
  if (linear > pc::kMemorySize || count > pc::kMemorySize - linear) {
    char what[96];
    std::snprintf(what, sizeof what, "copy of %u bytes to 0x%x reaches past the first megabyte",
                  count, linear);
    pc::ProgramFault(what);
  }
  if (count != 0) std::memcpy(pc::Memory() + linear, source, count);
}
