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
// screen at frame n is the one of the last record at or before n. Tools read the records
// where they lie (RecordFile); tests may read them all.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

inline constexpr size_t kHeaderBytes = 12;  // "INTROREC" and the version

// A frame record opened for reading its records one at a time, where they lie: nothing
// of it is held in memory but the record asked for. Open checks the header and that the
// file's size is the header and whole records before anything else is read.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  // False, with a line that names the file in `error`, when it is not a frame record
  // this reader knows or its size is not that of whole records.
  bool Open(const std::string& path, std::string* error) {
    path_ = path;
    // Only a regular file is a record: it is read where its records lie, and a FIFO
    // would block the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = "cannot open " + path + ": " +
               (fd < 0 ? std::strerror(errno) : std::string("not a regular file"));
      if (fd >= 0) close(fd);
      return false;
    }
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr) {
      close(fd);
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    uint8_t header[kHeaderBytes];
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kHeaderBytes || std::fread(header, 1, kHeaderBytes, file_) != kHeaderBytes ||
        std::memcmp(header, "INTROREC", 8) != 0) {
      *error = path + " is not a frame record (no INTROREC header)";
      return false;
    }
    version_ = ReadU32(header + 8);
    if (version_ != 1 && version_ != 2) {
      *error = path + ": frame record version " + std::to_string(version_) + ", expected 1 or 2";
      return false;
    }
    record_bytes_ = version_ == 1 ? kRecordBytes : kRecordBytesV2;
    const uint64_t body = size - kHeaderBytes;
    if (body % record_bytes_ != 0) {
      *error = path + ": truncated frame record (" + std::to_string(body % record_bytes_) +
               " bytes after the last whole frame)";
      return false;
    }
    count_ = body / record_bytes_;
    return true;
  }

  uint32_t Version() const { return version_; }
  // How many records the file holds.
  uint64_t Count() const { return count_; }

  // Record `index` (below Count()) into `out`; false, with why in `error`, when it cannot
  // be read (the file changed under the reader).
  bool Read(uint64_t index, Frame* out, std::string* error) {
    uint8_t bytes[kRecordBytesV2];
    if (!ReadAt(index, bytes, record_bytes_, error)) return false;
    *out = Frame{};
    out->number = ReadU32(bytes);
    std::memcpy(out->dac, bytes + 4, kDacBytes);
    std::memcpy(out->text, bytes + 4 + kDacBytes, kTextBytes);
    if (version_ == 2) {
      const uint8_t* c = bytes + kRecordBytes;
      out->cursor_x = c[0];
      out->cursor_y = c[1];
      out->cursor_start = c[2];
      out->cursor_end = c[3];
      out->flags = c[4];
    }
    return true;
  }

  // The frame number of record `index` alone.
  bool Number(uint64_t index, uint32_t* number, std::string* error) {
    uint8_t bytes[4];
    if (!ReadAt(index, bytes, sizeof bytes, error)) return false;
    *number = ReadU32(bytes);
    return true;
  }

  // The record of the screen shown at frame n: the last record at or before n, found by
  // halving (the writer puts the records in the order of their frames). Its index in
  // `index`, or Count() when n is before the first record.
  bool Find(uint32_t n, uint64_t* index, std::string* error) {
    uint64_t lo = 0, hi = count_;  // the answer is the last of [0, lo) whose number <= n
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      uint32_t number = 0;
      if (!Number(mid, &number, error)) return false;
      if (number <= n) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    *index = lo == 0 ? count_ : lo - 1;
    return true;
  }

 private:
  bool ReadAt(uint64_t index, uint8_t* bytes, size_t count, std::string* error) {
    const uint64_t at = kHeaderBytes + index * record_bytes_;
    if (index >= count_ || fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fread(bytes, 1, count, file_) != count) {
      *error = path_ + ": frame record cut short or unreadable at record " + std::to_string(index);
      return false;
    }
    return true;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  uint32_t version_ = 0;
  uint64_t record_bytes_ = 0;
  uint64_t count_ = 0;
};

// Reads a whole record file (for tests, which look at every frame). On failure returns
// false and says why in `error`.
inline bool ReadRecord(const std::string& path, Record* out, std::string* error) {
  *out = Record{};
  RecordFile file;
  if (!file.Open(path, error)) return false;
  out->version = file.Version();
  out->frames.resize(file.Count());
  for (uint64_t i = 0; i < file.Count(); ++i) {
    Frame& frame = out->frames[i];
    if (!file.Read(i, &frame, error)) return false;
    if (i > 0 && frame.number < out->frames[i - 1].number) {
      *error = path + ": frame numbers go backwards at frame " + std::to_string(frame.number);
      return false;
    }
  }
  return true;
}

}  // namespace rec
