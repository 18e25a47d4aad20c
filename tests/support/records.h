// Reading back what a run's record hosts wrote: the port log's lines and the sound of a
// WAV file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace testfiles {

struct PortAccess {
  long long us;
  bool out;
  unsigned port;
  unsigned value;
};

// The accesses of a port log, in order; its comment lines left out.
inline std::vector<PortAccess> ReadPortLog(const std::string& path) {
  std::vector<PortAccess> log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PortAccess a{};
    std::string dir;
    fields >> a.us >> dir >> std::hex >> a.port >> a.value;
    if (!fields || (dir != "in" && dir != "out")) continue;
    a.out = dir == "out";
    log.push_back(a);
  }
  return log;
}

// The accesses to ports first..last, in order.
inline std::vector<PortAccess> AccessesTo(const std::vector<PortAccess>& log, unsigned first,
                                          unsigned last) {
  std::vector<PortAccess> out;
  for (const PortAccess& a : log) {
    if (a.port >= first && a.port <= last) out.push_back(a);
  }
  return out;
}

// The sample bytes of a WAV file: its "data" chunk, as far as the file holds it.
inline std::vector<uint8_t> ReadWavData(const std::string& path) {
  const std::vector<uint8_t> file = ReadBytes(path);
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size =
        file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
    if (std::memcmp(&file[at], "data", 4) == 0) {
      const size_t end = std::min(file.size(), at + 8 + size);
      return std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(end));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace testfiles
