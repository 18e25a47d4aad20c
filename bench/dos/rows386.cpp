// The engine as the DOS build compiles it (32-bit, a bare 386, no SSE), on the real song,
// one row at a time under callgrind: bench/dos/run.sh builds it with -m32 -march=i386 and
// reads the instructions of each row from the dumps it asks for.
//
//   rows386 SONG.xm BLOCKS.raw
//
// Plays the song once round, every song position from the first until it comes back to
// its restart position, as the interrupt does: a row's notes and effects, its mix and the
// copy of the block into the DMA buffer (here a buffer of this program). Every block is
// appended to BLOCKS.raw, the bytes the card would play, for comparison with the native
// build's rendering (xmrender). Under callgrind (--collect-atstart=no) only NextPos is
// counted and the counts are dumped after every row.
#include <valgrind/callgrind.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "sb/sb.h"
#include "xm/xm.h"

// What the loader and the engine take from the platform, on the C library.
struct DosFile {
  FILE* file;
};

DosFile* FileOpen(const char* name, const char* mode) {
  FILE* f = std::fopen(name, mode);
  return f != nullptr ? new DosFile{f} : nullptr;
}
int FileSeek(DosFile* file, long offset, int whence) {
  return std::fseek(file->file, offset, whence);
}
int FileGetc(DosFile* file) {
  return std::fgetc(file->file);
}
void FileClose(DosFile* file) {
  std::fclose(file->file);
  delete file;
}
int DosPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(stderr, format, args);
  va_end(args);
  return n;
}
int DosErrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(stderr, format, args);
  va_end(args);
  return n;
}

// The driver's state that the engine reads (the driver itself is not built here).
int Mix1Addr, Mix2Addr;
char BuffToMix;

namespace {
uint8_t dma_buffers[2][0x10000];
}

// The DOS build copies with one `rep movsb`, as here: the instructions counted are the
// same.
void DosMemPut(const void* source, uint32_t count, uint32_t linear) {
  void* to = dma_buffers[linear == static_cast<uint32_t>(Mix1Addr) * 16 ? 0 : 1];
  asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rows386 SONG.xm BLOCKS.raw\n");
    return 2;
  }
  LoadXm(argv[1]);
  if (ModStatus.NrPatt == 0) {
    std::fprintf(stderr, "rows386: %s was not loaded\n", argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  // As InstallSb and StartPlayMod leave it: 22,050 Hz, speed 6, full master volume.
  Freq = 22050;
  ModSpeed = (Freq / 50) * 6;
  GlobalVolume = 64;
  ModStatus.Active = 1;
  Mix1Addr = 0x2000;
  Mix2Addr = 0x3000;
  BuffToMix = 0;
  bool restarted = false;
  for (long rows = 0; rows < 100000; ++rows) {
    CALLGRIND_TOGGLE_COLLECT;
    NextPos();
    CALLGRIND_TOGGLE_COLLECT;
    char name[64];
    std::snprintf(name, sizeof name, "row %ld position %d samples %d", rows,
                  static_cast<int>(ModStatus.CurrPattern), static_cast<int>(ModSpeed));
    CALLGRIND_DUMP_STATS_AT(name);
    std::fwrite(SampBuff1, 1, static_cast<size_t>(ModSpeed), out);
    BuffToMix = static_cast<char>(1 - BuffToMix);
    // The song has come round when the row after the last one of the last position is
    // the restart position's first.
    if (ModStatus.CurrPattern + 1 >= static_cast<int>(ModStatus.NrPatt) &&
        ModStatus.CurrRow >= ModStatus.Rows[PatternOrder[ModStatus.CurrPattern]]) {
      restarted = true;
      break;
    }
  }
  std::fclose(out);
  return restarted ? 0 : 1;
}
