// PSF console fonts (PSF1 and PSF2) of 8x16 glyphs, placed in code page 437 order.
//
// PSF1: bytes 0x36 0x04, a mode byte (bit 0: 512 glyphs instead of 256; bit 1 or 2: a
// Unicode table follows), the glyph height in bytes; then the glyphs, then for each glyph
// its code points as little-endian 16-bit values ending with 0xFFFF (0xFFFE starts
// the glyph's sequences of combining characters, which are skipped).
// PSF2: bytes 0x72 0xB5 0x4A 0x86, then little-endian u32 version, header size, flags
// (bit 0: a Unicode table follows), glyph count, bytes per glyph, height, width; the
// glyphs at the header size, then for each glyph its code points in UTF-8 ending with
// 0xFF (0xFE starts the sequences).
#include "psf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "data/cp437.h"
#include "raster.h"

namespace raster {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr size_t kMaxFileBytes = 4u << 20;  // far above any 8x16 font, even of 65536 glyphs

uint32_t U32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Decodes one UTF-8 sequence at `s` (of `n` bytes); returns its length, 0 when malformed.
size_t DecodeUtf8(const uint8_t* s, size_t n, uint32_t* cp) {
  if (n == 0) return 0;
  const uint8_t b = s[0];
  size_t len;
  uint32_t v;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, v = b & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (s[i] & 0x3F);
  }
  *cp = v;
  return len;
}

// The code point code page 437 shows for `code` (the screen glyphs for 0x01-0x1F, 0x7F).
uint32_t Cp437CodePoint(uint8_t code) {
  const char* glyph = pc::Cp437Glyph(code);
  uint32_t cp = 0;
  DecodeUtf8(reinterpret_cast<const uint8_t*>(glyph), std::strlen(glyph), &cp);
  return cp;
}

// The glyphs of a font and, when it has one, its Unicode table as code point -> glyph
// (the first glyph that lists a code point wins).
struct Parsed {
  const uint8_t* glyphs = nullptr;
  uint32_t count = 0;
  bool has_table = false;
  std::map<uint32_t, uint32_t> table;
};

bool ParsePsf1(const uint8_t* data, size_t size, Parsed* out, std::string* error) {
  if (size < 4) {
    *error = "truncated PSF1 header";
    return false;
  }
  const uint8_t mode = data[2], height = data[3];
  if (height != 16) {
    *error = "a PSF1 font of 8x" + std::to_string(height) + " glyphs, not 8x16";
    return false;
  }
  out->count = (mode & 1) != 0 ? 512 : 256;
  const size_t glyph_bytes = size_t{out->count} * 16;
  if (size - 4 < glyph_bytes) {
    *error = "truncated PSF1 font: " + std::to_string(out->count) + " glyphs need " +
             std::to_string(4 + glyph_bytes) + " bytes, the file has " + std::to_string(size);
    return false;
  }
  out->glyphs = data + 4;
  out->has_table = (mode & 6) != 0;
  if (!out->has_table) return true;
  size_t at = 4 + glyph_bytes;
  for (uint32_t glyph = 0; glyph < out->count; ++glyph) {
    bool in_sequences = false;
    for (;;) {
      if (size - at < 2) {
        *error = "the PSF1 Unicode table ends at glyph " + std::to_string(glyph) + " of " +
                 std::to_string(out->count);
        return false;
      }
      const uint32_t u = data[at] | uint32_t{data[at + 1]} << 8;
      at += 2;
      if (u == 0xFFFF) break;
      if (u == 0xFFFE) in_sequences = true;
      if (!in_sequences) out->table.emplace(u, glyph);
    }
  }
  return true;
}

