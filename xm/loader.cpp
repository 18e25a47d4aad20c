// The XM loader and the song check.
//
// Both run the same walk over the file: the check (CheckXm) follows the structure,
// notes whatever would not fit the tables or the engine and writes no table; the load
// (LoadXm) runs the walk again and decodes into the tables, only for a song the check
// passed. So a song that does not fit is rejected whole and the tables stay exactly as
// for a missing file.
//
// The load reads byte by byte, a byte past the end of the file reading as 0xFF. On top
// of the fixed layout (263-byte instrument headers, one 40-byte sample header, one 8-bit
// sample per instrument) it follows the header size fields, steps over the extra samples
// of an instrument (keeping the first), turns 16-bit samples into 8-bit points and takes
// a pattern stored with packed size 0 as empty. A file of the fixed layout loads the same
// either way.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "xm/check.h"
#include "xm/xm.h"

namespace {

constexpr int kOrderEntries = 256;      // PatternOrder
constexpr int kRowSlots = 255;          // ModStatus.Rows
constexpr int kInstHeaderFixed = 263;   // instrument header with samples, fixed layout
constexpr int kInstHeaderEmpty = 29;    // instrument header without samples, fixed layout
constexpr int kInstHeaderMin = 33;      // up to and with the sample header size field
constexpr int kSampleHeaderFixed = 40;  // one sample header, fixed layout
constexpr int kPatternHeaderWithPackedSize =
    9;  // shortest pattern header that holds the packed size
constexpr uint8_t kEmptyNote = 128;
constexpr uint8_t kKeyOff = 97;
constexpr uint8_t kType16Bit = 0x10;

// Byte input with its own count of the position, so that the walk knows where it is.
struct Reader {
  DosFile* file;
  int64_t pos = -1;      // not known until the first seek
  int64_t furthest = 0;  // one past the last byte the walk has read or stepped to
  bool past_end = false;

