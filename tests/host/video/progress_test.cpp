// The video's progress line at every width a terminal may have: never as wide as the
// terminal (it would wrap), the path whole when it fits, else its end behind an ellipsis,
// else left out; what is shown of a path is whole characters, escaped.
#include <gtest/gtest.h>

#include <string>

#include "host/video/video_host.h"

namespace {

size_t Columns(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(VideoProgress, TheLineFitsEveryWidth) {
  const std::string counts = "1596 frames, 22.8 s, 9.6x";
  const std::string long_path = "/home/user/" + std::string(150, 'd') + "/caf\xc3\xa9-disk.mp4";
  struct Case {
    std::string path;
    int width;
    std::string line;  // empty: only the rules below
  };
  const Case kCases[] = {
      {"disk.mp4", 0, "intro: video disk.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      {"disk.mp4", 80, "intro: video disk.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      {"disk.mp4", 59, "intro: video disk.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      {"disk.mp4", 58, "intro: video \u2026sk.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      {long_path, 60, "intro: video \u2026disk.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      // Whole characters: the two bytes of the path's é come together.
      {long_path, 64,
       "intro: video \u2026af\xc3\xa9-disk.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      {long_path, 40, "intro: video: 1596 frames, 22.8 s, 9.6x"},
      {long_path, 10, "intro: vi"},
      {"a\x1b[2J.mp4", 80, "intro: video a\\x1b[2J.mp4: 1596 frames, 22.8 s, 9.6x real time"},
      {long_path, 80, ""},
      {long_path, 120, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " columns");
    const std::string line = host::video::ProgressLine(c.path, counts, c.width);
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line);
    }
    if (c.width > 0) {
      EXPECT_LT(Columns(line), static_cast<size_t>(c.width)) << line;
    }
    // Wide enough for a few characters of a long path: the line fills the room.
    if (c.width >= 60 && c.path == long_path) {
      EXPECT_EQ(Columns(line), static_cast<size_t>(c.width) - 1) << line;
    }
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

}  // namespace
