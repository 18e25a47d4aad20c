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
#include <cerrno>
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
#include "host/whole_file.h"
#include "machine/seams.h"
#include "tools/cli/cli.h"
#include "tools/cli/options.h"

namespace {

constexpr char kTool[] = "recdump";
constexpr char kUsage[] =
    "usage: recdump FILE [--frame N | --last | --list] [--attrs]\n"
    "       recdump FILE --png N OUT.png [--upscaled]\n"
    "Prints a frame of the frame record FILE as text, or draws it as a PNG.\n"
    "  -f, --frame N      the screen shown at frame N\n"
    "      --last         the last screen (the default)\n"
    "  -l, --list         the numbers of the frames held, one a line\n"
    "  -a, --attrs        also the 25 rows of attribute bytes, in hex\n"
    "  -p, --png N OUT    draw the screen shown at frame N into OUT, 720x400\n"
    "  -u, --upscaled     with --png: 1600x1200\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n";

int Usage(const std::string& what) {
  return tools::BadUsage(kTool, what, kUsage);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kTool, host::Escaped(what).c_str());
  return 1;
}

void PrintFrame(const host::record::Frame& frame, bool attrs) {
  for (int y = 0; y < host::record::kRows; ++y) {
    std::string row;
    int end = host::record::kColumns;
    while (end > 0 && (frame.Char(end - 1, y) == ' ' || frame.Char(end - 1, y) == 0)) --end;
    for (int x = 0; x < end; ++x) row += pc::Cp437Glyph(frame.Char(x, y));
    std::printf("%s\n", row.c_str());
  }
  if (!attrs) return;
  for (int y = 0; y < host::record::kRows; ++y) {
    for (int x = 0; x < host::record::kColumns; ++x) {
      std::printf(x == 0 ? "%02x" : " %02x", frame.Attr(x, y));
    }
    std::printf("\n");
  }
}

// Reads a frame number argument; false when it is not one.
bool ParseFrame(const char* value, unsigned long* number) {
  char* end = nullptr;
  errno = 0;
  *number = std::strtoul(value, &end, 10);
  return *value != '\0' && *value != '-' && *end == '\0' && errno == 0 && *number <= UINT32_MAX;
}

int WritePng(const host::record::Frame& frame, unsigned long number, const char* out,
             bool upscaled) {
  const pc::Frame shown = frame.MachineFrame(number);
  const host::raster::Picture picture = host::raster::FramePicture(shown);
  std::vector<uint8_t> rgb(host::raster::kBytes);
  host::raster::Draw(picture, host::raster::DefaultFont(), rgb.data());
  std::string error;
  if (!host::raster::WriteScreenshot(out, rgb.data(), upscaled, &error)) return Fail(error);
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
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":f:lap:uhV", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        return tools::Help(kTool, kUsage);
      case 'V':
        return tools::Version(kTool);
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
        if (!ParseFrame(optarg, &number)) {
          return Usage(std::string(c == 'f' ? "--frame" : "--png") +
                       " takes a frame number, not \"" + optarg + "\"");
        }
        what = c == 'f' ? kFrame : kPng;
        ++choices;
        break;
      default:
        return Usage(tools::OptionError(c, argv, kOptions));
    }
  }
  // The files: the record, and for --png the picture to write.
  if (choices > 1) return Usage("--frame, --last, --list and --png exclude each other");
  if (upscaled && what != kPng) return Usage("--upscaled goes with --png only");
  if (attrs && what == kPng) return Usage("--attrs does not go with --png");
  const int files = what == kPng ? 2 : 1;
  if (argc - optind != files) {
    return Usage(what == kPng ? "--png needs a frame record and a picture to write"
                              : "needs one frame record");
  }
  const char* path = argv[optind];
  const char* png = what == kPng ? argv[optind + 1] : nullptr;
  if (png != nullptr && host::SameFile(path, png)) {
    std::fprintf(stderr, "%s: %s is the frame record itself: the picture goes to another file\n",
                 kTool, host::Escaped(png).c_str());
    return tools::kBadUsage;
  }

  // The record is read where it lies: the header and size first, then only the records
  // asked for (a frame number at a time for --list), so that its size costs no memory.
  host::record::RecordFile record;
  std::string error;
  if (!record.Open(path, &error)) return Fail(error);
  if (record.Count() == 0) return Fail(std::string(path) + " holds no frame");
  static host::record::Frame frame;
  switch (what) {
    case kList: {
      uint32_t previous = 0;
      for (uint64_t i = 0; i < record.Count(); ++i) {
        uint32_t n = 0;
        if (!record.Number(i, &n, &error)) return Fail(error);
        if (n < previous) {
          std::fflush(stdout);
          return Fail(std::string(path) + ": frame numbers go backwards at frame " +
                      std::to_string(n));
        }
        previous = n;
        std::printf("%u\n", n);
      }
      return tools::Finish(kTool, 0);
    }
    case kLast:
      if (!record.Read(record.Count() - 1, &frame, &error)) return Fail(error);
      PrintFrame(frame, attrs);
      return tools::Finish(kTool, 0);
    case kFrame:
    case kPng: {
      uint64_t index = 0;
      if (!record.Find(static_cast<uint32_t>(number), &index, &error)) return Fail(error);
      if (index == record.Count()) {
        uint32_t first = 0;
        if (!record.Number(0, &first, &error)) return Fail(error);
        return Fail(std::string(path) + " starts at frame " + std::to_string(first) +
                    ", after frame " + std::to_string(number));
      }
      if (!record.Read(index, &frame, &error)) return Fail(error);
      if (what == kPng) return WritePng(frame, number, png, upscaled);
      PrintFrame(frame, attrs);
      return tools::Finish(kTool, 0);
    }
  }
  return 0;
}
