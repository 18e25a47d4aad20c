// A reader of frame records (INTRO_RECORD) for tests and tools.
//
// The file: the 8 bytes "INTROREC", a little-endian u32 version, then records, each:
//   u32 frame number
//   48 bytes: the 16 attribute colours as shown (red, green, blue, 6-bit levels)
//   4000 bytes of text memory (80 x 25 cells: character, attribute)
//   version 2 only, 5 bytes: the cursor's column and row (255: off the screen), its first
//   and last scan line in the 16-line cell as the CRTC has them, and flags: bit 0 the
//   cursor is shown (the CRTC does not hide it), bit 1 attribute bit 7 is the
//   background's intensity rather than a blink
// Records are 4052 bytes in version 1 (no cursor: none is drawn), 4057 in version 2,
// which the program writes. A record is written for every frame whose colours, text or
// cursor differ from the previous record, and for the first and the last frame, so the
// screen at frame n is the one of the last record at or before n.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/seams.h"

namespace rec {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr size_t kTextBytes = 4000;
inline constexpr size_t kDacBytes = 48;
inline constexpr size_t kRecordBytes = 4 + kDacBytes + kTextBytes;  // version 1
inline constexpr size_t kCursorBytes = 5;
inline constexpr size_t kRecordBytesV2 = kRecordBytes + kCursorBytes;
inline constexpr uint32_t kVersion = 2;                    // the version written
inline constexpr uint8_t kCursorShown = 1, kBlinkOff = 2;  // the flags

struct Frame {
  uint32_t number = 0;
  uint8_t dac[kDacBytes] = {};
  uint8_t text[kTextBytes] = {};
  // The cursor and the blink (version 2; a version 1 record shows no cursor).
  uint8_t cursor_x = 0, cursor_y = 0, cursor_start = 0, cursor_end = 0;
  uint8_t flags = 0;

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
  // Colour `entry`'s component (0 red, 1 green, 2 blue).
  uint8_t Dac(int entry, int component) const { return dac[entry * 3 + component]; }
  // What the machine showed at retrace n with this record's screen (its pointers into
  // this record), for the raster (raster::FramePicture).
  pc::Frame MachineFrame(uint64_t n) const {
    pc::Frame f{};
    f.number = n;
    f.dac = dac;
    f.text = text;
    f.cursor_x = cursor_x;
    f.cursor_y = cursor_y;
    f.cursor_visible = (flags & kCursorShown) != 0;
    f.blink_on = pc::BlinkOn(n);
    f.cursor_start = cursor_start;
    f.cursor_end = cursor_end;
    f.blink_enabled = (flags & kBlinkOff) == 0;
    return f;
  }
};

// The 5 cursor bytes of a version 2 record for a machine frame.
inline void CursorBytes(const pc::Frame& f, uint8_t out[kCursorBytes]) {
  auto place = [](int v) { return static_cast<uint8_t>(v < 0 || v > 255 ? 255 : v); };
  out[0] = place(f.cursor_x);
  out[1] = place(f.cursor_y);
  out[2] = f.cursor_start;
  out[3] = f.cursor_end;
  out[4] = static_cast<uint8_t>((f.cursor_visible ? kCursorShown : 0) |
                                (f.blink_enabled ? 0 : kBlinkOff));
}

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
  if (out->version != 1 && out->version != 2) {
    *error = path + ": frame record version " + std::to_string(out->version) + ", expected 1 or 2";
    return false;
  }
  const size_t size = out->version == 1 ? kRecordBytes : kRecordBytesV2;
  size_t body = data.size() - 12;
  if (body % size != 0) {
    *error = path + ": truncated frame record (" + std::to_string(body % size) +
             " bytes after the last whole frame)";
    return false;
  }
  for (size_t at = 12; at < data.size(); at += size) {
    Frame frame;
    frame.number = ReadU32(&data[at]);
    std::copy(&data[at + 4], &data[at + 4 + kDacBytes], frame.dac);
    std::copy(&data[at + 4 + kDacBytes], &data[at + kRecordBytes], frame.text);
    if (out->version == 2) {
      const uint8_t* c = &data[at + kRecordBytes];
      frame.cursor_x = c[0];
      frame.cursor_y = c[1];
      frame.cursor_start = c[2];
      frame.cursor_end = c[3];
      frame.flags = c[4];
    }
    if (!out->frames.empty() && frame.number < out->frames.back().number) {
      *error = path + ": frame numbers go backwards at frame " + std::to_string(frame.number);
      return false;
    }
    out->frames.push_back(frame);
  }
  return true;
}

}  // namespace rec
