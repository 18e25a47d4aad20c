// The text screen as a terminal shows it: cells of glyph and colours, drawn as diffs
// against what the terminal was last sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/raster/raster.h"
#include "machine/seams.h"

namespace host::terminal {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

// A 6-bit DAC level as an 8-bit channel, by the rule every display shares (the raster's).
inline uint8_t ScaleLevel(uint8_t v) {
  return raster::DacLevel(v);
}

// The entry of the 256-colour palette (6x6x6 cube 16-231, grey ramp 232-255) nearest to
// an 8-bit colour.
int Nearest256(uint8_t r, uint8_t g, uint8_t b);

// How cells get their colours: 24-bit colours; the nearest entries of the 256-colour
// palette; the 16 indexed colours, with the terminal's palette set to the DAC's 16
// entries (a palette fade then costs the 16 entries a frame, not every cell); or the
// nearest of the terminal's own 16 or 8 colours as they are (a terminal that has no more
// and whose palette cannot be set), taken to be the VGA's 16 in the terminal's order.
enum class ColorMode { TrueColor, Palette256, Indexed16, Nearest16, Nearest8 };

// How a terminal is told a palette colour: OSC 4 (xterm, tmux, VTE, kitty, foot), or the
// Linux console's ESC ] P.
enum class PaletteSyntax { kOsc4, kLinux };

// What the renderer may use beyond cursor moves, SGR colours and UTF-8 text.
struct Features {
  bool sync = false;            // synchronized updates (private mode 2026) around each frame
  bool rep = false;             // REP: the preceding character repeated
  bool rep_ascii_only = false;  // ... but only an ASCII character (tmux)
  bool ech = false;             // ECH: characters erased in place
  bool bce = false;             // erased cells (ECH, EL) take the current background
  bool scroll = false;          // a scrolling region (DECSTBM) and lines inserted in it (IL)
  PaletteSyntax palette = PaletteSyntax::kOsc4;
};

// What one cell shows. Colours are 0xRRGGBB in true colour, the palette index in the
// other modes: two cells look alike exactly when their values are equal. A colour that
// cannot be seen (the foreground of a blank, the background of the full block) is
// kUnseen, so that it neither makes the cell differ nor costs a colour change.
inline constexpr uint32_t kUnseen = 0xFFFFFFFF;
struct Cell {
  uint8_t glyph = 0;  // character code; blanks (0x00, 0xFF) are stored as 0x20
  uint32_t fg = 0, bg = 0;
  bool operator==(const Cell&) const = default;
};

// Turns frames into terminal output. Remembers what the terminal holds (cells, cursor
// place and visibility, current colours, palette) so that each frame costs only what
// changed, and sends that in the fewest bytes it finds: a row of equal cells as one and a
// repeat (REP), a run of blanks erased (ECH, EL), a few unchanged cells written again
// rather than jumped over, the shortest cursor move, and a picture that slid down the
// screen moved by the terminal (a scrolling region and inserted lines).
class ScreenRenderer {
 public:
  ScreenRenderer(ColorMode mode, Features features) : mode_(mode), features_(features) {
    Invalidate();
  }

  // Where the top left cell of the 80x25 screen sits on the terminal (0-based), and
  // whether the screen's last column is the terminal's (then erasing to the end of a
  // line stays inside the screen).
  void SetOrigin(int col, int row, bool right_edge);
  // The terminal's content, colours, palette and cursor are unknown (cleared, resized):
  // the next frame redraws everything.
  void Invalidate();

  // Appends to `out` the bytes that turn what was sent into `frame`: the palette where it
  // changed (palette mode), the changed cells, the cursor, in one synchronized update
  // where the terminal has them; nothing when nothing changed. Returns the number of
  // cells drawn. With commit false it only measures: the state stays as it was.
  size_t Render(const pc::Frame& frame, std::string* out, bool commit = true);

  // The terminal's state as the renderer knows it.
  struct State {
    int x = -1, y = -1;     // cursor place on the screen (-1 when unknown; x may be 80)
    int cursor_shown = -1;  // -1 unknown, 0 hidden, 1 shown
    uint32_t fg = kUnseen, bg = kUnseen;  // current colours (kUnseen: not known)
    uint32_t palette[16];                 // palette mode: the entries as set (0xRRGGBB)
  };

 private:
  ColorMode mode_;
  Features features_;
  int origin_x_ = 0, origin_y_ = 0;
  bool right_edge_ = true;  // at first: the screen fills an 80-column terminal
  std::vector<Cell> sent_ = std::vector<Cell>(kCols * kRows);
  std::vector<Cell> scratch_ = std::vector<Cell>(kCols * kRows);
  State state_;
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

  void OnFrame(const pc::Frame& frame);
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

}  // namespace host::terminal
