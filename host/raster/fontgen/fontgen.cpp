// fontgen: turns a PSF console font into the raster's built-in font table.
//
//   fontgen FONT.psf[.gz] OUT.cpp
//
// The glyphs are placed in code page 437 order through the font's Unicode table; a font
// that lacks a glyph for any of the 256 codes stops the build, so the built-in font is
// always complete.
#include <cstdio>
#include <string>
#include <vector>

#include "host/raster/psf.h"
#include "host/raster/raster.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fontgen FONT.psf[.gz] OUT.cpp\n");
    return 2;
  }
  const std::string path = argv[1];
  std::vector<uint8_t> bytes;
  std::string error;
  raster::Font font;
  int missing = 0;
  if (!raster::ReadFontFile(path, &bytes, &error) ||
      !raster::ParsePsfFont(bytes.data(), bytes.size(), &font, &error, &missing)) {
    std::fprintf(stderr, "fontgen: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (missing > 0) {
    std::fprintf(stderr, "fontgen: %s has no glyph for %d of the 256 code page 437 codes\n",
                 path.c_str(), missing);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[2]);
    return 1;
  }
  // The file's name only, so that the table does not depend on where the font lies.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::fprintf(out,
               "// Made by fontgen from %s: do not edit.\n"
               "#include \"host/raster/raster.h\"\n\n"
               "namespace raster {\n\n"
               "extern const Font kDefaultFont;\n"
               "const Font kDefaultFont = {{\n",
               name.c_str());
  for (int code = 0; code < 256; ++code) {
    std::fprintf(out, "    {");
    for (int line = 0; line < 16; ++line) {
      std::fprintf(out, "%s0x%02X", line == 0 ? "" : ",", font.rows[code][line]);
    }
    std::fprintf(out, "},  // 0x%02X\n", code);
  }
  std::fprintf(out, "}};\n\n}  // namespace raster\n");
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
