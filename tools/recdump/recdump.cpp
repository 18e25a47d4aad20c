// recdump: prints a frame of a frame record as text, or draws it as a PNG.
//
//   recdump FILE [--frame N | --last | --list] [--attrs]
//   recdump FILE --png N OUT.png [--upscaled]
//   (short forms: -f N, -l, -a, -p N, -u; combined as in -af12)
//
// A frame is printed as its 25 rows (trailing blanks dropped, glyphs as UTF-8); --attrs
// adds the 25 rows of attribute bytes in hex. --frame N prints the screen shown at frame
// N, --last (the default) the last one, --list the frame numbers held, one a line.
// --png N draws the screen shown at frame N as the VGA shows it: 720x400 with the blink
// phase of frame N and the cursor as the record holds it (a version 1 record holds none),
// or --upscaled to 1600x1200.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/cp437.h"
#include "host/escape.h"
#include "host/raster/frame_picture.h"
#include "host/raster/png.h"
#include "host/raster/raster.h"
#include "host/record/record.h"
#include "machine/seams.h"
#include "tools/options.h"

namespace {

constexpr char kUsage[] =
    "usage: recdump FILE [--frame N | --last | --list] [--attrs]\n"
    "       recdump FILE --png N OUT.png [--upscaled]\n";

int Usage(const std::string& what = "") {
  if (!what.empty()) std::fprintf(stderr, "recdump: %s\n", host::Escaped(what).c_str());
  std::fputs(kUsage, stderr);
  return 1;
}

void PrintFrame(const rec::Frame& frame, bool attrs) {
  for (int y = 0; y < rec::kRows; ++y) {
    std::string row;
    int end = rec::kColumns;
    while (end > 0 && (frame.Char(end - 1, y) == ' ' || frame.Char(end - 1, y) == 0)) --end;
    for (int x = 0; x < end; ++x) row += pc::Cp437Glyph(frame.Char(x, y));
    std::printf("%s\n", row.c_str());
  }
  if (!attrs) return;
  for (int y = 0; y < rec::kRows; ++y) {
    for (int x = 0; x < rec::kColumns; ++x) {
      std::printf(x == 0 ? "%02x" : " %02x", frame.Attr(x, y));
    }
    std::printf("\n");
  }
}

// Reads a frame number argument; false (and a line on standard error) when it is not one.
bool ParseFrame(const char* option, const char* value, unsigned long* number) {
  char* end = nullptr;
  *number = std::strtoul(value, &end, 10);
  if (*value == '\0' || *value == '-' || *end != '\0' || *number > UINT32_MAX) {
    std::fprintf(stderr, "recdump: %s takes a frame number, not \"%s\"\n", option,
                 host::Escaped(value).c_str());
    return false;
  }
  return true;
}

int WritePng(const rec::Frame& frame, unsigned long number, const char* out, bool upscaled) {
  const pc::Frame shown = frame.MachineFrame(number);
  const raster::Picture picture = raster::FramePicture(shown);
  std::vector<uint8_t> rgb(raster::kBytes);
  raster::Draw(picture, raster::DefaultFont(), rgb.data());
  std::string error;
  if (!raster::WriteScreenshot(out, rgb.data(), upscaled, &error)) {
    std::fprintf(stderr, "recdump: %s\n", host::Escaped(error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  enum { kLast, kFrame, kList, kPng } what = kLast;
  int choices = 0;
  unsigned long number = 0;
  bool attrs = false;
  bool upscaled = false;
  static const option kOptions[] = {
      {"frame", required_argument, nullptr, 'f'},
      {"last", no_argument, nullptr, 'e'},
      {"list", no_argument, nullptr, 'l'},
      {"attrs", no_argument, nullptr, 'a'},
      {"png", required_argument, nullptr, 'p'},
      {"upscaled", no_argument, nullptr, 'u'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":f:lap:u", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'a':
        attrs = true;
        break;
      case 'u':
        upscaled = true;
        break;
      case 'e':
        what = kLast;
        ++choices;
        break;
      case 'l':
        what = kList;
        ++choices;
        break;
      case 'f':
      case 'p':
        if (!ParseFrame(c == 'f' ? "--frame" : "--png", optarg, &number)) return 1;
        what = c == 'f' ? kFrame : kPng;
        ++choices;
        break;
      default:
        return Usage(tools::OptionError(c, argv, kOptions));
    }
  }
  // The files: the record, and for --png the picture to write.
  const int files = what == kPng ? 2 : 1;
  if (argc - optind != files || choices > 1 || (upscaled && what != kPng) ||
      (attrs && what == kPng))
    return Usage();
  const char* path = argv[optind];
  const char* png = what == kPng ? argv[optind + 1] : nullptr;

  rec::Record record;
  std::string error;
  if (!rec::ReadRecord(path, &record, &error)) {
    std::fprintf(stderr, "recdump: %s\n", host::Escaped(error).c_str());
    return 1;
  }
  if (record.frames.empty()) {
    std::fprintf(stderr, "recdump: %s holds no frame\n", host::Escaped(path).c_str());
    return 1;
  }
  switch (what) {
    case kList:
      for (const rec::Frame& f : record.frames) std::printf("%u\n", f.number);
      return 0;
    case kLast:
      PrintFrame(*record.Last(), attrs);
      return 0;
    case kFrame:
    case kPng: {
      const rec::Frame* f = record.At(static_cast<uint32_t>(number));
      if (f == nullptr) {
        std::fprintf(stderr, "recdump: %s starts at frame %u, after frame %lu\n",
                     host::Escaped(path).c_str(), record.frames.front().number, number);
        return 1;
      }
      if (what == kPng) return WritePng(*f, number, png, upscaled);
      PrintFrame(*f, attrs);
      return 0;
    }
  }
  return 0;
}
