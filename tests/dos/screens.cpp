/*
 * Turns screenshots and text screens into pictures of packed colour values and compares them by
 * dot or by cell. A PNG through ReadShot and a screen through Draw both end in Quantise, so equal
 * colours get equal values as long as the shared precision stays the same; SetPrecision therefore
 * comes before the first picture. The emulator's font is learned next: ShowsGlyphScreen fills it
 * from a shot of GlyphScreen, and Draw and ReadText work with it from then on. Index files
 * pictures under a hash only.
 */
#include "tests/dos/screens.h"

#include <cstring>
#include <map>

#include "tests/host/raster/png_file.h"

namespace screens {

namespace {

constexpr int kW = host::raster::kWidth, kH = host::raster::kHeight;
constexpr int kCw = host::raster::kCellWidth, kCh = host::raster::kCellHeight;

// Read by Pack for each dot. Pictures already made are not converted when it changes, so they no
// longer compare with new ones.
Precision precision = kColourTable;

// Keeps the top bits of each 8-bit colour, red highest. At 5-6-5, (255, 130, 0) gives 31, 32 and
// 0, packed as 0xFC00.
uint32_t Pack(const uint8_t* p) {
  const Precision& b = precision;
  return uint32_t(p[0] >> (8 - b.red)) << (b.green + b.blue) |
         uint32_t(p[1] >> (8 - b.green)) << b.blue | uint32_t(p[2] >> (8 - b.blue));
}

uint32_t At(const Dots& d, int cx, int cy, int x, int y) {
  return d[static_cast<size_t>(cy * kCh + y) * kW + cx * kCw + x];
}

// The cell's glyph as a 9x16 mask of the dots that differ from its background, taken as
// the colour of most of its dots (a cell of one colour has an empty mask).
std::vector<bool> Ink(const Dots& d, int cx, int cy) {
  // The map runs in order of colour and only a larger count replaces the choice, so on a tie the
  // lower packed value is the background.
  std::map<uint32_t, int> count;
  for (int y = 0; y < kCh; ++y)
    for (int x = 0; x < kCw; ++x) ++count[At(d, cx, cy, x, y)];
  uint32_t background = 0;
  int most = -1;
  for (const auto& [colour, n] : count)
    if (n > most) most = n, background = colour;
  std::vector<bool> ink(kCw * kCh);
  for (int y = 0; y < kCh; ++y)
    for (int x = 0; x < kCw; ++x) ink[y * kCw + x] = At(d, cx, cy, x, y) != background;
  return ink;
}

std::vector<bool> GlyphMask(const host::raster::Font& font, int code) {
  std::vector<bool> mask(kCw * kCh);
  for (int y = 0; y < kCh; ++y) {
    for (int x = 0; x < 8; ++x) mask[y * kCw + x] = font.rows[code][y] >> (7 - x) & 1;
    // The ninth column repeats the eighth dot for codes 0xC0 to 0xDF, as the VGA does to join line
    // graphics, and is blank for the others. Without it those glyphs would not match the ink read
    // from a shot.
    mask[y * kCw + 8] = code >= 0xC0 && code <= 0xDF && (font.rows[code][y] & 1);
  }
  return mask;
}

}  // namespace

void SetPrecision(Precision p) {
  precision = p;
}

uint32_t QuantiseDot(const uint8_t* rgb) {
  return Pack(rgb);
}

Dots Quantise(const uint8_t* rgb) {
  Dots d(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < d.size(); ++i) d[i] = Pack(rgb + i * 3);
  return d;
}

Dots ReadShot(const std::string& path, std::string* error) {
  const testpng::Image image = testpng::Read(path);
  if (!image.ok) {
    *error = image.error;
    return {};
  }
  // Quantise reads a fixed number of bytes, so the size has to be checked before the pixels are
  // handed over.
  if (image.width != kW || image.height != kH || image.rgb.empty()) {
    *error = path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             ", not a 720x400 RGB picture";
    return {};
  }
  return Quantise(image.rgb.data());
}

Dots Draw(const Screen& s, const host::raster::Font& font, bool blink_on) {
  host::raster::Picture p{};
  p.text = s.text;
  p.dac = s.dac;
  p.frame = 0;
  p.blink_on = blink_on;
  p.cursor_x = -1;
  p.cursor_y = -1;
  p.cursor_visible = false;
  std::vector<uint8_t> rgb(host::raster::kBytes);
  host::raster::Draw(p, font, rgb.data());
  return Quantise(rgb.data());
}

bool Blinks(const Screen& s) {
  // Attributes are the odd bytes of text memory; the even ones are codes, where bit 7 does not
  // mean blinking.
  for (int i = 1; i < 4000; i += 2)
    if (s.text[i] & 0x80) return true;
  return false;
}

Screen GlyphScreen() {
  Screen s{};
  for (int i = 0; i < 2000; ++i) {
    s.text[i * 2] = i < 256 ? static_cast<uint8_t>(i) : ' ';
    s.text[i * 2 + 1] = 0x0F;
  }
  std::memset(s.dac + 45, 63, 3);  // entry 15 white, the rest black
  return s;
}

host::raster::Font ReadFont(const Dots& shot) {
  host::raster::Font font{};
  for (int code = 0; code < 256; ++code) {
    // Codes run along the rows, so with 80 columns code 0xDB (219) is at column 59 of row 2.
    const int cx = code % host::raster::kColumns, cy = code / host::raster::kColumns;
    for (int y = 0; y < kCh; ++y) {
      uint8_t row = 0;
      // Black packs to 0 at either precision, so any other value is ink. Bit 7 is the leftmost
      // dot; the ninth column is not stored.
      for (int x = 0; x < 8; ++x) row |= (At(shot, cx, cy, x, y) != 0) << (7 - x);
      font.rows[code][y] = row;
    }
  }
  return font;
}

bool ShowsGlyphScreen(const Dots& shot, host::raster::Font* font) {
  if (shot.empty()) return false;
  *font = ReadFont(shot);
  // Three cheap checks reject most other screens before the redraw. The redraw covers what
  // ReadFont does not look at: the ninth column and the cells after the 256th. The font has been
  // overwritten even when the answer is false.
  return font->rows[0xDB][0] == 0xFF && font->rows[0xDB][15] == 0xFF && font->rows[0x20][8] == 0 &&
         Draw(GlyphScreen(), *font, true) == shot;
}

int DifferentGlyphs(const host::raster::Font& a, const host::raster::Font& b) {
  int n = 0;
  for (int code = 0; code < 256; ++code)
    n += std::memcmp(a.rows[code], b.rows[code], sizeof a.rows[code]) != 0;
  return n;
}

static bool CellDiffers(const Dots& a, const Dots& b, int cx, int cy) {
  for (int y = 0; y < kCh; ++y)
    for (int x = 0; x < kCw; ++x)
      if (At(a, cx, cy, x, y) != At(b, cx, cy, x, y)) return true;
  return false;
}

int CountDifferingCells(const Dots& a, const Dots& b) {
  int n = 0;
  for (int cy = 0; cy < host::raster::kRows; ++cy)
    for (int cx = 0; cx < host::raster::kColumns; ++cx) n += CellDiffers(a, b, cx, cy);
  return n;
}

bool FirstDifferingCell(const Dots& a, const Dots& b, int* x, int* y) {
  for (int cy = 0; cy < host::raster::kRows; ++cy) {
    for (int cx = 0; cx < host::raster::kColumns; ++cx) {
      if (CellDiffers(a, b, cx, cy)) {
        *x = cx;
        *y = cy;
        return true;
      }
    }
  }
  return false;
}

std::string DifferingCells(const Dots& a, const Dots& b, int limit) {
  std::string out;
  int n = 0;
  for (int cy = 0; cy < host::raster::kRows; ++cy) {
    for (int cx = 0; cx < host::raster::kColumns; ++cx) {
      if (!CellDiffers(a, b, cx, cy)) continue;
      // Counting goes on past the limit so that the total can be given: 15 cells at a limit of 12
      // make twelve words and " ... (15 cells)".
      if (n++ >= limit) continue;
      if (!out.empty()) out += ' ';
      out += std::to_string(cx);
      out += ',';
      out += std::to_string(cy);
    }
  }
  if (n > limit) out += " ... (" + std::to_string(n) + " cells)";
  return out;
}

std::string ReadText(const Dots& shot, const host::raster::Font& font) {
  // Printable codes first, so that a blank cell reads as a space rather than code 0.
  std::vector<int> order;
  for (int c = 32; c < 127; ++c) order.push_back(c);
  for (int c = 0; c < 256; ++c)
    if (c < 32 || c >= 127) order.push_back(c);
  std::vector<std::vector<bool>> masks(256);
  // Built once for all codes, since each of the screen's cells is compared with them.
  for (int c = 0; c < 256; ++c) masks[c] = GlyphMask(font, c);
  std::string text;
  for (int cy = 0; cy < host::raster::kRows; ++cy) {
    std::string line;
    for (int cx = 0; cx < host::raster::kColumns; ++cx) {
      const std::vector<bool> ink = Ink(shot, cx, cy);
      char got = '?';
      for (int c : order) {
        if (masks[c] == ink) {
          got = static_cast<char>(c);
          break;
        }
      }
      line += got;
    }
    // On a blank line the search returns npos, and adding 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// Multiplying after each dot makes its position count, not just its colour; overflow wraps, as
// unsigned arithmetic does.
static uint64_t Hash(const Dots& dots) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t v : dots) h = (h ^ v) * 1099511628211ull;
  return h;
}

// Equal pictures may be added under several ids, and all are kept.
void Index::Add(const Dots& dots, int id) {
  ids_.emplace(Hash(dots), id);
}

// The result is empty when no hash matches, and its order is not promised, so a caller wanting the
// lowest id has to look for it.
std::vector<int> Index::Find(const Dots& dots) const {
  std::vector<int> found;
  auto [from, to] = ids_.equal_range(Hash(dots));
  for (auto i = from; i != to; ++i) found.push_back(i->second);
  return found;
}

}  // namespace screens
