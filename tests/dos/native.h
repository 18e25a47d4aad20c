// The emulated PC's side of a comparison: a native run in virtual time with a key script,
// its frame record as the pictures the raster draws of it, and its WAV.
#pragma once

#include <string>
#include <vector>

#include "host/raster/raster.h"
#include "host/record/record.h"
#include "tests/dos/screens.h"

namespace native {

struct Run {
  bool ok = false;
  std::string error;
  host::record::Record record;
  std::string wav;             // path of the card's sound
  double first_block_ms = -1;  // the run's time of the card's first block (its first sound)
};

// Runs the native program (the build's `intro`, in its build folder where its song is)
// with `keys`, writing into `dir`; `blaster`, when given, is the environment's BLASTER.
Run Start(const std::string& keys, const std::string& dir, const std::string& name,
          const char* blaster = nullptr);

screens::Screen ScreenOf(const host::record::Frame& f);

// The record's frames as pictures: both blink phases of a frame with blinking cells; the
// screens at rest (a record shown for at least `rest_frames` retraces, the last one too).
class Pictures {
 public:
  Pictures(const host::record::Record& record, const host::raster::Font& font,
           int rest_frames = 70);
  // The record index of a frame drawn with exactly `dots`, or -1.
  int Find(const screens::Dots& dots) const;
  // The same where several frames are drawn so: the first at or after `from`, else the
  // first of all.
  int Find(const screens::Dots& dots, int from) const;
  // Whether record index `i` equals `dots` in one of its blink phases.
  bool Shows(int i, const screens::Dots& dots) const;
  // The record index in [from, to) of the frame with the fewest cells unlike `dots`, and
  // their count.
  int Nearest(const screens::Dots& dots, int from, int to, int* cells) const;
  // Whether `dots` is record index `i` with the cursor drawn in cell (x, y) on the lines
  // of the mode's default shape (13-14), which the record does not hold, over the glyph's
  // 8 dots as DOSBox and DOSBox-X draw it (the raster, as a VGA, draws it over 9).
  bool ShowsWithCursor(int i, const screens::Dots& dots, int x, int y) const;
  // Whether `dots` is a picture drawn while the program changed the screen between record
  // indices `i` and `i + 1`. An emulator draws a frame line by line as emulated time
  // passes, and the program writes the DAC (a fade's step, entry by entry) and the text
  // memory (the sinking picture's rows) after the retrace, where the card's interrupt may
  // hold it until the picture has begun: so each line of dots shows the text memory of
  // one of the two frames, and each dot its colour at the level of one of their two DACs.
  bool Torn(int i, const screens::Dots& dots) const;
  const std::vector<int>& Rests() const { return rests_; }
  bool IsRest(int i) const;
  screens::Dots Draw(int i, bool blink_on) const;
  size_t Count() const { return record_.frames.size(); }

 private:
  const host::record::Record& record_;
  const host::raster::Font& font_;
  screens::Index index_;
  std::vector<int> rests_;
};

}  // namespace native
