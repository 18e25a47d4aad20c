// Fuzz target: any file handed to LoadXm must leave the tables either untouched (the song
// was rejected) or filled within the bounds the engine relies on. ASan and UBSan catch any
// access outside the tables on the way. Built with FUZZ_PLAY, it also plays 64 rows of
// every song that loads.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/song_tables.h"
#include "xm/check.h"
#include "xm/xm.h"
#ifdef FUZZ_PLAY
#include "sb/sb.h"
#endif

namespace {

std::string path;
XmScan scan;

void Reset() {
  songtables::Zero();
  Freq = 22050;
  ModSpeed = 2646;
}

template <typename T>
bool Zero(const T& t) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&t);
  for (size_t i = 0; i < sizeof t; ++i)
    if (b[i]) return false;
  return true;
}

void Fail(const char* what) {
  std::fprintf(stderr, "loader fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string name = (std::filesystem::temp_directory_path() / "xm-fuzz-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) std::abort();
  close(fd);
  path = name;
  std::atexit([] { std::remove(path.c_str()); });
  Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  CheckXm(path.c_str(), Freq, &scan);
  LoadXm(path.c_str());

  if (!XmLoads(scan)) {
    if (!Zero(XmHead) || !Zero(PatternOrder) || !Zero(Inst) || !Zero(ModStatus) || !Zero(Track) ||
        ModSpeed != 2646 || !Zero(Patt[0]) || !Zero(Patt[127]))
      Fail("a rejected song changed the tables");
    return 0;
  }
  if (Patt[127][127][31].Note != 128) Fail("a song that loads was not loaded");
  if (ModStatus.NrChannels > kMaxChannels) Fail("more channels than the grid");
  if (ModSpeed > kMaxBlock || ModSpeed < 0) Fail("row longer than a block");
  if (ModStatus.NrPatt > 256) Fail("song longer than the order list");
  for (uint32_t k = 0; k < ModStatus.NrPatt || k == 0; ++k)
    if (PatternOrder[k] >= kMaxPatterns) Fail("a played position beyond the grid");
  if (PatternOrder[ModStatus.Restart] >= kMaxPatterns) Fail("restart beyond the grid");
  for (int p = 0; p < kMaxPatterns; ++p)
    if (ModStatus.Rows[p] > kMaxRows) Fail("pattern longer than the grid");
  for (int k = 0; k < kMaxInstruments; ++k) {
    const INSTRUMENT& in = Inst[k];
    if (in.Size < 0 || in.SampStart < 0 ||
        static_cast<int64_t>(in.SampStart) + in.Size > kMaxSampleBytes)
      Fail("sample outside the pool");
  }
#ifdef FUZZ_PLAY
  // The engine on the loaded song: ASan and UBSan watch every table access. No buffer
  // is named, so the mixed blocks are not copied anywhere.
  BuffToMix = 2;
  GlobalVolume = 64;
  for (int row = 0; row < 64; ++row) NextPos();
#endif
  Reset();
  return 0;
}
