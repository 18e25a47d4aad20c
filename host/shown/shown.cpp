#include "shown.h"

#include <cstring>
#include <vector>

#include "data/cp437.h"

namespace host::shown {
namespace {

constexpr int kCols = 80, kRows = 25;

uint8_t Char(const uint8_t* text, int row, int col) {
  return text[row * 160 + col * 2];
}
uint8_t Attr(const uint8_t* text, int row, int col) {
  return text[row * 160 + col * 2 + 1];
}

bool Blank(uint8_t code) {
  return code == 0x00 || code == 0x20 || code == 0xFF;
}

// Codes that draw the pictures rather than say anything: shades, box drawing and blocks,
// and the two dots the title's stars are made of.
bool Graphic(uint8_t code) {
  return (code >= 0xB0 && code <= 0xDF) || code == 0xF9 || code == 0xFA;
}

bool LetterOrDigit(uint8_t code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
         (code >= 'a' && code <= 'z') || (code >= 0x80 && code <= 0xA5) ||
         (code >= 0xE0 && code <= 0xEB);
}

bool RowBlank(const uint8_t* text, int row) {
  for (int x = 0; x < kCols; ++x)
    if (!Blank(Char(text, row, x))) return false;
  return true;
}

bool AllAttributes(const uint8_t* text, uint8_t attribute) {
  for (int i = 1; i < 4000; i += 2)
    if (text[i] != attribute) return false;
  return true;
}

// Cells `from` to `to` of a row, read: see SpokenText. Empty when they say nothing.
std::string SpokenCells(const uint8_t* text, int row, int from, int to) {
  // Words: runs of cells that are neither blank nor graphics, each with the blanks before it.
  struct Word {
    std::vector<uint8_t> codes;
    int gap = 0;
  };
  std::vector<Word> words;
  int gap = 0;
  bool says = false;
  for (int x = from; x <= to; ++x) {
    const uint8_t code = Char(text, row, x);
    if (Blank(code) || Graphic(code)) {
      ++gap;
      continue;
    }
    says = says || LetterOrDigit(code);
    if (words.empty() || gap > 0) words.push_back({{}, gap});
    words.back().codes.push_back(code);
    gap = 0;
  }
  if (!says) return "";
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // A letter spaced out from the ones around it ("M U S I C") joins them: three or more
    // words of one cell, one blank apart, are one word.
    const auto single = [&](size_t k) { return k < words.size() && words[k].codes.size() == 1; };
    const bool joined = single(i) && i > 0 && words[i].gap == 1 && single(i - 1) &&
                        ((i >= 2 && words[i - 1].gap == 1 && single(i - 2)) ||
                         (i + 1 < words.size() && words[i + 1].gap == 1 && single(i + 1)));
    if (!out.empty() && !joined) out += ' ';
    for (uint8_t code : words[i].codes) out += pc::Cp437Glyph(code);
  }
  return out;
}

}  // namespace

Shown ShownIn(const uint8_t* text, const ProgramScreens& p) {
  Shown s;
  if (std::memcmp(text, p.title, 4000) == 0) {
    s.screen = Screen::kTitle;
    return s;
  }
  // The menu: the menu picture, but for the attributes of its entry fields, each drawn
  // whole either chosen or not.
  bool menu = true;
  for (int i = 0; i < 4000 && menu; i += 2) menu = text[i] == p.menu[i];
  for (int e = 1; menu && p.entry_row + e < kRows; ++e) {
    const uint8_t first = Attr(text, p.entry_row + e, p.entry_left);
    if (first != p.selected && first != p.unselected) break;
    for (int x = p.entry_left; x <= p.entry_right; ++x)
      if (Attr(text, p.entry_row + e, x) != first) menu = false;
    if (!menu) break;
    s.entries = e;
    if (first == p.selected) s.chosen = s.chosen == 0 ? e : -1;
  }
  if (menu && s.entries > 0) {
    for (int y = 0; y < kRows && menu; ++y) {
      const bool field_row = y > p.entry_row && y <= p.entry_row + s.entries;
      for (int x = 0; x < kCols && menu; ++x) {
        const bool field = field_row && x >= p.entry_left && x <= p.entry_right;
        menu = field || Attr(text, y, x) == p.menu[y * 160 + x * 2 + 1];
      }
    }
  }
  if (menu && s.entries > 0) {
    s.screen = Screen::kMenu;
    if (s.chosen < 0) s.chosen = 0;
    return s;
  }
  s = Shown();
  // The pages and the closing line: text in attribute 7 on a cleared screen.
  if (!AllAttributes(text, 7)) return s;
  bool below = false;
  for (int y = 1; y < kRows && !below; ++y) below = !RowBlank(text, y);
  if (!RowBlank(text, 0)) {
    if (!below) s.screen = Screen::kLine;
  } else if (below) {
    s.screen = Screen::kPage;
  }
  return s;
}

std::string SpokenText(const uint8_t* text) {
  std::string out;
  for (int y = 0; y < kRows; ++y) {
    const std::string row = SpokenCells(text, y, 0, kCols - 1);
    if (!row.empty()) out += row + '\n';
  }
  return out;
}

std::string EntryName(const uint8_t* text, int entry, const ProgramScreens& p) {
  return SpokenCells(text, p.entry_row + entry, p.entry_left, p.entry_right);
}

ScreenReader::ScreenReader(const ProgramScreens& program,
                           std::function<void(const std::string&, uint64_t)> say)
    : program_(program), say_(std::move(say)) {}

void ScreenReader::Look(const pc::Frame& f, bool last) {
  if (!have_dac_ || std::memcmp(dac_, f.dac, sizeof dac_) != 0) {
    std::memcpy(dac_, f.dac, sizeof dac_);
    have_dac_ = true;
    dac_since_ = f.number;
  }
  if (!last && f.number - dac_since_ < kSettleFrames) return;
  bool dark = true;
  for (uint8_t level : dac_) dark = dark && level == 0;
  if (dark) return;
  const Shown s = ShownIn(f.text, program_);
  if (s.screen == Screen::kOther || (s.screen == Screen::kLine && !menu_said_)) return;
  if (said_.screen != Screen::kOther && std::memcmp(said_text_, f.text, 4000) == 0) return;
  std::string words;
  if (s.screen == Screen::kMenu && said_.screen == Screen::kMenu) {
    // Only the highlight can have moved.
    if (s.chosen != 0) words = EntryName(f.text, s.chosen, program_);
  } else {
    words = SpokenText(f.text);
    if (s.screen == Screen::kMenu && s.chosen != 0)
      words += "Chosen: " + EntryName(f.text, s.chosen, program_) + '\n';
  }
  std::memcpy(said_text_, f.text, sizeof said_text_);
  said_ = s;
  menu_said_ = menu_said_ || s.screen == Screen::kMenu;
  if (!words.empty()) say_(words, f.number);
}

}  // namespace host::shown
