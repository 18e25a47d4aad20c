// DOSBox's screenshots against the project's raster.
//
// DOSBox 0.74 draws the VGA's 9-dot text mode through a 16-bit colour table (5 bits of
// red, 6 of green, 5 of blue), so its screenshots keep that much of each colour: both
// pictures are compared at that precision, dot for dot. DOSBox-X keeps the DAC's 6 bits
// of each, and its pictures are compared at those (SetPrecision). Its font is its own; it is read
// off a screenshot of all 256 codes (drawn by the test's SHOW.COM), so that the raster can
// draw a screen with DOSBox's glyphs: then every dot must agree, the glyphs both fonts
// draw alike included, and the glyphs that differ are counted.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/raster/raster.h"

namespace screens {

// A picture at the emulator's precision: one packed value a dot, 720x400.
using Dots = std::vector<uint32_t>;

// The bits of red, green and blue that an emulator's pictures keep: DOSBox 0.74's 5-6-5
// (the default), or the DAC's own 6 of each (DOSBox-X).
struct Precision {
  int red, green, blue;
};
inline constexpr Precision kColourTable{5, 6, 5}, kDac{6, 6, 6};
// The precision of every picture made from here on (a test compares one emulator's).
void SetPrecision(Precision p);

// An RGB picture (720x400, 3 bytes a dot) at that precision.
Dots Quantise(const uint8_t* rgb);
// One dot's RGB at that precision.
uint32_t QuantiseDot(const uint8_t* rgb);
// A PNG screenshot of 720x400 at that precision; empty (and `error`) when it is not one.
Dots ReadShot(const std::string& path, std::string* error);

// A text screen: 4000 bytes of text memory and 48 of DAC (entries 0-15).
struct Screen {
  uint8_t text[4000];
  uint8_t dac[48];
};

// The raster's dots of `s` drawn with `font`, the cursor off, blink phase `blink_on`.
Dots Draw(const Screen& s, const host::raster::Font& font, bool blink_on);
// Whether any cell of `s` blinks (attribute bit 7), so that both phases can show.
bool Blinks(const Screen& s);

// The screen of all 256 codes that SHOW.COM draws first: code n in cell n, white on black.
Screen GlyphScreen();
// DOSBox's font read off a screenshot of GlyphScreen.
host::raster::Font ReadFont(const Dots& shot);
// Whether `shot` shows GlyphScreen (the full block all ink, the blank none, and the rest
// of the screen as the font read off it draws it); then `font` is DOSBox's font.
bool ShowsGlyphScreen(const Dots& shot, host::raster::Font* font);
// How many codes `a` and `b` draw differently.
int DifferentGlyphs(const host::raster::Font& a, const host::raster::Font& b);

// The cells in which two pictures differ, as "column,row" words (at most `limit`).
std::string DifferingCells(const Dots& a, const Dots& b, int limit = 12);
int CountDifferingCells(const Dots& a, const Dots& b);
// The first cell (in reading order) in which they differ; false when none.
bool FirstDifferingCell(const Dots& a, const Dots& b, int* x, int* y);

// The text of a screenshot read through `font`: 25 lines, trailing blanks dropped, a dot
// that is not the cell's background taken as ink, '?' for a cell that is no glyph.
std::string ReadText(const Dots& shot, const host::raster::Font& font);

// The pictures of many screens (e.g. every frame of a native run), found by their dots:
// Find gives the ids of the screens added with the same 64-bit hash, which the caller
// confirms by drawing them again (a picture is 576 KB: a run's thousand are not kept).
class Index {
 public:
  void Add(const Dots& dots, int id);
  std::vector<int> Find(const Dots& dots) const;
  size_t Size() const { return ids_.size(); }

 private:
  std::unordered_multimap<uint64_t, int> ids_;
};

}  // namespace screens
