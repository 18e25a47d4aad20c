/*
 * Drives two loaders over the same global song tables and turns the result into comparable values.
 * Bytes go to a temporary file for LoadXm, or straight into FixedLayoutLoad, and Take then copies
 * the globals into a Snapshot that Diff can compare with another. Since the tables are shared and
 * FixedLayoutLoad leaves alone what the file does not name, a reset has to come before a load, and
 * Take before the next reset. The load helpers at the end keep that order for their callers.
 */
#include "tests/xm/tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/song_tables.h"

namespace xmtest {

void ResetTables() {
  songtables::Zero();
  Freq = 22050;
  // Integer division comes first: 22050 / 50 = 441, times 6 ticks gives 2646.
  ModSpeed = static_cast<int32_t>(Freq / 50 * 6);
  GlobalVolume = 0;
}

Snapshot Take() {
  Snapshot s;
  s.head = XmHead;
  s.order.assign(PatternOrder, PatternOrder + 256);
  // Relies on Patt being one contiguous array: cell [p][r][c] lands at (p * kMaxRows + r) *
  // kMaxChannels + c, which Diff takes apart again.
  s.patt.assign(&Patt[0][0][0], &Patt[0][0][0] + kMaxPatterns * kMaxRows * kMaxChannels);
  s.inst.assign(Inst, Inst + kMaxInstruments);
  s.samples.assign(Samples, Samples + kMaxSampleBytes);
  s.status = ModStatus;
  s.track.assign(Track, Track + kMaxChannels);
  s.freq = Freq;
  s.mod_speed = ModSpeed;
  s.global_volume = GlobalVolume;
  return s;
}

namespace {

std::string Field(const std::string& what, int64_t a, int64_t b) {
  return what + ": " + std::to_string(a) + " vs " + std::to_string(b);
}

}  // namespace

// Both snapshots must be filled as Take fills them, because the loops run to the table sizes and
// index the vectors without asking for their length.
std::string Diff(const Snapshot& a, const Snapshot& b) {
// Returns from Diff itself at the first mismatch. The label is an argument used only in that
// return, so the long sample loop builds no string while values agree.
#define XM_SAME(what, x, y) \
  if ((x) != (y)) return Field(what, (x), (y));
  // Compares the full array, so bytes after a terminating zero count too.
  if (std::memcmp(a.head.Name, b.head.Name, sizeof a.head.Name) != 0) return "XmHead.Name";
  XM_SAME("XmHead.Length", a.head.Length, b.head.Length);
  XM_SAME("XmHead.RestartPos", a.head.RestartPos, b.head.RestartPos);
  XM_SAME("XmHead.Channels", a.head.Channels, b.head.Channels);
  XM_SAME("XmHead.NrPatterns", a.head.NrPatterns, b.head.NrPatterns);
  XM_SAME("XmHead.NrInst", a.head.NrInst, b.head.NrInst);
  XM_SAME("XmHead.DefTempo", a.head.DefTempo, b.head.DefTempo);
  XM_SAME("XmHead.DefBPM", a.head.DefBPM, b.head.DefBPM);
  for (int i = 0; i < 256; ++i)
    XM_SAME("PatternOrder[" + std::to_string(i) + "]", a.order[i], b.order[i]);
  for (size_t i = 0; i < a.patt.size(); ++i) {
    const PATTERN& x = a.patt[i];
    const PATTERN& y = b.patt[i];
    if (std::memcmp(&x, &y, sizeof x) != 0) {
      // Undoes the flattening: if kMaxChannels is 32, index 70 is pattern 0, row 70 / 32 = 2,
      // channel 70 % 32 = 6.
      const size_t p = i / (kMaxRows * kMaxChannels), r = i / kMaxChannels % kMaxRows,
                   c = i % kMaxChannels;
      char text[160];
      std::snprintf(text, sizeof text, "Patt[%zu][%zu][%zu]: %d %d %d %d %d vs %d %d %d %d %d", p,
                    r, c, x.Note, x.Inst, x.Volume, x.EffectType, x.EffectParam, y.Note, y.Inst,
                    y.Volume, y.EffectType, y.EffectParam);
      return text;
    }
  }
  for (int k = 0; k < kMaxInstruments; ++k) {
    const INSTRUMENT& x = a.inst[k];
    const INSTRUMENT& y = b.inst[k];
    const std::string at = "Inst[" + std::to_string(k) + "].";
    if (std::memcmp(x.Name, y.Name, sizeof x.Name) != 0) return at + "Name";
    XM_SAME(at + "SampStart", x.SampStart, y.SampStart);
    XM_SAME(at + "Size", x.Size, y.Size);
    XM_SAME(at + "LoopStart", x.LoopStart, y.LoopStart);
    XM_SAME(at + "LoopEnd", x.LoopEnd, y.LoopEnd);
    XM_SAME(at + "Volume", x.Volume, y.Volume);
    XM_SAME(at + "FineTune", x.FineTune, y.FineTune);
    XM_SAME(at + "Type", x.Type, y.Type);
    XM_SAME(at + "RelTone", x.RelTone, y.RelTone);
  }
  for (int i = 0; i < kMaxSampleBytes; ++i)
    XM_SAME("Samples[" + std::to_string(i) + "]", a.samples[i], b.samples[i]);
  for (int p = 0; p < 255; ++p)
    XM_SAME("ModStatus.Rows[" + std::to_string(p) + "]", a.status.Rows[p], b.status.Rows[p]);
  XM_SAME("ModStatus.DefTempo", a.status.DefTempo, b.status.DefTempo);
  XM_SAME("ModStatus.DefBpm", a.status.DefBpm, b.status.DefBpm);
  XM_SAME("ModStatus.CurrPattern", a.status.CurrPattern, b.status.CurrPattern);
  XM_SAME("ModStatus.CurrRow", a.status.CurrRow, b.status.CurrRow);
  XM_SAME("ModStatus.NrChannels", a.status.NrChannels, b.status.NrChannels);
  XM_SAME("ModStatus.Active", a.status.Active, b.status.Active);
  XM_SAME("ModStatus.Restart", a.status.Restart, b.status.Restart);
  XM_SAME("ModStatus.NrPatt", a.status.NrPatt, b.status.NrPatt);
  // The whole struct decides, while the message quotes the two Volume values, which may read equal
  // when another member differs.
  for (int j = 0; j < kMaxChannels; ++j)
    if (std::memcmp(&a.track[j], &b.track[j], sizeof(CHANNELS)) != 0)
      return Field("Track[" + std::to_string(j) + "].Volume", a.track[j].Volume, b.track[j].Volume);
  XM_SAME("Freq", a.freq, b.freq);
  XM_SAME("ModSpeed", a.mod_speed, b.mod_speed);
  XM_SAME("GlobalVolume", a.global_volume, b.global_volume);
#undef XM_SAME
  return "";
}

// Works on tables that were just reset and on a file whose counts fit them, since those counts
// index Patt, Inst and Samples directly.
void FixedLayoutLoad(const std::vector<uint8_t>& file) {
  size_t pos = 0;
  // Past the end a read gives 0xFF and still advances, so later offsets stay what the headers say.
  const auto get = [&]() -> uint32_t { return pos < file.size() ? file[pos++] : (++pos, 0xFF); };
  const auto u16 = [&]() -> uint32_t {
    // The low byte is read in its own statement because the operands of | have no fixed order;
    // bytes 0x14, 0x01 give 0x0114 = 276.
    const uint32_t lo = get();
    return lo | get() << 8;
  };
  const auto u32 = [&]() -> uint32_t {
    const uint32_t lo = u16();
    return lo | u16() << 16;
  };

  // Presets the note to 128 in the whole grid, so a cell whose note the file leaves out differs
  // from one that stores note 0.
  for (auto& pattern : Patt)
    for (auto& row : pattern)
      for (auto& cell : row) cell.Note = 128;
  pos = 17;
  for (char& c : XmHead.Name) c = static_cast<char>(get());
  pos = 60;
  const uint32_t header_size = u32();
  XmHead.Length = static_cast<int32_t>(u16());
  XmHead.RestartPos = static_cast<int32_t>(u16());
  XmHead.Channels = static_cast<int32_t>(u16());
  XmHead.NrPatterns = static_cast<int32_t>(u16());
  XmHead.NrInst = static_cast<int32_t>(u16());
  // Steps over the flags word at 74, which no table keeps.
  pos = 76;
  XmHead.DefTempo = static_cast<int32_t>(u16());
  XmHead.DefBPM = static_cast<int32_t>(u16());
  for (uint8_t& o : PatternOrder) o = static_cast<uint8_t>(get());
  // The header size counts from its own field at 60, so 276 puts the first pattern at 336.
  pos = 60 + header_size;

  for (uint32_t p = 0; p < static_cast<uint32_t>(XmHead.NrPatterns); ++p) {
    const uint32_t length = u32();
    get();
    // Keeps the low byte: a stored 300 becomes 44 rows.
    const uint32_t rows = u16() & 0xFF;
    ModStatus.Rows[p] = static_cast<uint8_t>(rows);
    // Seven header bytes are consumed by now; a length of 9 skips the two-byte packed size, which
    // is not needed to walk the cells.
    pos += length - 7;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t j = 0; j < static_cast<uint32_t>(XmHead.Channels); ++j) {
        PATTERN& cell = Patt[p][r][j];
        const uint32_t f = get();
        // With the top bit set, the low five bits name the bytes that follow: 0x8A is followed by
        // instrument and effect type, and the other fields keep their preset.
        if (f & 0x80) {
          if (f & 1) cell.Note = static_cast<uint8_t>(get());
          if (f & 2) cell.Inst = static_cast<int8_t>(get());
          if (f & 4) cell.Volume = static_cast<int8_t>(get());
          if (f & 8) cell.EffectType = static_cast<int8_t>(get());
          if (f & 16) cell.EffectParam = static_cast<int8_t>(get());
        } else {
          // With the top bit clear, the byte just read is already the note and four plain bytes
          // follow.
          cell.Note = static_cast<uint8_t>(f);
          cell.Inst = static_cast<int8_t>(get());
          cell.Volume = static_cast<int8_t>(get());
          cell.EffectType = static_cast<int8_t>(get());
          cell.EffectParam = static_cast<int8_t>(get());
        }
      }
    }
  }

  Inst[0].SampStart = 0;
  for (uint32_t k = 0; k < static_cast<uint32_t>(XmHead.NrInst); ++k) {
    INSTRUMENT& in = Inst[k];
    // Samples lie back to back in one pool; an instrument without samples keeps Size 0 from the
    // reset, so the next one starts at the same place.
    if (k > 0) in.SampStart = Inst[k - 1].SampStart + Inst[k - 1].Size;
    pos += 4;
    for (char& c : in.Name) c = static_cast<char>(get());
    pos += 1;
    const uint32_t samples = u16();
    if (samples != 0) {
      // 29 bytes are consumed so far, and 234 more complete the 263-byte instrument header.
      pos += 234;
      in.Size = static_cast<int32_t>(u32());
      in.LoopStart = static_cast<int32_t>(u32());
      in.LoopEnd = static_cast<int32_t>(u32());
      // The file stores a loop length, so start 100 and length 50 become end 150.
      in.LoopEnd += in.LoopStart;
      in.Volume = static_cast<int8_t>(get());
      in.FineTune = static_cast<int8_t>(get());
      in.Type = static_cast<int8_t>(get());
      get();
      in.RelTone = static_cast<int8_t>(get());
      // Completes the 40-byte sample header after the 17 bytes read.
      pos += 23;
      if (in.Size > 0) {
        // Points are stored as differences and summed modulo 256: 10, 5, 236 gives 10, 15, 251,
        // and 251 is -5 as a signed byte.
        uint8_t v = 0;
        for (int32_t i = 0; i < in.Size; ++i) {
          v = static_cast<uint8_t>(v + get());
          Samples[in.SampStart + i] = static_cast<int8_t>(v);
        }
      }
    }
    // Stands inside the instrument loop, so a song with no instruments leaves these fields,
    // ModSpeed and Track as the reset set them.
    ModStatus.Restart = static_cast<uint8_t>(XmHead.RestartPos);
    ModStatus.NrPatt = static_cast<uint32_t>(XmHead.Length);
    ModStatus.NrChannels = XmHead.Channels;
    ModStatus.DefTempo = XmHead.DefTempo;
    ModSpeed = static_cast<int32_t>(Freq / 50 * static_cast<uint32_t>(XmHead.DefTempo));
    for (uint32_t j = 0; j < static_cast<uint32_t>(ModStatus.NrChannels); ++j) Track[j].Volume = 64;
  }
}

std::string TempPath(const std::string& name) {
  // The process id separates test programs running at once, the counter separates calls within
  // one. No file is created here.
  static int counter = 0;
  return ::testing::TempDir() + "xmtest-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter) + "-" + name;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = TempPath(name);
  // The stream closes when the function returns, so the bytes are on file before a caller opens
  // the path; removing it is the caller's job.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string WriteTemp(const xmw::Song& song, const std::string& name) {
  return WriteTemp(xmw::Write(song), name);
}

Snapshot LoadFresh(const std::vector<uint8_t>& bytes) {
  const std::string path = WriteTemp(bytes);
  ResetTables();
  LoadXm(path.c_str());
  std::remove(path.c_str());
  return Take();
}

Snapshot ReferenceFresh(const std::vector<uint8_t>& bytes) {
  ResetTables();
  FixedLayoutLoad(bytes);
  return Take();
}

Snapshot Fresh() {
  ResetTables();
  return Take();
}

}  // namespace xmtest
