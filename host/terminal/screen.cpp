#include "screen.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "data/cp437.h"

namespace pc::term {

namespace {

constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int NearestCubeStep(uint8_t v) {
  int best = 0;
  for (int i = 1; i < 6; i++) {
    if (std::abs(v - kCubeLevels[i]) < std::abs(v - kCubeLevels[best])) best = i;
  }
  return best;
}

int Distance(int r, int g, int b, int r2, int g2, int b2) {
  return (r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2);
}

uint32_t ColourOf(const uint8_t* dac, int entry, ColorMode mode) {
  const uint8_t r = ScaleLevel(dac[entry * 3]);
  const uint8_t g = ScaleLevel(dac[entry * 3 + 1]);
  const uint8_t b = ScaleLevel(dac[entry * 3 + 2]);
  if (mode == ColorMode::Palette256) return static_cast<uint32_t>(Nearest256(r, g, b));
  return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

void AppendColour(std::string* out, int layer, uint32_t colour, ColorMode mode) {
  char buf[32];
  int n;
  if (mode == ColorMode::TrueColor) {
    n = std::snprintf(buf, sizeof buf, "%d;2;%u;%u;%u", layer, (colour >> 16) & 255,
                      (colour >> 8) & 255, colour & 255);
  } else {
    n = std::snprintf(buf, sizeof buf, "%d;5;%u", layer, colour);
  }
  out->append(buf, static_cast<size_t>(n));
}

void AppendMove(std::string* out, int col, int row) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  out->append(buf, static_cast<size_t>(n));
}

// Moves the cursor right on its row (shorter than a full move).
void AppendForward(std::string* out, int n) {
  char buf[16];
  const int len = n == 1 ? std::snprintf(buf, sizeof buf, "\x1b[C")
                         : std::snprintf(buf, sizeof buf, "\x1b[%dC", n);
  out->append(buf, static_cast<size_t>(len));
}

constexpr char kSyncBegin[] = "\x1b[?2026h";
constexpr char kSyncEnd[] = "\x1b[?2026l";

}  // namespace

int Nearest256(uint8_t r, uint8_t g, uint8_t b) {
  const int ri = NearestCubeStep(r), gi = NearestCubeStep(g), bi = NearestCubeStep(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_d = Distance(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  // Grey ramp: 232 + i is level 8 + 10 i.
  const int mean = (r + g + b) / 3;
  int gi_ramp = (mean - 8 + 5) / 10;
  if (gi_ramp < 0) gi_ramp = 0;
  if (gi_ramp > 23) gi_ramp = 23;
  const int grey = 8 + 10 * gi_ramp;
  const int grey_d = Distance(r, g, b, grey, grey, grey);
  return grey_d < cube_d ? 232 + gi_ramp : cube;
}

namespace {

// The 16 colours of the frame's DAC as the terminal gets them, worked out once a frame.
using Palette = std::array<uint32_t, 16>;
Palette PaletteOf(const Frame& frame, ColorMode mode) {
  Palette palette;
  for (int i = 0; i < 16; i++) palette[i] = ColourOf(frame.dac, i, mode);
  return palette;
}

Cell CellAt(const Frame& frame, int x, int y, const Palette& palette) {
  const uint8_t* p = frame.text + (y * kCols + x) * 2;
  const uint8_t code = p[0], attr = p[1];
  const int bg = (attr >> 4) & 7;
  int fg = attr & 15;
  if ((attr & 0x80) && !frame.blink_on) fg = bg;
  Cell cell;
  cell.glyph = (code == 0x00 || code == 0xFF) ? 0x20 : code;
  cell.fg = cell.glyph == 0x20 ? kUnseen : palette[fg];
  cell.bg = cell.glyph == 0xDB ? kUnseen : palette[bg];
  return cell;
}

}  // namespace

Cell CellOf(const Frame& frame, int x, int y, ColorMode mode) {
  return CellAt(frame, x, y, PaletteOf(frame, mode));
}

void ScreenRenderer::SetOrigin(int col, int row) {
  if (col != origin_x_ || row != origin_y_) Invalidate();
  origin_x_ = col;
  origin_y_ = row;
}

void ScreenRenderer::Invalidate() {
  // A colour no cell can have: every cell differs from what is remembered.
  Cell unknown;
  unknown.fg = unknown.bg = kUnseen - 1;
  sent_.assign(sent_.size(), unknown);
  cur_x_ = cur_y_ = -1;
  cursor_shown_ = -1;
  fg_ = bg_ = kUnseen;  // no colour is known to be set
}

size_t ScreenRenderer::Render(const Frame& frame, std::string* out, bool commit) {
  const size_t start = out->size();
  if (features_.sync) out->append(kSyncBegin);
  const size_t body = out->size();
  int cx = cur_x_, cy = cur_y_;
  uint32_t fg = fg_, bg = bg_;
  size_t drawn = 0;
  const Palette palette = PaletteOf(frame, mode_);
  for (int y = 0; y < kRows; y++) {
    for (int x = 0; x < kCols; x++) {
      const int i = y * kCols + x;
      const Cell cell = CellAt(frame, x, y, palette);
      if (sent_[i] == cell) continue;
      if (cy == y && cx >= 0 && cx < x) {
        AppendForward(out, x - cx);
      } else if (cx != x || cy != y) {
        AppendMove(out, origin_x_ + x, origin_y_ + y);
      }
      const bool new_fg = cell.fg != kUnseen && cell.fg != fg;
      const bool new_bg = cell.bg != kUnseen && cell.bg != bg;
      if (new_fg || new_bg) {
        out->append("\x1b[");
        if (new_fg) AppendColour(out, 38, cell.fg, mode_);
        if (new_fg && new_bg) out->push_back(';');
        if (new_bg) AppendColour(out, 48, cell.bg, mode_);
        out->push_back('m');
        if (new_fg) fg = cell.fg;
        if (new_bg) bg = cell.bg;
      }
      out->append(Cp437Glyph(cell.glyph));
      // Past the last column the terminal's cursor place is its own business (autowrap
      // is off, but terminals differ): move explicitly next time.
      cx = x + 1 < kCols ? x + 1 : -1;
      cy = y;
      if (commit) sent_[i] = cell;
      drawn++;
    }
  }
  const bool show = frame.cursor_visible && frame.cursor_x >= 0 && frame.cursor_x < kCols &&
                    frame.cursor_y >= 0 && frame.cursor_y < kRows;
  int shown = cursor_shown_;
  if (show) {
    if (cx != frame.cursor_x || cy != frame.cursor_y) {
      AppendMove(out, origin_x_ + frame.cursor_x, origin_y_ + frame.cursor_y);
      cx = frame.cursor_x;
      cy = frame.cursor_y;
    }
    if (shown != 1) out->append("\x1b[?25h");
    shown = 1;
  } else {
    if (shown != 0) out->append("\x1b[?25l");
    shown = 0;
  }
  if (out->size() == body) {
    out->resize(start);
  } else if (features_.sync) {
    out->append(kSyncEnd);
  }
  if (commit) {
    cur_x_ = cx;
    cur_y_ = cy;
    fg_ = fg;
    bg_ = bg;
    cursor_shown_ = shown;
  }
  return drawn;
}

void FramePump::OnFrame(const Frame& frame) {
  if (!Flush()) {
    // Measured, not sent: what this frame would have cost.
    scratch_.clear();
    stats_.frames_dropped++;
    stats_.cells_skipped += renderer_->Render(frame, &scratch_, false);
    stats_.bytes_skipped += scratch_.size();
    return;
  }
  scratch_.clear();
  const size_t drawn = renderer_->Render(frame, &scratch_);
  if (scratch_.empty()) return;
  stats_.frames_sent++;
  stats_.cells_sent += drawn;
  Send(scratch_);
}

bool FramePump::Flush() {
  while (pending_at_ < pending_.size()) {
    const size_t n = write_some_(pending_.data() + pending_at_, pending_.size() - pending_at_);
    if (n == 0) return false;
    pending_at_ += n;
    stats_.bytes_sent += n;
  }
  pending_.clear();
  pending_at_ = 0;
  return true;
}

void FramePump::Send(const std::string& bytes) {
  pending_.append(bytes);
  Flush();
}

}  // namespace pc::term