bool ParsePsf2(const uint8_t* data, size_t size, Parsed* out, std::string* error) {
  if (size < 32) {
    *error = "truncated PSF2 header";
    return false;
  }
  const uint32_t header = U32(data + 8), flags = U32(data + 12), count = U32(data + 16),
                 glyph_bytes = U32(data + 20), height = U32(data + 24), width = U32(data + 28);
  if (width != 8 || height != 16) {
    *error = "a PSF2 font of " + std::to_string(width) + "x" + std::to_string(height) +
             " glyphs, not 8x16";
    return false;
  }
  if (glyph_bytes != 16) {
    *error =
        "a PSF2 font of 8x16 glyphs with " + std::to_string(glyph_bytes) + " bytes a glyph, not 16";
    return false;
  }
  if (header < 32) {
    *error =
        "a PSF2 header size of " + std::to_string(header) + ", below the 32 bytes of its fields";
    return false;
  }
  if (count == 0) {
    *error = "a PSF2 font of no glyphs";
    return false;
  }
  if (header > size || (size - header) / glyph_bytes < count) {
    *error = "truncated PSF2 font: header of " + std::to_string(header) + " bytes and " +
             std::to_string(count) + " glyphs, the file has " + std::to_string(size);
    return false;
  }
  out->count = count;
  out->glyphs = data + header;
  out->has_table = (flags & 1) != 0;
  if (!out->has_table) return true;
  size_t at = header + size_t{count} * glyph_bytes;
  for (uint32_t glyph = 0; glyph < count; ++glyph) {
    bool in_sequences = false;
    for (;;) {
      if (at >= size) {
        *error = "the PSF2 Unicode table ends at glyph " + std::to_string(glyph) + " of " +
                 std::to_string(count);
        return false;
      }
      if (data[at] == 0xFF) {
        ++at;
        break;
      }
      if (data[at] == 0xFE) {
        in_sequences = true;
        ++at;
        continue;
      }
      uint32_t cp = 0;
      const size_t len = DecodeUtf8(data + at, size - at, &cp);
      if (len == 0) {
        *error = "bad UTF-8 in the PSF2 Unicode table at glyph " + std::to_string(glyph);
        return false;
      }
      at += len;
      if (!in_sequences) out->table.emplace(cp, glyph);
    }
  }
  return true;
}

}  // namespace

bool ParsePsfFont(const uint8_t* data, size_t size, Font* out, std::string* error, int* missing) {
  Parsed parsed;
  if (size >= 2 && data[0] == 0x36 && data[1] == 0x04) {
    if (!ParsePsf1(data, size, &parsed, error)) return false;
  } else if (size >= 4 && U32(data) == 0x864AB572) {
    if (!ParsePsf2(data, size, &parsed, error)) return false;
  } else {
    *error = "not a PSF font (neither the PSF1 nor the PSF2 magic)";
    return false;
  }
  Font font;
  int lacking = 0;
  for (int code = 0; code < 256; ++code) {
    int64_t glyph = -1;
    if (!parsed.has_table) {
      if (static_cast<uint32_t>(code) < parsed.count) glyph = code;
    } else {
      auto found = parsed.table.find(Cp437CodePoint(static_cast<uint8_t>(code)));
      if (found == parsed.table.end()) {
        ++lacking;
        found = parsed.table.find(kReplacement);
      }
      if (found != parsed.table.end()) glyph = found->second;
    }
    if (glyph < 0) {
      std::memset(font.rows[code], 0, 16);
    } else {
      std::memcpy(font.rows[code], parsed.glyphs + glyph * 16, 16);
    }
  }
  *out = font;
  if (missing != nullptr) *missing = lacking;
  return true;
}

bool ReadFontFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  // Only a regular file is read: a FIFO or a device is refused before it can block the
  // open or a read (opened without waiting, then checked).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "not a regular file";
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // zlib reads a plain file as it is and a gzip file uncompressed.
  gzFile f = gzdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buffer[16384];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) {
    data.insert(data.end(), buffer, buffer + n);
    if (data.size() > kMaxFileBytes) break;
  }
  // A gzip stream that ends early reads as far as it goes and leaves Z_BUF_ERROR. zlib's
  // own message starts with the name it was given, which the caller says already.
  int code = Z_OK;
  const char* message = gzerror(f, &code);
  std::string why = code == Z_ERRNO       ? std::strerror(errno)
                    : code == Z_BUF_ERROR ? "the compressed data ends early"
                    : message != nullptr  ? message
                                          : "";
  const size_t colon = why.find(": ");
  if (code != Z_ERRNO && code != Z_BUF_ERROR && colon != std::string::npos &&
      why.compare(0, 1, "<") == 0) {
    why.erase(0, colon + 2);
  }
  gzclose(f);
  if (n < 0 || code != Z_OK) {
    *error = "cannot be read (" + why + ")";
    return false;
  }
  if (data.size() > kMaxFileBytes) {
    *error = "too large for an 8x16 PSF font";
    return false;
  }
  *bytes = std::move(data);
  return true;
}

bool LoadPsfFont(const std::string& path, Font* out, std::string* error, int* missing) {
  std::vector<uint8_t> data;
  if (!ReadFontFile(path, &data, error)) return false;
  return ParsePsfFont(data.data(), data.size(), out, error, missing);
}

}  // namespace raster
