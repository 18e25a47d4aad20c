// Turns a screen picture written as text into its initialised 4000-byte table.
//
//   picgen INPUT OUTPUT SYMBOL ALLOWED
//
// INPUT holds two layers of 25 rows, each row written between two '|' so its 80 cells
// are visible and editors keep trailing blanks: "characters" (code page 437 glyphs as
// UTF-8, as data/cp437.h has them: U+2400 for 0x00, the no-break space for 0xFF) and
// "colours" (one letter per cell). Lines "colour L HH" name the attribute
// (two hex digits) of letter L; '#' starts a comment line. ALLOWED is the comma-separated
// list of attributes (hex) the picture may use. Any fault stops the build with the file,
// line and what is wrong.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/cp437.h"

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;

std::string input_name;

[[noreturn]] void Fail(int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", input_name.c_str(), line, what.c_str());
  std::exit(1);
}

// Splits a UTF-8 line into code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& text, std::vector<char32_t>* out) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80         ? 0
                : (lead >> 5) == 6  ? 1
                : (lead >> 4) == 14 ? 2
                : (lead >> 3) == 30 ? 3
                                    : -1;
    if (extra < 0 || i + extra >= text.size()) return false;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    out->push_back(cp);
    i += extra + 1;
  }
  return true;
}

// The 80 cells of a row written as |...|.
std::vector<char32_t> RowCells(int line, const std::string& text, const char* layer) {
  std::vector<char32_t> cells;
  if (!DecodeUtf8(text, &cells)) Fail(line, "not valid UTF-8");
  if (cells.size() < 2 || cells.front() != U'|' || cells.back() != U'|')
    Fail(line, std::string(layer) + " row must be written between two '|'");
  cells.erase(cells.begin());
  cells.pop_back();
  if (cells.size() != kColumns)
    Fail(line, std::string(layer) + " row has " + std::to_string(cells.size()) + " cells, needs " +
                   std::to_string(kColumns));
  return cells;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: picgen INPUT OUTPUT SYMBOL ALLOWED\n");
    return 2;
  }
  input_name = argv[1];
  const std::string symbol = argv[3];
  std::set<int> allowed;
  {
    std::stringstream list(argv[4]);
    std::string item;
    while (std::getline(list, item, ',')) allowed.insert(std::stoi(item, nullptr, 16));
  }
  std::ifstream in(input_name);
  if (!in) Fail(0, "cannot open");

  std::map<char32_t, int> colour_of;
  std::vector<unsigned char> screen(kRows * kColumns * 2, 0);
  std::vector<std::pair<int, std::vector<char32_t>>> colour_rows;
  enum { kNone, kCharacters, kColours } layer = kNone;
  int rows_read[3] = {0, 0, 0};
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    if (text == "characters" || text == "colours") {
      layer = text == "characters" ? kCharacters : kColours;
      if (rows_read[layer] != 0) Fail(line, "layer \"" + text + "\" given twice");
      continue;
    }
    if (text.rfind("colour ", 0) == 0) {
      std::vector<char32_t> cps;
      if (!DecodeUtf8(text, &cps) || cps.size() != 11 || cps[8] != U' ')
        Fail(line, "a colour line reads \"colour L HH\"");
      const char32_t letter = cps[7];
      char* end = nullptr;
      const std::string hex = text.substr(text.size() - 2);
      const long attribute = std::strtol(hex.c_str(), &end, 16);
      if (*end != '\0') Fail(line, "attribute \"" + hex + "\" is not two hex digits");
      if (!allowed.count(static_cast<int>(attribute)))
        Fail(line, "attribute " + hex + " is not one this picture may use (" + argv[4] + ")");
      if (!colour_of.emplace(letter, static_cast<int>(attribute)).second)
        Fail(line, "colour letter given twice");
      continue;
    }
    if (layer == kNone) Fail(line, "expected \"colour\", \"characters\" or \"colours\"");
    const int y = rows_read[layer]++;
    if (y >= kRows) Fail(line, "more than " + std::to_string(kRows) + " rows");
    if (layer == kCharacters) {
      const std::vector<char32_t> cells = RowCells(line, text, "character");
      for (int x = 0; x < kColumns; ++x) {
        const int code = pc::Cp437Code(cells[x]);
        if (code < 0)
          Fail(
              line, "column " + std::to_string(x) + ": no code page 437 character for U+" + [&] {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cells[x]));
                return std::string(buf);
              }());
        screen[(y * kColumns + x) * 2] = static_cast<unsigned char>(code);
      }
    } else {
      colour_rows.emplace_back(line, RowCells(line, text, "colour"));
    }
  }
  if (rows_read[kCharacters] != kRows || rows_read[kColours] != kRows)
    Fail(0, "needs " + std::to_string(kRows) + " character rows and " + std::to_string(kRows) +
                " colour rows, has " + std::to_string(rows_read[kCharacters]) + " and " +
                std::to_string(rows_read[kColours]));
  for (int y = 0; y < kRows; ++y) {
    const auto& [line, cells] = colour_rows[y];
    for (int x = 0; x < kColumns; ++x) {
      auto found = colour_of.find(cells[x]);
      if (found == colour_of.end())
        Fail(line, "column " + std::to_string(x) + ": colour letter with no \"colour\" line");
      screen[(y * kColumns + x) * 2 + 1] = static_cast<unsigned char>(found->second);
    }
  }

  std::ofstream out(argv[2]);
  out << "// Generated from the picture's text by picgen; edit the text, not this file.\n"
      << "#include \"intro/intro.h\"\n\n"
      << "extern const unsigned char " << symbol << "[4000] = {\n";
  for (int i = 0; i < kRows * kColumns * 2; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X,", screen[i]);
    out << (i % 16 == 0 ? "    " : " ") << buf << (i % 16 == 15 ? "\n" : "");
  }
  out << "};\n";
  if (!out) Fail(0, "cannot write the table");
  return 0;
}
