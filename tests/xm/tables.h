// Helpers shared by the loader's tests: the song tables are globals, so every case starts
// from a reset, and a loaded song is compared as a snapshot of all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/xmwrite/xmwrite.h"
#include "xm/xm.h"

namespace xmtest {

// Every song table zero, the output rate 22050 Hz and the row length of 6 ticks that the
// sound set-up leaves before the song is loaded.
void ResetTables();

// A copy of every table the loader may write.
struct Snapshot {
  XMHEADER head;
  std::vector<uint8_t> order;
  std::vector<PATTERN> patt;  // [pattern][row][channel], flattened
  std::vector<INSTRUMENT> inst;
  std::vector<int8_t> samples;
  MODSTATUS status;
  std::vector<CHANNELS> track;
  uint32_t freq;
  int32_t mod_speed;
  int8_t global_volume;
};
Snapshot Take();

// The first difference between two snapshots, named by table and index; empty when none.
std::string Diff(const Snapshot& a, const Snapshot& b);

// The loader of the fixed layout (263-byte instrument headers, one 40-byte sample header,
// one 8-bit sample per instrument), step by step over the file's bytes: what the loader
// must give for every file of that layout.
void FixedLayoutLoad(const std::vector<uint8_t>& file);

// A fresh path in the test's temporary directory.
std::string TempPath(const std::string& name);

// Writes `bytes` (or `song`) to a fresh temporary file and returns its path.
std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name = "song.xm");
std::string WriteTemp(const xmw::Song& song, const std::string& name = "song.xm");

// Resets the tables and loads `bytes` with LoadXm; returns the snapshot.
Snapshot LoadFresh(const std::vector<uint8_t>& bytes);
// Resets the tables and loads `bytes` with FixedLayoutLoad; returns the snapshot.
Snapshot ReferenceFresh(const std::vector<uint8_t>& bytes);
// The snapshot of the tables right after a reset.
Snapshot Fresh();

}  // namespace xmtest
