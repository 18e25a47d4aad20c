// The text screen as a terminal shows it: cells of glyph and colours, drawn as diffs
// against what the terminal was last sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/raster/raster.h"
#include "machine/pc.h"

namespace pc::term {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

// A 6-bit DAC level as an 8-bit channel, by the rule every display shares (the raster's).
inline uint8_t ScaleLevel(uint8_t v) {
  return raster::DacLevel(v);
}

// The entry of the 256-colour palette (6x6x6 cube 16-231, grey ramp 232-255) nearest to
// an 8-bit colour.
int Nearest256(uint8_t r, uint8_t g, uint8_t b);

enum class ColorMode { TrueColor, Palette256 };

// What the renderer may use beyond cursor moves, SGR colours and UTF-8 text.
struct Features {
  bool sync = false;  // synchronized updates (private mode 2026) around each frame
};

// What one cell shows. Colours are 0xRRGGBB in true colour, the palette index in
// 256-colour mode: two cells look alike exactly when their values are equal. A colour
// that cannot be seen (the foreground of a blank, the background of the full block) is
// kUnseen, so that it neither makes the cell differ nor costs a colour change.
inline constexpr uint32_t kUnseen = 0xFFFFFFFF;
struct Cell {
  uint8_t glyph = 0;  // character code; blanks (0x00, 0xFF) are stored as 0x20
  uint32_t fg = 0, bg = 0;
  bool operator==(const Cell&) const = default;
};

// The cell (x, y) of `frame` as the VGA shows it: foreground from bits 0-3, background
// from bits 4-6, and a blinking cell (bit 7) in its off phase drawn in its background.
// Blanks (0x00, 0x20, 0xFF) show only their background, the full block 0xDB only its
// foreground.
Cell CellOf(const Frame& frame, int x, int y, ColorMode mode);

// Turns frames into terminal output. Remembers what the terminal holds (cells, cursor
// place and visibility, current colours) so that each frame costs only what changed.
class ScreenRenderer {
 public:
  ScreenRenderer(ColorMode mode, Features features) : mode_(mode), features_(features) {
    Invalidate();
  }

  // Where the top left cell of the 80x25 screen sits on the terminal (0-based).
  void SetOrigin(int col, int row);
  // The terminal's content, colours and cursor are unknown (cleared, resized): the next
  // frame redraws everything.
  void Invalidate();

  // Appends to `out` the bytes that turn what was sent into `frame`: the changed cells,
  // the cursor, in one synchronized update where the terminal has them; nothing when
  // nothing changed. Returns the
  // number of cells drawn. With commit false it only measures: the state stays as it was.
  size_t Render(const Frame& frame, std::string* out, bool commit = true);

 private:
  ColorMode mode_;
  Features features_;
  int origin_x_ = 0, origin_y_ = 0;
  std::vector<Cell> sent_ = std::vector<Cell>(kCols * kRows);
  // Terminal state: cursor place (-1 when unknown), colours (kUnknown when unknown).
  int cur_x_ = -1, cur_y_ = -1;
  int cursor_shown_ = -1;  // -1 unknown, 0 hidden, 1 shown
  uint32_t fg_ = kUnseen, bg_ = kUnseen;
};

// Counts for the benchmark and the statistics line.
struct PumpStats {
  uint64_t frames_sent = 0, frames_dropped = 0;
  uint64_t cells_sent = 0, cells_skipped = 0;
  uint64_t bytes_sent = 0, bytes_skipped = 0;
};

// Feeds frames to a terminal that may be slow. `write_some` is a non-blocking write: it
// takes what it can of the bytes and returns how many (0 when the terminal takes none).
// A frame that arrives while earlier output is still pending is dropped, never queued;
// the next frame that goes out is the diff against what really went out.
class FramePump {
 public:
  using WriteSome = std::function<size_t(const char* data, size_t size)>;
  FramePump(ScreenRenderer* renderer, WriteSome write_some)
      : renderer_(renderer), write_some_(std::move(write_some)) {}

  void OnFrame(const Frame& frame);
  // Writes what is pending; true when nothing is left.
  bool Flush();
  // Puts raw bytes (a clear, a notice) behind whatever is pending.
  void Send(const std::string& bytes);
  size_t Pending() const { return pending_.size() - pending_at_; }
  const PumpStats& Stats() const { return stats_; }

 private:
  ScreenRenderer* renderer_;
  WriteSome write_some_;
  std::string pending_;
  size_t pending_at_ = 0;
  std::string scratch_;
  PumpStats stats_;
};

}  // namespace pc::term
