// The VGA's text mode 3 as dots: 80x25 cells of 9x16 dots, 720x400 in all, with the DAC's
// colours, the attribute blink and the cursor. One pure function shared by every host that
// shows pictures (window, screenshots, video, web page); it knows nothing of where the
// picture comes from or where the dots go.
//
// How a cell is drawn:
// - The glyph is 8 dots wide; the 9th column repeats the 8th for the line-graphics codes
//   0xC0-0xDF (so horizontal lines join) and is background for every other code.
// - Attribute bits 0-3 are the foreground, bits 4-6 the background (the low 8 colours),
//   bit 7 blinks: while the blink phase is off, a blinking cell's foreground is drawn in
//   its background colour. With the blink turned off, bits 4-7 are the background (all
//   16 colours) and nothing blinks.
// - Colour n is the picture's colour n (0-15), as the VGA shows it, each 6-bit level
//   turned into 8 bits by DacLevel.
// - The cursor covers the whole 9-dot width of its cell on the scan lines start to end
//   (inclusive; none when start > end, lines past 15 fall outside the cell), in the cell's
//   foreground colour (attribute bits 0-3, whatever the attribute blink does). It blinks
//   with a period of 16 frames: shown while frame % 16 < 8, hidden for the next 8, so it
//   comes on at every change of the attribute blink (whose phases last 16 frames).
#pragma once

#include <cstdint>
#include <string>

namespace raster {

inline constexpr int kWidth = 720, kHeight = 400, kCellWidth = 9, kCellHeight = 16;
inline constexpr int kColumns = 80, kRows = 25;
inline constexpr int kBytes = kWidth * kHeight * 3;  // one picture, RGB rows, top first

// 256 glyphs of 8x16 dots in code order (code page 437); bit 7 of a row is its leftmost dot.
struct Font {
  uint8_t rows[256][16];
};

// The built-in font: the console font the build took from its PSF file, in CP437 order.
const Font& DefaultFont();

// Reads a PSF1 or PSF2 font of 8x16 glyphs (a gzip-compressed file too, such as the
// .psf.gz files of a console font package). A font with a Unicode table is placed in code
// page 437 order through it; a code the table lacks takes the font's U+FFFD glyph, or a
// blank. A font without one is taken as it is, in code order. Only a regular file is
// read. On failure returns false, leaves `out` alone and says why in `error` (one line; the
// caller names the file). `missing`, when given, receives the count of codes the Unicode
// table lacked.
bool LoadPsfFont(const std::string& path, Font* out, std::string* error, int* missing = nullptr);
// The same from the bytes of an uncompressed PSF file.
bool ParsePsfFont(const uint8_t* data, size_t size, Font* out, std::string* error,
                  int* missing = nullptr);

// A 6-bit DAC level as an 8-bit one: v * 255 / 63 rounded to the nearest (0 -> 0,
// 11 -> 45, 42 -> 170, 63 -> 255). Only the low 6 bits of v count, as in the DAC.
inline constexpr uint8_t DacLevel(uint8_t v) {
  return static_cast<uint8_t>(((v & 63) * 255 + 31) / 63);
}

// What the screen shows at one retrace.
struct Picture {
  const uint8_t* text;     // 4000 bytes: 80x25 cells (character, attribute)
  const uint8_t* dac;      // 48 bytes: the 16 colours as shown, r g b, 6-bit
  uint64_t frame;          // retraces since start (the cursor blinks from it: 16-frame period)
  bool blink_on;           // attribute-blink phase from the machine (true: blinking text shows)
  int cursor_x, cursor_y;  // the CRTC's cursor (column, row); outside the screen: not drawn
  int cursor_start, cursor_end;  // the CRTC's cursor scan lines (0-31; past 15: outside)
  bool cursor_visible;           // false when the CRTC hides it
  bool blink_enabled = true;     // attribute bit 7 blinks; false: background intensity
};

// Draws the picture into `rgb`: kBytes bytes, 720 dots a row, 400 rows, 3 bytes a dot.
void Draw(const Picture& p, const Font& font, uint8_t* rgb);

// The same picture as colour numbers: each of the kDots bytes of `indices` (720 a row, 400
// rows) is the attribute colour 0-15 its dot shows, and `palette` (kPaletteBytes) the 16
// colours as Draw shows them (8-bit r g b, DacLevel of each DAC entry). So Draw's dot is
// always palette[indices[dot]]: the form a palette codec takes, a quarter of the bytes.
inline constexpr int kDots = kWidth * kHeight;
inline constexpr int kPaletteBytes = 16 * 3;
void DrawIndices(const Picture& p, const Font& font, uint8_t* indices, uint8_t* palette);

// Whether two pictures draw the same dots, told from what they show without drawing them:
// the same text and DAC entries, the same cursor where one is drawn (its blink phase
// counts only then), and the same attribute blink phase where a cell blinks. False can
// still mean the same dots (e.g. a cursor drawn over a cell of its own colour); true never
// means other dots.
bool SameDots(const Picture& a, const Picture& b);

// A picture drawn at another size, e.g. 4:3 with square dots (1600x1200). Each dot of
// `out` (width x height, RGB rows) is the mean of the picture's dots under it, weighted
// by the area of each that it covers: sharp edges, no ringing, and at whole multiples of
// 720 or 400 every picture dot becomes a block of equal dots. Horizontal first, then
// vertical, each rounded to 8 bits, so a height of 400 x k is exactly the rows of the
// 400-row result repeated k times.
void Scale(const uint8_t* rgb, int width, int height, uint8_t* out);
// Rows first_row .. first_row + rows - 1 of the picture drawn `width` dots across, as the
// first step of Scale draws them: `rows` rows of `width` RGB dots into `out`.
void ScaleAcross(const uint8_t* rgb, int width, int first_row, int rows, uint8_t* out);
// Rows first_row .. first_row + rows - 1 of Scale's `height`-row result, from the 400 rows
// that ScaleAcross drew `width` dots across (`across`): the second step of Scale, a strip
// at a time, so a tall picture needs no buffer of its whole size.
void ScaleDown(const uint8_t* across, int width, int height, int first_row, int rows, uint8_t* out);

// Colour numbers (DrawIndices) at another size, `width` x `height`: each output dot is the
// picture dot under its centre. A palette picture cannot mix two dots, so this is the
// sharp form of Scale: at whole multiples of 720 or 400 every dot becomes a block of equal
// dots, otherwise dot columns and rows are repeated a whole number of times each, one
// more or one less in an even spread. Rows first_row .. first_row + rows - 1 only, into
// `out` (`stride` bytes a row).
void ScaleIndices(const uint8_t* indices, int width, int height, int first_row, int rows,
                  uint8_t* out, int stride);

}  // namespace raster
