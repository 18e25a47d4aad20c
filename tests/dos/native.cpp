/*
 * Runs the intro's native binary through a shell, reads back the frames it recorded, and matches
 * pictures given as dots against those frames. Start yields the record that a Pictures is built
 * on. The constructor draws the frames into an index and notes the rests. Both Find overloads take
 * candidates from that index, while the other comparisons redraw the frames they are asked about.
 * Frames are named by their position in the record, not by their own number.
 */
#include "tests/dos/native.h"

#include <algorithm>
#include <cstring>

#include "tests/support/command.h"
#include "tests/support/records.h"

namespace native {

using testcmd::Quote;

Run Start(const std::string& keys, const std::string& dir, const std::string& name,
          const char* blaster) {
  Run run;
  const std::string record = dir + "/" + name + ".rec";
  const std::string ports = dir + "/" + name + ".ports";
  run.wav = dir + "/" + name + ".wav";
  // A null blaster removes any inherited BLASTER, so the run doesn't depend on the caller's
  // environment.
  const std::string env = blaster == nullptr ? "env -u BLASTER" : "env BLASTER=" + Quote(blaster);
  // The && makes a failed cd end with a non-zero status too, and 2>&1 puts the error output into
  // r.out for the message below.
  const testcmd::Result r = testcmd::Run(
      "cd " + Quote(INTRO_BUILD_DIR) + " && " + env +
      " INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_KEYS=" + Quote(keys) +
      " INTRO_RECORD=" + Quote(record) + " INTRO_PORTLOG=" + Quote(ports) +
      " INTRO_AUDIO=wav:" + Quote(run.wav) + " " + Quote(INTRO_BINARY) + " </dev/null 2>&1");
  if (r.status != 0) {
    run.error = "the native run ended with " + std::to_string(r.status) + ": " + r.out;
    return run;
  }
  run.ok = host::record::ReadRecord(record, &run.record, &run.error);
  // The first block starts with the DSP's command 0x14 at base + 0x0C.
  for (const testfiles::PortAccess& a : testfiles::ReadPortLog(ports)) {
    // Only writes count, and the break keeps the earliest. The log is in microseconds, so 2500
    // becomes 2.5 ms.
    if (a.out && a.port == 0x22C && a.value == 0x14) {
      run.first_block_ms = a.us / 1000.0;
      break;
    }
  }
  return run;
}

screens::Screen ScreenOf(const host::record::Frame& f) {
  screens::Screen s;
  std::memcpy(s.text, f.text, sizeof s.text);
  std::memcpy(s.dac, f.dac, sizeof s.dac);
  return s;
}

// A frame that blinks is indexed under both phases with the same id, so either phase leads back to
// it.
Pictures::Pictures(const host::record::Record& record, const host::raster::Font& font,
                   int rest_frames)
    : record_(record), font_(font) {
  const std::vector<host::record::Frame>& frames = record.frames;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int id = static_cast<int>(i);
    index_.Add(Draw(id, true), id);
    if (screens::Blinks(ScreenOf(frames[i]))) index_.Add(Draw(id, false), id);
    const bool last = i + 1 == frames.size();
    // A frame rests when the next one recorded is at least rest_frames later: with 30, numbers 100
    // and 130 make the first a rest. The last frame has no successor and always counts.
    if (last || frames[i + 1].number - frames[i].number >= uint32_t(rest_frames))
      rests_.push_back(id);
  }
}

screens::Dots Pictures::Draw(int i, bool blink_on) const {
  return screens::Draw(ScreenOf(record_.frames[i]), font_, blink_on);
}

bool Pictures::Shows(int i, const screens::Dots& dots) const {
  if (Draw(i, true) == dots) return true;
  return screens::Blinks(ScreenOf(record_.frames[i])) && Draw(i, false) == dots;
}

// Shows confirms each candidate by redrawing it; -1 means no frame matches.
int Pictures::Find(const screens::Dots& dots) const {
  for (int id : index_.Find(dots))
    if (Shows(id, dots)) return id;
  return -1;
}

// Prefers the earliest match at or after from, else the earliest of all. With matches 3, 8 and 12,
// from 5 gives 8 and from 20 gives 3.
int Pictures::Find(const screens::Dots& dots, int from) const {
  int first = -1, after = -1;
  for (int id : index_.Find(dots)) {
    if (!Shows(id, dots)) continue;
    if (first < 0 || id < first) first = id;
    if (id >= from && (after < 0 || id < after)) after = id;
  }
  return after >= 0 ? after : first;
}

