// A small writer of XM files: the project's own song and the loader's test fixtures are
// both made with it. It writes the published layout by default; the fields marked
// "fixture" let a test write unusual or broken files on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xmw {

// One cell. In packed form a zero field is left out (note 0 = no note); 97 is key-off.
struct Cell {
  uint8_t note = 0;
  uint8_t inst = 0;
  uint8_t vol = 0;
  uint8_t fx = 0;
  uint8_t param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows x channels, row by row; missing cells are empty
  bool unpacked = false;    // write every cell as five plain bytes (note byte first)

  // fixture
  uint32_t header_length = 9;               // bytes from the start of the pattern header
  std::optional<uint16_t> rows_field;       // row count as stored (default: rows)
  std::optional<uint16_t> packed_size;      // packed data size as stored (default: actual)
  std::optional<std::vector<uint8_t>> raw;  // pattern data written verbatim instead of cells
};

struct Sample {
  std::string name;
  std::vector<int16_t> data;  // points; 8-bit samples use -128..127
  bool sixteen_bit = false;   // store as 16-bit deltas (sets bit 4 of the type)
  uint32_t loop_start = 0;    // in points
  uint32_t loop_length = 0;   // in points
  uint8_t loop = 0;           // 0 none, 1 forward, 2 ping-pong
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relnote = 0;
};

struct Instrument {
  std::string name;
  std::vector<Sample> samples;

  // fixture
  // Instrument header size as stored and as written; an instrument without samples left
  // at 263 gets the usual 29-byte header. Shorter sizes cut the header's fields.
  uint32_t header_size = 263;
  uint32_t sample_header_size = 40;  // sample header size as stored and as written
};

struct Song {
  std::string name;
  uint16_t channels = 4;
  uint16_t tempo = 6;
  uint16_t bpm = 125;
  uint16_t restart = 0;
  uint16_t flags = 1;           // linear frequency table
  std::vector<uint8_t> orders;  // song length = orders.size() unless length is set
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;

  // fixture
  uint32_t header_size = 276;                // from offset 60; patterns start at 60 + it
  std::optional<uint16_t> length;            // song length as stored
  std::optional<uint16_t> pattern_count;     // as stored (default: patterns.size())
  std::optional<uint16_t> instrument_count;  // as stored (default: instruments.size())
  std::optional<size_t> truncate_at;         // cut the file after this many bytes
};

// The file's bytes.
std::vector<uint8_t> Write(const Song& song);

// Writes the file; false when it cannot be written, with a line naming the path and why
// in `error` when one is given. A failed write destroys nothing (see host::WholeFile).
bool WriteFile(const Song& song, const std::string& path, std::string* error = nullptr);

}  // namespace xmw
