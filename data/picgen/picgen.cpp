// Turns a screen picture written as text into its initialised 4000-byte table.
//
//   picgen INPUT OUTPUT SYMBOL ALLOWED
//
// INPUT holds two layers of 25 rows, each row written between two '|' so its 80 cells
// are visible and editors keep trailing blanks: "characters" (code page 437 glyphs as
// UTF-8) and "colours" (one letter per cell). Lines "colour L HH" name the attribute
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

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// Code page 437 as Unicode; the screen glyphs stand for 0x01-0x1F and 0x7F, U+2400 for
// 0x00 and the no-break space for 0xFF.
const char32_t kCp437[256] = {
    0x2400, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
  std::map<char32_t, unsigned char> to_cp437;
  for (int b = 0; b < 256; ++b) to_cp437[kCp437[b]] = static_cast<unsigned char>(b);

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
        auto found = to_cp437.find(cells[x]);
        if (found == to_cp437.end())
          Fail(
              line, "column " + std::to_string(x) + ": no code page 437 character for U+" + [&] {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cells[x]));
                return std::string(buf);
              }());
        screen[(y * kColumns + x) * 2] = found->second;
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