  void Note() {
    if (pos > furthest) furthest = pos;
  }
  int Byte() {
    const int c = FileGetc(file);
    ++pos;
    Note();
    if (c < 0) {
      past_end = true;
      return 0xFF;
    }
    return c;
  }
  uint32_t U16() {
    const uint32_t lo = static_cast<uint32_t>(Byte());
    return lo | static_cast<uint32_t>(Byte()) << 8;
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | U16() << 16;
  }
  void Seek(int64_t to) {
    if (to < 0) to = 0;
    if (to == pos) return;  // already there: keeps the file's buffer
    pos = to;
    Note();
    FileSeek(file, static_cast<long>(to), SEEK_SET);
  }
  void Skip(int64_t count) { Seek(pos + count); }
  // Copies `count` bytes to `out` (may be null).
  void Bytes(void* out, int count) {
    unsigned char* o = static_cast<unsigned char*>(out);
    for (int i = 0; i < count; ++i) {
      const int c = Byte();
      if (o) o[i] = static_cast<unsigned char>(c);
    }
  }
  // Whether the file holds at least `size` bytes; leaves the position where it was.
  bool Holds(int64_t size) {
    if (size <= 0) return true;
    FileSeek(file, static_cast<long>(size - 1), SEEK_SET);
    const bool there = FileGetc(file) >= 0;
    FileSeek(file, static_cast<long>(pos), SEEK_SET);
    return there;
  }
};

void AddIssue(XmScan* scan, XmProblem problem, int32_t index, int32_t sample, int64_t value) {
  if (scan->issues < XmScan::kListedIssues)
    scan->issue[scan->issues] = XmIssue{problem, index, sample, value};
  ++scan->issues;
}

void CopyText(char* out, const unsigned char* in, int count) {
  std::memcpy(out, in, static_cast<size_t>(count));
  out[count] = 0;
}

// The size the walk takes an instrument header to be: the stored size, unless it is too
// short to hold the fields in front of the sample headers, then the fixed layout's.
uint32_t InstHeaderUsed(uint32_t stored, uint32_t samples) {
  if (samples == 0) return stored < kInstHeaderEmpty ? kInstHeaderEmpty : stored;
  return stored < kInstHeaderMin ? kInstHeaderFixed : stored;
}

// Likewise for a sample header, which holds 40 bytes in the published format.
uint32_t SampleHeaderUsed(uint32_t stored) {
  return stored < kSampleHeaderFixed ? kSampleHeaderFixed : stored;
}

void CountCell(XmCellUse* use, const PATTERN& cell, uint32_t instruments) {
  const uint8_t fx = static_cast<uint8_t>(cell.EffectType);
  const uint8_t param = static_cast<uint8_t>(cell.EffectParam);
  const uint8_t vol = static_cast<uint8_t>(cell.Volume);
  const uint8_t inst = static_cast<uint8_t>(cell.Inst);
  if (fx != 0 || param != 0) ++use->effects[fx];
  if (fx == 0xD && param != 0) ++use->break_with_param;
  if (fx == 0xF && param == 0) ++use->speed_zero;
  if (fx == 0xF && param >= 32) ++use->speed_bpm;
  if (vol != 0) ++use->volume_column[vol >> 4];
  if (cell.Note == kKeyOff) ++use->key_off;
  if (inst != 0) {
    if (inst > use->max_inst) use->max_inst = inst;
    if (inst > instruments) ++use->inst_beyond;
  }
}

// One walk over the file. With `load` false it fills `scan` and writes no table, and it
// stops at the first byte it finds missing; with `load` true it decodes into the tables
// (the file has passed the check, so every byte it reads is there).
void Walk(Reader& r, bool load, uint32_t rate, XmScan* scan) {
  const auto stop = [&] { return !load && r.past_end; };

  // Module header.
  unsigned char text[22];
  r.Seek(0);
  r.Bytes(text, 17);
  if (!load) CopyText(scan->id, text, 17);
  r.Bytes(text, 20);
  if (load) {
    std::memcpy(XmHead.Name, text, sizeof XmHead.Name);
  } else {
    CopyText(scan->name, text, 20);
  }
  r.Skip(1);
  r.Bytes(text, 20);
  if (!load) CopyText(scan->tracker, text, 20);
  const uint32_t version = r.U16();
  const uint32_t header_size = r.U32();
  const uint32_t length = r.U16();
  const uint32_t restart = r.U16();
  const uint32_t channels = r.U16();
  const uint32_t patterns = r.U16();
  const uint32_t instruments = r.U16();
  const uint32_t flags = r.U16();
  const uint32_t tempo = r.U16();
  const uint32_t bpm = r.U16();
  uint8_t orders[kOrderEntries];
  r.Bytes(orders, kOrderEntries);

  if (load) {
    XmHead.Length = static_cast<int32_t>(length);
    XmHead.RestartPos = static_cast<int32_t>(restart);
    XmHead.Channels = static_cast<int32_t>(channels);
    XmHead.NrPatterns = static_cast<int32_t>(patterns);
    XmHead.NrInst = static_cast<int32_t>(instruments);
    XmHead.DefTempo = static_cast<int32_t>(tempo);
    XmHead.DefBPM = static_cast<int32_t>(bpm);
    std::memcpy(PatternOrder, orders, sizeof PatternOrder);
  } else {
    scan->version = static_cast<uint16_t>(version);
    scan->header_size = header_size;
    scan->length = static_cast<uint16_t>(length);
    scan->restart = static_cast<uint16_t>(restart);
    scan->channels = static_cast<uint16_t>(channels);
    scan->patterns = static_cast<uint16_t>(patterns);
    scan->instruments = static_cast<uint16_t>(instruments);
    scan->flags = static_cast<uint16_t>(flags);
    scan->tempo = static_cast<uint16_t>(tempo);
    scan->bpm = static_cast<uint16_t>(bpm);
    std::memcpy(scan->orders, orders, sizeof scan->orders);

    // A song that loads plays: the engine needs a song position, a channel, and an
    // instrument, whose header is where the load takes the song-wide values.
    if (length == 0) AddIssue(scan, XmProblem::kNoPositions, 0, 0, 0);
    if (length > kOrderEntries) AddIssue(scan, XmProblem::kSongLength, 0, 0, length);
    if (channels == 0) AddIssue(scan, XmProblem::kNoChannels, 0, 0, 0);
    if (channels > kMaxChannels) AddIssue(scan, XmProblem::kChannels, 0, 0, channels);
    if (instruments == 0) AddIssue(scan, XmProblem::kNoInstruments, 0, 0, 0);
    if (patterns > kMaxPatterns) AddIssue(scan, XmProblem::kPatterns, 0, 0, patterns);
    if (instruments > kMaxInstruments) AddIssue(scan, XmProblem::kInstruments, 0, 0, instruments);
    // Every position the engine can reach must name a pattern of the grid: those below
    // the song length, position 0 (where play starts, even in a song of length 0) and
    // the restart position.
    const uint32_t played = length == 0 ? 1 : length > kOrderEntries ? kOrderEntries : length;
    for (uint32_t k = 0; k < played; ++k)
      if (orders[k] >= kMaxPatterns)
        AddIssue(scan, XmProblem::kOrder, static_cast<int32_t>(k), 0, orders[k]);
    const uint32_t restart_pos = restart & 0xFF;  // ModStatus.Restart keeps the low byte
    if (restart_pos >= played && orders[restart_pos] >= kMaxPatterns)
      AddIssue(scan, XmProblem::kOrder, static_cast<int32_t>(restart_pos), 0, orders[restart_pos]);
    const int64_t row_length = static_cast<int64_t>(rate / 50) * tempo;
    if (row_length > kMaxBlock) AddIssue(scan, XmProblem::kTempo, 0, 0, tempo);
  }

  // Patterns, from the end of the module header.
  r.Seek(60 + static_cast<int64_t>(header_size));
  uint32_t p = 0;
  // The check walks at most kListedPatterns patterns (and instruments): a song with more
  // is rejected anyway, and a pattern header can send the walk back over itself, so that
  // without this cap only a count of up to 65535 would bound the work.
  const bool walk_all = load || patterns <= XmScan::kListedPatterns;
  for (; p < patterns && !stop(); ++p) {
    if (!walk_all && p >= XmScan::kListedPatterns) break;
    if (load && p >= kMaxPatterns) break;  // Patt, ModStatus.Rows
    XmPatternInfo info{};
    info.offset = r.pos;
    info.header_length = r.U32();
    info.packing = static_cast<uint8_t>(r.Byte());
    info.rows_field = static_cast<uint16_t>(r.U16());
    info.rows = static_cast<uint8_t>(info.rows_field & 0xFF);
    if (info.header_length >= kPatternHeaderWithPackedSize) {
      info.has_packed_size = true;
      info.packed_size = static_cast<uint16_t>(r.U16());
      info.stored_empty = info.packed_size == 0;
    }
    r.Seek(info.offset + info.header_length);  // L - 7 bytes on from the row count
    const uint32_t rows = info.rows;
    if (load) {
      if (p < kRowSlots) ModStatus.Rows[p] = info.rows;
    } else if (rows > kMaxRows) {
      AddIssue(scan, XmProblem::kRows, static_cast<int32_t>(p), 0, rows);
    }

    const int64_t data_start = r.pos;
    if (!info.stored_empty) {
      for (uint32_t row = 0; row < rows && !stop(); ++row) {
        if (load && row >= kMaxRows) break;  // Patt rows
        for (uint32_t j = 0; j < channels && !stop(); ++j) {
          if (load && j >= kMaxChannels) break;  // Patt channels
          PATTERN cell{kEmptyNote, 0, 0, 0, 0};
          const int f = r.Byte();
          bool has[5] = {true, true, true, true, true};
          if (f & 0x80) {
            for (int b = 0; b < 5; ++b) has[b] = (f >> b) & 1;
            if (has[0]) cell.Note = static_cast<uint8_t>(r.Byte());
          } else {
            cell.Note = static_cast<uint8_t>(f);
          }
          if (has[1]) cell.Inst = static_cast<int8_t>(r.Byte());
          if (has[2]) cell.Volume = static_cast<int8_t>(r.Byte());
          if (has[3]) cell.EffectType = static_cast<int8_t>(r.Byte());
          if (has[4]) cell.EffectParam = static_cast<int8_t>(r.Byte());
          if (load) {
            // Only the fields the cell gives are written; the others keep their value.
            PATTERN& out = Patt[p][row][j];
            if (has[0]) out.Note = cell.Note;
            if (has[1]) out.Inst = cell.Inst;
            if (has[2]) out.Volume = cell.Volume;
            if (has[3]) out.EffectType = cell.EffectType;
            if (has[4]) out.EffectParam = cell.EffectParam;
          } else {
            if ((has[0] && cell.Note != 0) || cell.Inst || cell.Volume || cell.EffectType ||
                cell.EffectParam)
              ++info.cells_used;
            CountCell(&scan->use, cell, instruments);
          }
        }
      }
    }
    info.data_bytes = static_cast<uint32_t>(r.pos - data_start);
    if (!load && p < XmScan::kListedPatterns) scan->pattern[p] = info;
  }
  if (!load) scan->patterns_walked = static_cast<int>(p);

  // Instruments, from the end of the last pattern.
  if (load) Inst[0].SampStart = 0;
  uint32_t k = 0;
  for (; k < instruments && walk_all && !stop(); ++k) {
    if (!load && k >= XmScan::kListedInstruments) break;  // rejected anyway
    if (load && k >= kMaxInstruments) break;              // Inst
    if (load && k > 0)
      Inst[k].SampStart = static_cast<int32_t>(static_cast<uint32_t>(Inst[k - 1].SampStart) +
                                               static_cast<uint32_t>(Inst[k - 1].Size));
    XmInstrumentInfo* info = nullptr;
    static XmInstrumentInfo unlisted;
    if (!load) info = k < XmScan::kListedInstruments ? &scan->instrument[k] : &unlisted;

    const int64_t start = r.pos;
    const uint32_t header_stored = r.U32();
    unsigned char name[22];
    r.Bytes(name, 22);
    const uint8_t inst_type = static_cast<uint8_t>(r.Byte());
    const uint32_t samples = r.U16();
    const uint32_t header_used = InstHeaderUsed(header_stored, samples);
    if (load) {
      std::memcpy(Inst[k].Name, name, sizeof Inst[k].Name);
    } else {
      *info = XmInstrumentInfo{};
      CopyText(info->name, name, 22);
      info->offset = start;
      info->header_size = header_stored;
      info->header_used = header_used;
      info->samples = static_cast<uint16_t>(samples);
      (void)inst_type;
    }

    if (samples != 0) {
      const uint32_t sample_header_stored = r.U32();
      const uint32_t sample_header_used = SampleHeaderUsed(sample_header_stored);
      if (!load) {
        info->sample_header_size = sample_header_stored;
        info->sample_header_used = sample_header_used;
        if (header_used >= 241) {
          // Envelope types, auto-vibrato and fade-out, for the inspector.
          r.Seek(start + 233);
          info->details = true;
          info->volume_envelope = static_cast<uint8_t>(r.Byte());
          info->panning_envelope = static_cast<uint8_t>(r.Byte());
          r.Skip(2);
          info->vibrato_depth = static_cast<uint8_t>(r.Byte());
          r.Skip(1);
          info->fadeout = static_cast<uint16_t>(r.U16());
        }
      }
      // All sample headers first, then the data of each sample in the same order.
      const int64_t headers = start + header_used;
      const int64_t data_start = headers + static_cast<int64_t>(samples) * sample_header_used;
      int64_t data_bytes = 0;
      uint32_t first_length = 0;
      uint8_t first_type = 0;
      for (uint32_t s = 0; s < samples && !stop(); ++s) {
        r.Seek(headers + static_cast<int64_t>(s) * sample_header_used);
        XmSampleInfo sample{};
        sample.length = r.U32();
        data_bytes += sample.length;
        if (s == 0) first_length = sample.length;
        if (load && s > 0) continue;
        sample.loop_start = r.U32();
        sample.loop_length = r.U32();
        sample.volume = static_cast<uint8_t>(r.Byte());
        sample.finetune = static_cast<int8_t>(r.Byte());
        sample.type = static_cast<uint8_t>(r.Byte());
        sample.panning = static_cast<uint8_t>(r.Byte());
        sample.relnote = static_cast<int8_t>(r.Byte());
        if (s == 0) first_type = sample.type;
        if (load) {
          // The model holds the first sample; 16-bit data is kept as 8-bit points.
          const uint32_t unit = (sample.type & kType16Bit) ? 2 : 1;
          INSTRUMENT& in = Inst[k];
          in.Size = static_cast<int32_t>(sample.length / unit);
          in.LoopStart = static_cast<int32_t>(sample.loop_start / unit);
          in.LoopEnd = static_cast<int32_t>(sample.loop_start / unit + sample.loop_length / unit);
          in.Volume = static_cast<int8_t>(sample.volume);
          in.FineTune = sample.finetune;
          in.Type = static_cast<int8_t>(sample.type);
          in.RelTone = sample.relnote;
          continue;
        }
        r.Skip(1);
        unsigned char sample_name[22];
        r.Bytes(sample_name, 22);
        CopyText(sample.name, sample_name, 22);
        if (s < XmInstrumentInfo::kListed) info->sample[s] = sample;
        if (sample.length >= 0x80000000u)
          AddIssue(scan, XmProblem::kSampleSize, static_cast<int32_t>(k + 1),
                   static_cast<int32_t>(s + 1), sample.length);
      }

      r.Seek(data_start);
      if (load) {
        // Delta decoding: each stored value is the difference from the point before.
        const INSTRUMENT& in = Inst[k];
        if (first_type & kType16Bit) {
          uint16_t v = 0;
          for (int32_t i = 0; i < in.Size; ++i) {
            v = static_cast<uint16_t>(v + r.U16());
            const int64_t at = static_cast<int64_t>(in.SampStart) + i;
            if (at >= 0 && at < kMaxSampleBytes)  // Samples
              Samples[at] = static_cast<int8_t>(static_cast<uint8_t>(v >> 8));
          }
        } else {
          uint8_t v = 0;
          for (int32_t i = 0; i < in.Size; ++i) {
            v = static_cast<uint8_t>(v + r.Byte());
            const int64_t at = static_cast<int64_t>(in.SampStart) + i;
            if (at >= 0 && at < kMaxSampleBytes) Samples[at] = static_cast<int8_t>(v);  // Samples
          }
        }
      } else if (first_length < 0x80000000u) {
        scan->sample_points += (first_type & kType16Bit) ? first_length / 2 : first_length;
      }
      r.Seek(data_start + data_bytes);
    } else {
      r.Seek(start + header_used);
    }

    if (load) {
      // The song-wide values, copied for every instrument as the fixed layout's loader
      // does: a song without instruments leaves them as they were.
      ModStatus.Restart = static_cast<uint8_t>(XmHead.RestartPos & 0xFF);
      ModStatus.NrPatt = static_cast<uint32_t>(XmHead.Length);
      ModStatus.NrChannels = XmHead.Channels;
      ModStatus.DefTempo = XmHead.DefTempo;
      ModSpeed = static_cast<int32_t>((rate / 50) * static_cast<uint32_t>(XmHead.DefTempo));
      for (int32_t j = 0; j < ModStatus.NrChannels && j < kMaxChannels; ++j)  // Track
        Track[j].Volume = 64;
    }
  }
  if (!load) scan->instruments_walked = static_cast<int>(k);

  if (!load) {
    if (scan->sample_points > kMaxSampleBytes)
      AddIssue(scan, XmProblem::kSampleTotal, 0, 0, scan->sample_points);
    scan->needed = r.furthest;
    scan->truncated = r.past_end || !r.Holds(r.furthest);
    scan->walked_all = walk_all && k == instruments;
    if (scan->truncated) {
      // The root cause goes first: what was read past the end says nothing.
      const int kept =
          scan->issues < XmScan::kListedIssues ? scan->issues : XmScan::kListedIssues - 1;
      for (int i = kept; i > 0; --i) scan->issue[i] = scan->issue[i - 1];
      scan->issue[0] = XmIssue{XmProblem::kTruncated, 0, 0, r.furthest};
      ++scan->issues;
    }
  }
}

bool CheckOpen(DosFile* file, uint32_t rate, XmScan* scan) {
  std::memset(scan, 0, sizeof *scan);
  scan->opened = true;
  Reader r{file};
  if (!r.Holds(1)) {
    // Nothing to walk: the header the walk would read is all bytes past the end.
    scan->truncated = true;
    AddIssue(scan, XmProblem::kEmpty, 0, 0, 0);
    return false;
  }
  Walk(r, false, rate, scan);
  return scan->issues == 0;
}

}  // namespace

bool CheckXm(const char* filename, uint32_t rate, XmScan* scan) {
  std::memset(scan, 0, sizeof *scan);
  DosFile* file = FileOpen(filename, "rb");
  if (file == nullptr) return false;
  const bool fits = CheckOpen(file, rate, scan);
  FileClose(file);
  return fits;
}

void LoadXm(const char* filename) {
  DosFile* file = FileOpen(filename, "rb");
  if (file == nullptr) return;
  static XmScan scan;
  CheckOpen(file, Freq, &scan);
  if (XmLoads(scan)) {
    for (auto& pattern : Patt)
      for (auto& row : pattern)
        for (PATTERN& cell : row) cell.Note = kEmptyNote;
    Reader r{file};
    Walk(r, true, Freq, &scan);
  }
  FileClose(file);
}
