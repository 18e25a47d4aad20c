// Frames of a frame record as the terminal tests look at them.
#pragma once

#include <string>
#include <vector>

#include "data/cp437.h"
#include "host/record/record.h"

namespace termtest {

// Row y of a recorded frame as the terminal shows it (UTF-8 glyphs).
inline std::string GlyphRow(const host::record::Frame& f, int y) {
  std::string row;
  for (int x = 0; x < host::record::kColumns; x++) row += pc::Cp437Glyph(f.Char(x, y));
  return row;
}

// The first frame at which a screen holding `marker` on its last row stands still for a
// while (its fade-in is over and the program waits for a key); the record has no frame
// while nothing changes. -1 when there is none.
inline int StillFrame(const host::record::Record& record, const std::string& marker) {
  const std::vector<host::record::Frame>& frames = record.frames;
  for (size_t i = 0; i + 1 < frames.size(); i++) {
    const bool shows = GlyphRow(frames[i], 24).find(marker) != std::string::npos;
    if (shows && frames[i + 1].number - frames[i].number > 40) {
      return static_cast<int>(frames[i].number) + 20;
    }
  }
  return -1;
}

}  // namespace termtest
