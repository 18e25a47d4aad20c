// recdump: prints a frame of a frame record as text.
//
//   recdump FILE [--frame N | --last | --list] [--attrs]
//
// A frame is printed as its 25 rows (trailing blanks dropped, glyphs as UTF-8); --attrs
// adds the 25 rows of attribute bytes in hex. --frame N prints the screen shown at frame
// N, --last (the default) the last one, --list the frame numbers held, one a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/cp437.h"
#include "host/record/record.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: recdump FILE [--frame N | --last | --list] [--attrs]\n");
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

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  enum { kLast, kFrame, kList } what = kLast;
  int choices = 0;
  unsigned long number = 0;
  bool attrs = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--attrs") {
      attrs = true;
    } else if (arg == "--last") {
      what = kLast;
      ++choices;
    } else if (arg == "--list") {
      what = kList;
      ++choices;
    } else if (arg == "--frame") {
      if (i + 1 >= argc) return Usage();
      char* end = nullptr;
      const char* value = argv[++i];
      number = std::strtoul(value, &end, 10);
      if (*value == '\0' || *value == '-' || *end != '\0' || number > UINT32_MAX) {
        std::fprintf(stderr, "recdump: --frame takes a frame number, not \"%s\"\n", value);
        return 1;
      }
      what = kFrame;
      ++choices;
    } else if (arg.rfind("--", 0) == 0 || path != nullptr) {
      return Usage();
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr || choices > 1) return Usage();

  rec::Record record;
  std::string error;
  if (!rec::ReadRecord(path, &record, &error)) {
    std::fprintf(stderr, "recdump: %s\n", error.c_str());
    return 1;
  }
  if (record.frames.empty()) {
    std::fprintf(stderr, "recdump: %s holds no frame\n", path);
    return 1;
  }
  switch (what) {
    case kList:
      for (const rec::Frame& f : record.frames) std::printf("%u\n", f.number);
      return 0;
    case kLast:
      PrintFrame(*record.Last(), attrs);
      return 0;
    case kFrame: {
      const rec::Frame* f = record.At(static_cast<uint32_t>(number));
      if (f == nullptr) {
        std::fprintf(stderr, "recdump: %s starts at frame %u, after frame %lu\n", path,
                     record.frames.front().number, number);
        return 1;
      }
      PrintFrame(*f, attrs);
      return 0;
    }
  }
  return 0;
}