// Searches from up to but not including to, clamped to the record, in the lit blink phase only. An
// empty range returns -1 and leaves *cells at 1 << 30.
int Pictures::Nearest(const screens::Dots& dots, int from, int to, int* cells) const {
  int best = -1;
  *cells = 1 << 30;
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(record_.frames.size()));
  for (int i = from; i < to; ++i) {
    const int n = screens::CountDifferingCells(Draw(i, true), dots);
    // The strict comparison keeps the earliest frame on a tie.
    if (n < *cells) *cells = n, best = i;
  }
  return best;
}

bool Pictures::ShowsWithCursor(int i, const screens::Dots& dots, int x, int y) const {
  const screens::Screen s = ScreenOf(record_.frames[i]);
  host::raster::Picture p{};
  p.text = s.text;
  p.dac = s.dac;
  p.frame = 0;  // the cursor's shown half of its blink
  p.blink_on = true;
  p.cursor_x = x;
  p.cursor_y = y;
  p.cursor_start = 13;
  p.cursor_end = 14;
  p.cursor_visible = true;
  std::vector<uint8_t> rgb(host::raster::kBytes);
  host::raster::Draw(p, font_, rgb.data());
  const screens::Dots with = screens::Quantise(rgb.data()), without = Draw(i, true);
  // The raster draws the cursor over all 9 dots of the cell, as a VGA does; DOSBox and
  // DOSBox-X draw it over the glyph's 8 only: the 9th column of the cursor's lines shows
  // the cell as it is without the cursor.
  for (size_t d = 0; d < dots.size(); ++d) {
    const int dx = static_cast<int>(d % host::raster::kWidth),
              dy = static_cast<int>(d / host::raster::kWidth);
    const bool ninth = dx == x * host::raster::kCellWidth + 8 &&
                       dy / host::raster::kCellHeight == y &&
                       dy % host::raster::kCellHeight >= 13 && dy % host::raster::kCellHeight <= 14;
    if (dots[d] != (ninth ? without[d] : with[d])) return false;
  }
  return true;
}

// Accepts a picture whose every line can come from frame i or i + 1, so a picture wholly of one
// frame passes too. The last frame has no successor to mix with and gives false.
bool Pictures::Torn(int i, const screens::Dots& dots) const {
  if (i < 0 || i + 1 >= static_cast<int>(record_.frames.size())) return false;
  // Each frame's text memory in both blink phases, as colour numbers, and the 16 colours
  // at each frame's DAC, at the comparison's precision.
  std::vector<std::vector<uint8_t>> texts;
  uint32_t levels[2][16];
  for (int f = 0; f < 2; ++f) {
    const screens::Screen s = ScreenOf(record_.frames[i + f]);
    for (bool blink_on : {true, false}) {
      host::raster::Picture p{};
      p.text = s.text;
      p.dac = s.dac;
      p.blink_on = blink_on;
      p.cursor_x = p.cursor_y = -1;
      std::vector<uint8_t> indices(host::raster::kDots), palette(host::raster::kPaletteBytes);
      host::raster::DrawIndices(p, font_, indices.data(), palette.data());
      texts.push_back(std::move(indices));
      for (int n = 0; n < 16; ++n) levels[f][n] = screens::QuantiseDot(&palette[n * 3]);
    }
  }
  for (int line = 0; line < host::raster::kHeight; ++line) {
    const size_t from = static_cast<size_t>(line) * host::raster::kWidth;
    // One of the four texts must explain the whole line, but each dot may take its colour from
    // either frame's DAC, so a palette change partway along a line still matches.
    const bool shown = std::any_of(texts.begin(), texts.end(), [&](const std::vector<uint8_t>& t) {
      for (size_t d = from; d < from + host::raster::kWidth; ++d)
        if (dots[d] != levels[0][t[d]] && dots[d] != levels[1][t[d]]) return false;
      return true;
    });
    if (!shown) return false;
  }
  return true;
}

bool Pictures::IsRest(int i) const {
  return std::find(rests_.begin(), rests_.end(), i) != rests_.end();
}

}  // namespace native
