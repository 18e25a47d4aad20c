/*
 * Turns a song held in memory into the bytes of an XM module and can store them on disk. Write
 * lays down the module header, then the patterns, then the instruments, each appended to one
 * shared byte vector, so call order is file order. Each header notes its start, writes its fields,
 * then is cut or padded to its declared size before what follows it is appended. WriteFile builds
 * the whole image first and only then opens the output.
 */
#include "tools/xmwrite/xmwrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/whole_file.h"

namespace xmw {
namespace {

// The fields WriteInstrument writes for a sampled instrument end at 241 bytes, and Fit pads the
// remaining 22.
constexpr uint32_t kSampledInstrumentHeader = 263;
constexpr uint32_t kEmptyInstrumentHeader = 29;

// Appends to a vector it doesn't own, which must outlive it. Multi-byte values go low byte first,
// so U16(0x0104) gives 04 01.
class Out {
 public:
  explicit Out(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  // Text cut or padded with zeros to exactly `width` bytes.
  void Text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  size_t Size() const { return bytes_.size(); }
  // Makes the block that began at `start` exactly `length` bytes long: padded with zeros
  // when the fields written fall short, cut when they run past it.
  void Fit(size_t start, size_t length) { bytes_.resize(start + length, 0); }

 private:
  std::vector<uint8_t>& bytes_;
};

void WritePatternData(Out& out, const Pattern& pattern, uint16_t channels) {
  // A negative row count yields no cells, and cells beyond rows x channels are ignored.
  const size_t count = static_cast<size_t>(pattern.rows > 0 ? pattern.rows : 0) * channels;
  for (size_t i = 0; i < count; ++i) {
    const Cell cell = i < pattern.cells.size() ? pattern.cells[i] : Cell{};
    if (pattern.unpacked) {
      out.U8(cell.note);
      out.U8(cell.inst);
      out.U8(cell.vol);
      out.U8(cell.fx);
      out.U8(cell.param);
      continue;
    }
    // One bit per nonzero field, in the order the fields follow. Note 49 with volume 0x40 gives
    // mask 0x05, stored as 85 31 40; an empty cell is the single byte 80. The top bit tells the
    // loader this is a mask and not a plain note.
    const uint8_t mask = (cell.note ? 0x01 : 0) | (cell.inst ? 0x02 : 0) | (cell.vol ? 0x04 : 0) |
                         (cell.fx ? 0x08 : 0) | (cell.param ? 0x10 : 0);
    out.U8(0x80 | mask);
    if (cell.note) out.U8(cell.note);
    if (cell.inst) out.U8(cell.inst);
    if (cell.vol) out.U8(cell.vol);
    if (cell.fx) out.U8(cell.fx);
    if (cell.param) out.U8(cell.param);
  }
}

void WritePattern(Out& out, const Pattern& pattern, uint16_t channels) {
  std::vector<uint8_t> data;
  Out data_out(data);
  if (pattern.raw) {
    data = *pattern.raw;
  } else {
    WritePatternData(data_out, pattern, channels);
  }
  const size_t start = out.Size();
  out.U32(pattern.header_length);
  out.U8(0);  // packing type
  out.U16(pattern.rows_field.value_or(static_cast<uint16_t>(pattern.rows)));
  out.U16(pattern.packed_size.value_or(static_cast<uint16_t>(data.size())));
  // Must run before the data is appended, or it would cut that too. The fields take 9 bytes; a
  // header length of 7 drops the packed size.
  out.Fit(start, pattern.header_length);
  for (uint8_t b : data) out.U8(b);
}

// Lengths and loop points are stored in bytes: 100 points become 200 in a 16-bit sample.
uint32_t StoredSize(const Sample& s, uint32_t points) {
  return s.sixteen_bit ? points * 2 : points;
}

void WriteSampleHeader(Out& out, const Sample& s, uint32_t header_size) {
  const size_t start = out.Size();
  out.U32(StoredSize(s, static_cast<uint32_t>(s.data.size())));
  out.U32(StoredSize(s, s.loop_start));
  out.U32(StoredSize(s, s.loop_length));
  out.U8(s.volume);
  out.U8(static_cast<uint8_t>(s.finetune));
  out.U8(static_cast<uint8_t>((s.loop & 3) | (s.sixteen_bit ? 0x10 : 0)));
  out.U8(s.panning);
  out.U8(static_cast<uint8_t>(s.relnote));
  out.U8(0);  // reserved
  out.Text(s.name, 22);
  out.Fit(start, header_size);
}

// Each point is stored as its difference from the one before, the first from 0.
void WriteSampleData(Out& out, const Sample& s) {
  int16_t previous = 0;
  for (int16_t point : s.data) {
    if (s.sixteen_bit) {
      out.U16(static_cast<uint16_t>(point - previous));
    } else {
      // The difference wraps to a byte, and the decoder's sum wraps back: from 127 to -128 is
      // -255, stored as 1, and 127 + 1 reads as -128.
      out.U8(static_cast<uint8_t>(point - previous));
    }
    previous = point;
  }
}

void WriteInstrument(Out& out, const Instrument& inst) {
  const bool sampled = !inst.samples.empty();
  uint32_t header_size = inst.header_size;
  if (!sampled && header_size == kSampledInstrumentHeader) header_size = kEmptyInstrumentHeader;

  const size_t start = out.Size();
  out.U32(header_size);
  out.Text(inst.name, 22);
  out.U8(0);  // instrument type
  out.U16(static_cast<uint16_t>(inst.samples.size()));
  if (sampled) {
    out.U32(inst.sample_header_size);
    out.Zeros(96);       // every note plays sample 0
    out.Zeros(48 + 48);  // volume and panning envelope points
    out.Zeros(2);        // envelope point counts
    out.Zeros(6);        // sustain, loop start and loop end of both envelopes
    out.Zeros(2);        // envelope types: off
    out.Zeros(4);        // vibrato type, sweep, depth, rate
    out.U16(0);          // fade-out
  }
  out.Fit(start, header_size);
  // The loader finds the data by stepping over all the sample headers, so none may follow any
  // data.
  for (const Sample& s : inst.samples) WriteSampleHeader(out, s, inst.sample_header_size);
  for (const Sample& s : inst.samples) WriteSampleData(out, s);
}

}  // namespace

std::vector<uint8_t> Write(const Song& song) {
  std::vector<uint8_t> bytes;
  Out out(bytes);
  out.Text("Extended Module: ", 17);
  out.Text(song.name, 20);
  out.U8(0x1A);
  out.Text("xmwrite", 20);
  out.U16(0x0104);

  // The text and version before this take 60 bytes, the offset the header size counts from.
  const size_t header_start = out.Size();
  out.U32(song.header_size);
  // An override changes only the stored number; the loops below still write what the vectors hold.
  out.U16(song.length.value_or(static_cast<uint16_t>(song.orders.size())));
  out.U16(song.restart);
  out.U16(song.channels);
  out.U16(song.pattern_count.value_or(static_cast<uint16_t>(song.patterns.size())));
  out.U16(song.instrument_count.value_or(static_cast<uint16_t>(song.instruments.size())));
  out.U16(song.flags);
  out.U16(song.tempo);
  out.U16(song.bpm);
  for (size_t i = 0; i < 256; ++i) out.U8(i < song.orders.size() ? song.orders[i] : 0);
  out.Fit(header_start, song.header_size);

  for (const Pattern& p : song.patterns) WritePattern(out, p, song.channels);
  for (const Instrument& inst : song.instruments) WriteInstrument(out, inst);

  if (song.truncate_at && *song.truncate_at < bytes.size()) bytes.resize(*song.truncate_at);
  return bytes;
}

bool WriteFile(const Song& song, const std::string& path, std::string* error) {
  const std::vector<uint8_t> bytes = Write(song);
  std::string why;
  host::WholeFile out;
  if (!out.Begin(path, &why)) {
    if (error) *error = why;
    return false;
  }
  std::FILE* f = std::fopen(out.WritePath().c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved before fclose, which may change errno.
  int failure = errno;
  // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write, but
  // it doesn't replace an earlier cause.
  if (f != nullptr && std::fclose(f) != 0 && ok) ok = false, failure = errno;
  if (!ok) {
    why = path + ": cannot be written (" + std::strerror(failure ? failure : EIO) + ")" +
          out.Abandon();
  } else {
    ok = out.Commit(&why);
  }
  if (!ok && error) *error = why;
  return ok;
}

}  // namespace xmw
