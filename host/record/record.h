// A reader of frame records (INTRO_RECORD) for tests and tools.
//
// The file: the 8 bytes "INTROREC", a little-endian u32 version (1), then records of
// 4052 bytes: u32 frame number, 48 bytes of DAC (entries 0-15, red, green, blue, 6-bit),
// 4000 bytes of text memory (80 x 25 cells: character, attribute). A record is written
// for every frame whose DAC or text differs from the previous record, and for the first
// and the last frame, so the screen at frame n is the one of the last record at or
// before n.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rec {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr size_t kTextBytes = 4000;
inline constexpr size_t kDacBytes = 48;
inline constexpr size_t kRecordBytes = 4 + kDacBytes + kTextBytes;

struct Frame {
  uint32_t number = 0;
  uint8_t dac[kDacBytes] = {};
  uint8_t text[kTextBytes] = {};

  uint8_t Char(int x, int y) const { return text[(y * kColumns + x) * 2]; }
  uint8_t Attr(int x, int y) const { return text[(y * kColumns + x) * 2 + 1]; }
  // Row y's 80 characters as bytes (code page 437), trailing blanks kept.
  std::string Row(int y) const {
    std::string row(kColumns, ' ');
    for (int x = 0; x < kColumns; ++x) row[x] = static_cast<char>(Char(x, y));
    return row;
  }
  // Row y without its trailing blanks.
  std::string RowTrimmed(int y) const {
    std::string row = Row(y);
    size_t end = row.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : row.substr(0, end + 1);
  }
  // The whole screen as 25 trimmed rows joined by newlines.
  std::string Screen() const {
    std::string s;
    for (int y = 0; y < kRows; ++y) s += RowTrimmed(y) + "\n";
    return s;
  }
  bool Contains(const std::string& needle) const {
    for (int y = 0; y < kRows; ++y)
      if (Row(y).find(needle) != std::string::npos) return true;
    return false;
  }
  // DAC entry `entry`'s component (0 red, 1 green, 2 blue).
  uint8_t Dac(int entry, int component) const { return dac[entry * 3 + component]; }
};

struct Record {
  uint32_t version = 0;
  std::vector<Frame> frames;

  // The screen shown at frame n: the last record at or before n (nullptr before the first).
  const Frame* At(uint32_t n) const {
    const Frame* found = nullptr;
    for (const Frame& f : frames) {
      if (f.number > n) break;
      found = &f;
    }
    return found;
  }
  // The first record at or after frame n (nullptr when none).
  const Frame* AtOrAfter(uint32_t n) const {
    for (const Frame& f : frames)
      if (f.number >= n) return &f;
    return nullptr;
  }
  // The first record at or after frame n whose screen holds `needle`.
  const Frame* FindText(const std::string& needle, uint32_t from = 0) const {
    for (const Frame& f : frames)
      if (f.number >= from && f.Contains(needle)) return &f;
    return nullptr;
  }
  const Frame* Last() const { return frames.empty() ? nullptr : &frames.back(); }
};

inline uint32_t ReadU32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Reads a whole record file. On failure returns false and says why in `error`.
inline bool ReadRecord(const std::string& path, Record* out, std::string* error) {
  *out = Record{};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  if (data.size() < 12 || std::string(data.begin(), data.begin() + 8) != "INTROREC") {
    *error = path + " is not a frame record (no INTROREC header)";
    return false;
  }
  out->version = ReadU32(&data[8]);
  if (out->version != 1) {
    *error = path + ": frame record version " + std::to_string(out->version) + ", expected 1";
    return false;
  }
  size_t body = data.size() - 12;
  if (body % kRecordBytes != 0) {
    *error = path + ": truncated frame record (" + std::to_string(body % kRecordBytes) +
             " bytes after the last whole frame)";
    return false;
  }
  for (size_t at = 12; at < data.size(); at += kRecordBytes) {
    Frame frame;
    frame.number = ReadU32(&data[at]);
    std::copy(&data[at + 4], &data[at + 4 + kDacBytes], frame.dac);
    std::copy(&data[at + 4 + kDacBytes], &data[at + kRecordBytes], frame.text);
    if (!out->frames.empty() && frame.number < out->frames.back().number) {
      *error = path + ": frame numbers go backwards at frame " + std::to_string(frame.number);
      return false;
    }
    out->frames.push_back(frame);
  }
  return true;
}

}  // namespace rec
