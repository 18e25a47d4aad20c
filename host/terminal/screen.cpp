#include "screen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/cp437.h"

namespace host::terminal {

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

// The DAC entry as 0xRRGGBB.
uint32_t RgbOf(const uint8_t* dac, int entry) {
  const uint8_t r = ScaleLevel(dac[entry * 3]);
  const uint8_t g = ScaleLevel(dac[entry * 3 + 1]);
  const uint8_t b = ScaleLevel(dac[entry * 3 + 2]);
  return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

// The terminal's own 16 colours in its order (SGR 30-37, then 90-97: black, red, green,
// yellow, blue, magenta, cyan, white), taken to be the VGA's colours of those names.
constexpr uint32_t kTerminalColours[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

// How far apart two colours look, for choosing among the terminal's few: the difference in
// brightness and in hue each count, so that a grey is nearer black or white than a colour
// of the same brightness (plain RGB distance would make the VGA's dark grey brown).
int64_t Apart(uint32_t a, uint32_t b) {
  auto parts = [](uint32_t c, int64_t out[4]) {
    const int64_t r = c >> 16, g = (c >> 8) & 255, bl = c & 255;
    const int64_t y = 299 * r + 587 * g + 114 * bl;  // brightness, x1000
    out[0] = y;
    out[1] = 1000 * r - y;
    out[2] = 1000 * g - y;
    out[3] = 1000 * bl - y;
  };
  int64_t pa[4], pb[4];
  parts(a, pa);
  parts(b, pb);
  int64_t d = 0;
  for (int i = 0; i < 4; i++) d += (pa[i] - pb[i]) * (pa[i] - pb[i]);
  return d;
}

// The nearest of the terminal's first `count` colours to 0xRRGGBB.
uint32_t NearestTerminalColour(uint32_t rgb, int count) {
  int best = 0;
  for (int i = 1; i < count; i++) {
    if (Apart(rgb, kTerminalColours[i]) < Apart(rgb, kTerminalColours[best])) best = i;
  }
  return static_cast<uint32_t>(best);
}

uint32_t ColourOf(const uint8_t* dac, int entry, ColorMode mode) {
  switch (mode) {
    case ColorMode::Indexed16:
      return static_cast<uint32_t>(entry);
    case ColorMode::Nearest16:
      return NearestTerminalColour(RgbOf(dac, entry), 16);
    case ColorMode::Nearest8:
      return NearestTerminalColour(RgbOf(dac, entry), 8);
    case ColorMode::Palette256: {
      const uint32_t rgb = RgbOf(dac, entry);
      return static_cast<uint32_t>(Nearest256(rgb >> 16, (rgb >> 8) & 255, rgb & 255));
    }
    case ColorMode::TrueColor:
      break;
  }
  return RgbOf(dac, entry);
}

// A colour value the terminal has after SGR 49 (its own default background).
constexpr uint32_t kDefault = kUnseen - 2;
// A cell no frame can have: what the renderer keeps for cells it does not know.
constexpr Cell kUnknownCell = {0, kUnseen - 1, kUnseen - 1};

constexpr char kSyncBegin[] = "\x1b[?2026h";
constexpr char kSyncEnd[] = "\x1b[?2026l";

void AppendNumber(std::string* out, int n) {
  char buf[12];
  const int len = std::snprintf(buf, sizeof buf, "%d", n);
  out->append(buf, static_cast<size_t>(len));
}

// CSI n <final>, with n left out when it is 1 (the default of every sequence used here).
void AppendCsi(std::string* out, int n, char final) {
  out->append("\x1b[");
  if (n != 1) AppendNumber(out, n);
  out->push_back(final);
}

void AppendColour(std::string* out, int layer, uint32_t colour, ColorMode mode) {
  char buf[32];
  int n;
  if (mode == ColorMode::TrueColor) {
    n = std::snprintf(buf, sizeof buf, "%d;2;%u;%u;%u", layer, (colour >> 16) & 255,
                      (colour >> 8) & 255, colour & 255);
  } else if (mode == ColorMode::Palette256) {
    n = std::snprintf(buf, sizeof buf, "%d;5;%u", layer, colour);
  } else {
    // 30-37 and 90-97 for the foreground, 40-47 and 100-107 for the background.
    const int base = (layer == 38 ? 30 : 40) + (colour >= 8 ? 60 : 0);
    n = std::snprintf(buf, sizeof buf, "%u", base + (colour & 7));
  }
  out->append(buf, static_cast<size_t>(n));
}

size_t GlyphSize(uint8_t code) {
  return std::strlen(pc::Cp437Glyph(code));
}

bool IsBlank(const Cell& c) {
  return c.glyph == 0x20 && c.fg == kUnseen;
}

// Whether the cell looks right when drawn in the colours of `key`.
bool ShowsIn(const Cell& c, const Cell& key) {
  return (c.fg == kUnseen || c.fg == key.fg) && (c.bg == kUnseen || c.bg == key.bg);
}

// The 16 colours of the frame's DAC as the cells get them, worked out once a frame.
using Palette = std::array<uint32_t, 16>;
Palette PaletteOf(const pc::Frame& frame, ColorMode mode) {
  Palette palette;
  for (int i = 0; i < 16; i++) palette[i] = ColourOf(frame.dac, i, mode);
  return palette;
}

Cell CellAt(const pc::Frame& frame, int x, int y, const Palette& palette) {
  const uint8_t* p = frame.text + (y * kCols + x) * 2;
  const uint8_t code = p[0], attr = p[1];
  // With the blink turned off, bit 7 is the background's intensity.
  const int bg = (attr >> 4) & (frame.blink_enabled ? 7 : 15);
  int fg = attr & 15;
  if (frame.blink_enabled && (attr & 0x80) && !frame.blink_on) fg = bg;
  Cell cell;
  cell.glyph = (code == 0x00 || code == 0xFF) ? 0x20 : code;
  cell.fg = cell.glyph == 0x20 ? kUnseen : palette[fg];
  cell.bg = cell.glyph == 0xDB ? kUnseen : palette[bg];
  return cell;
}

// Cells of a row that differ.
int Differ(const Cell* a, const Cell* b) {
  int n = 0;
  for (int x = 0; x < kCols; x++) n += !(a[x] == b[x]);
  return n;
}

// One frame's output: the terminal's state as it goes, and the cheapest way to each
// change.
class FrameWriter {
 public:
  FrameWriter(ColorMode mode, const Features& features, int origin_x, int origin_y, bool right_edge,
              ScreenRenderer::State* state, std::string* out)
      : mode_(mode),
        f_(features),
        ox_(origin_x),
        oy_(origin_y),
        right_edge_(right_edge),
        s_(state),
        out_(out) {}

  // The terminal's palette set to the frame's DAC where it differs: one entry a sequence,
  // which every terminal takes (some drop an OSC 4 of more than 7 entries, some set only
  // the first entry of one).
  void Palette(const uint8_t* dac) {
    for (int i = 0; i < 16; i++) {
      const uint32_t rgb = RgbOf(dac, i);
      if (s_->palette[i] == rgb) continue;
      s_->palette[i] = rgb;
      char buf[32];
      if (f_.palette == PaletteSyntax::kLinux) {
        std::snprintf(buf, sizeof buf, "\x1b]P%X%06X", i, rgb);
      } else {
        std::snprintf(buf, sizeof buf, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\", i, rgb >> 16,
                      (rgb >> 8) & 255, rgb & 255);
      }
      out_->append(buf);
    }
  }

  // Rows `top`..24 slid down by `lines`: the terminal moves them (the lines inserted at
  // `top` are left unknown in `have`).
  void Scroll(int top, int lines, std::vector<Cell>* have) {
    // Inserted lines take the current background across the whole terminal: the default
    // one, so that the terminal outside the screen stays as it is.
    if (s_->bg != kDefault) {
      out_->append("\x1b[49m");
      s_->bg = kDefault;
    }
    out_->append("\x1b[");
    AppendNumber(out_, oy_ + top + 1);
    out_->push_back(';');
    AppendNumber(out_, oy_ + kRows);
    out_->append("r");
    Cup(0, top);
    AppendCsi(out_, lines, 'L');
    out_->append("\x1b[r");  // the whole terminal again; the cursor goes home
    s_->x = s_->y = -1;
    Cell* cells = have->data();
    std::memmove(cells + (top + lines) * kCols, cells + top * kCols,
                 sizeof(Cell) * kCols * (kRows - top - lines));
    std::fill(cells + top * kCols, cells + (top + lines) * kCols, kUnknownCell);
  }

  // Brings the row's cells from `have` to `want`, or only those that show in the colours
  // of `key` when there is one; returns the cells that changed.
  size_t Row(int y, const Cell* want, Cell* have, const Cell* key = nullptr) {
    auto needs = [&](int x) {
      return !(have[x] == want[x]) && (key == nullptr || ShowsIn(want[x], *key));
    };
    size_t drawn = 0;
    int last_needed = -1;
    for (int x = 0; x < kCols; x++) {
      if (needs(x)) last_needed = x;
    }
    for (int x = 0; x <= last_needed;) {
      if (!needs(x)) {
        x++;
        continue;
      }
      const Cell& c = want[x];
      // The run of cells equal to this one, and the part of it that needs drawing.
      int extent = 1;
      while (x + extent < kCols && want[x + extent] == c) extent++;
      int count = 0;
      for (int i = 0; i < extent; i++) {
        if (needs(x + i)) count = i + 1;
      }
      MoveTo(x, y, want, have);
      SetColours(c);
      const bool erase_to_end = IsBlank(c) && f_.bce && right_edge_ && x + extent == kCols;
      const size_t glyph = GlyphSize(c.glyph);
      // The choices, in bytes (an erase leaves the cursor where it was: a move follows
      // unless the row is done).
      const size_t plain = glyph * static_cast<size_t>(count);
      const bool repeats = f_.rep && (!f_.rep_ascii_only || (c.glyph >= 0x20 && c.glyph < 0x7F));
      const size_t rep = repeats && count > 1 ? glyph + CsiSize(count - 1) : SIZE_MAX;
      bool more = false;
      for (int i = x + count; i <= last_needed && !more; i++) more = needs(i);
      const size_t ech =
          IsBlank(c) && f_.ech && f_.bce ? CsiSize(count) + (more ? 4 : 0) : SIZE_MAX;
      const size_t el = erase_to_end ? 3 : SIZE_MAX;
      const size_t best = std::min({plain, rep, ech, el});
      int covered = count;
      if (best == el) {
        out_->append("\x1b[K");
        covered = kCols - x;
      } else if (best == ech) {
        AppendCsi(out_, count, 'X');
      } else if (best == rep) {
        out_->append(pc::Cp437Glyph(c.glyph));
        AppendCsi(out_, count - 1, 'b');
        Advance(count);
      } else {
        for (int i = 0; i < count; i++) out_->append(pc::Cp437Glyph(c.glyph));
        Advance(count);
      }
      for (int i = 0; i < covered; i++) {
        drawn += !(have[x + i] == want[x + i]);
        have[x + i] = want[x + i];
      }
      x += covered;
    }
    return drawn;
  }

  // The colours a cell shows in, where the unseen ones are what the terminal has now:
  // every cell that shows in them can be drawn without a colour change.
  Cell ColoursFor(const Cell& c) const {
    return Cell{0, c.fg == kUnseen ? s_->fg : c.fg, c.bg == kUnseen ? s_->bg : c.bg};
  }

  void Cursor(const pc::Frame& frame) {
    const bool show = frame.cursor_visible && frame.cursor_x >= 0 && frame.cursor_x < kCols &&
                      frame.cursor_y >= 0 && frame.cursor_y < kRows;
    if (show) {
      MoveTo(frame.cursor_x, frame.cursor_y, nullptr, nullptr);
      if (s_->cursor_shown != 1) out_->append("\x1b[?25h");
      s_->cursor_shown = 1;
    } else {
      if (s_->cursor_shown != 0) out_->append("\x1b[?25l");
      s_->cursor_shown = 0;
    }
  }

 private:
  static size_t CsiSize(int n) {
    std::string s;
    AppendCsi(&s, n, 'b');
    return s.size();
  }

  // The cursor after `n` glyphs written from where it is. Past the screen's last column,
  // at the terminal's last column, its place is the terminal's own business (autowrap is
  // off, but terminals differ): unknown.
  void Advance(int n) {
    s_->x += n;
    if (s_->x >= kCols && right_edge_) s_->x = -1;
  }

  void Cup(int x, int y) {
    out_->append("\x1b[");
    if (oy_ + y != 0 || ox_ + x != 0) AppendNumber(out_, oy_ + y + 1);
    if (ox_ + x != 0) {
      out_->push_back(';');
      AppendNumber(out_, ox_ + x + 1);
    }
    out_->push_back('H');
    s_->x = x;
    s_->y = y;
  }

  // A short control sequence built without the heap.
  struct Seq {
    char bytes[32];
    int size = 0;
    void Add(const char* text) {
      while (*text) bytes[size++] = *text++;
    }
    void Number(int n) {
      char digits[12];
      int k = 0;
      do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n > 0);
      while (k > 0) bytes[size++] = digits[--k];
    }
    void Csi(int n, char final) {  // CSI n final, n left out when 1
      Add("\x1b[");
      if (n != 1) Number(n);
      bytes[size++] = final;
    }
  };

  // Moves the cursor to (x, y) by the shortest of: a full move; on the same row, a move
  // right or left, a column, or writing again the unchanged cells in between (when they
  // show in the current colours); from a row above, line feeds and a move on the row.
  void MoveTo(int x, int y, const Cell* want, const Cell* have) {
    if (s_->x == x && s_->y == y) return;
    Seq best;
    best.Add("\x1b[");
    if (oy_ + y != 0 || ox_ + x != 0) best.Number(oy_ + y + 1);
    if (ox_ + x != 0) {
      best.Add(";");
      best.Number(ox_ + x + 1);
    }
    best.Add("H");
    auto consider = [&](const Seq& candidate) {
      if (candidate.size < best.size) best = candidate;
    };
    // From column `from` of the screen (-1: not known) to x on the same row.
    auto horizontal = [&](int from, Seq* seq) {
      if (from < 0) {
        seq->Add("\x1b[");
        if (ox_ + x != 0) seq->Number(ox_ + x + 1);
        seq->Add("G");
      } else if (from < x) {
        seq->Csi(x - from, 'C');
      } else if (from > x) {
        seq->Csi(from - x, 'D');
      }
    };
    bool again = false;  // the cells in between written again instead
    if (s_->y == y) {
      Seq column;
      horizontal(-1, &column);
      consider(column);
      if (s_->x >= 0) {
        Seq relative;
        horizontal(s_->x, &relative);
        consider(relative);
      }
      if (want != nullptr && s_->x >= 0 && s_->x < x) {
        int bytes = 0;
        bool fits = true;
        for (int i = s_->x; i < x && fits && bytes < best.size; i++) {
          const Cell& c = want[i];
          fits = have[i] == c && (c.fg == kUnseen || c.fg == s_->fg) &&
                 (c.bg == kUnseen || c.bg == s_->bg);
          bytes += static_cast<int>(GlyphSize(c.glyph));
        }
        again = fits && bytes < best.size;
      }
    } else if (s_->y >= 0 && y > s_->y && y - s_->y <= 3) {
      Seq feeds;
      for (int i = s_->y; i < y; i++) feeds.Add("\n");
      if (s_->x >= 0) {
        Seq down = feeds;
        horizontal(s_->x, &down);
        consider(down);
      }
      Seq from_left;
      from_left.Add("\r");
      for (int i = s_->y; i < y; i++) from_left.Add("\n");
      if (ox_ + x > 0) horizontal(ox_ == 0 ? 0 : -1, &from_left);
      consider(from_left);
    }
    if (again) {
      for (int i = s_->x; i < x; i++) out_->append(pc::Cp437Glyph(want[i].glyph));
    } else {
      out_->append(best.bytes, static_cast<size_t>(best.size));
    }
    s_->x = x;
    s_->y = y;
  }

  void SetColours(const Cell& c) {
    const bool new_fg = c.fg != kUnseen && c.fg != s_->fg;
    const bool new_bg = c.bg != kUnseen && c.bg != s_->bg;
    if (!new_fg && !new_bg) return;
    out_->append("\x1b[");
    if (new_fg) AppendColour(out_, 38, c.fg, mode_);
    if (new_fg && new_bg) out_->push_back(';');
    if (new_bg) AppendColour(out_, 48, c.bg, mode_);
    out_->push_back('m');
    if (new_fg) s_->fg = c.fg;
    if (new_bg) s_->bg = c.bg;
  }

  ColorMode mode_;
  const Features& f_;
  int ox_, oy_;
  bool right_edge_;
  ScreenRenderer::State* s_;
  std::string* out_;
};

// Where the screen slid down since `have`: the top of the region and by how many lines,
// when moving it in the terminal saves more than `least` cells (lines = 0 when it does
// not).
struct Slide {
  int top = 0, lines = 0;
};
Slide FindSlide(const std::vector<Cell>& want, const std::vector<Cell>& have, int least) {
  constexpr int kMostLines = 4;
  // What it costs in cells to leave as it is, or to draw after a slide: the inserted
  // lines are redrawn whole.
  int same[kRows];
  for (int y = 0; y < kRows; y++) same[y] = Differ(&want[y * kCols], &have[y * kCols]);
  Slide best;
  int best_saving = least;
  for (int lines = 1; lines <= kMostLines; lines++) {
    int slid[kRows] = {};
    for (int y = lines; y < kRows; y++) {
      slid[y] = Differ(&want[y * kCols], &have[(y - lines) * kCols]);
    }
    // Saving for a region from `top` down: rows below the inserted lines.
    int below = 0;
    for (int top = kRows - lines - 1; top >= 0; top--) {
      below += same[top + lines] - slid[top + lines];
      int inserted = 0;
      for (int y = top; y < top + lines; y++) inserted += kCols - same[y];
      const int saving = below - inserted;
      if (saving > best_saving) {
        best_saving = saving;
        best = {top, lines};
      }
    }
  }
  return best;
}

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

void ScreenRenderer::SetOrigin(int col, int row, bool right_edge) {
  if (col != origin_x_ || row != origin_y_ || right_edge != right_edge_) Invalidate();
  origin_x_ = col;
  origin_y_ = row;
  right_edge_ = right_edge;
}

void ScreenRenderer::Invalidate() {
  sent_.assign(sent_.size(), kUnknownCell);
  state_ = State();
  // No palette colour is known to be set (no DAC colour has these bits).
  std::fill(std::begin(state_.palette), std::end(state_.palette), kUnseen);
}

size_t ScreenRenderer::Render(const pc::Frame& frame, std::string* out, bool commit) {
  const size_t start = out->size();
  if (features_.sync) out->append(kSyncBegin);
  const size_t body = out->size();
  State state = state_;
  FrameWriter writer(mode_, features_, origin_x_, origin_y_, right_edge_, &state, out);
  if (mode_ == ColorMode::Indexed16) writer.Palette(frame.dac);
  const size_t after_palette = out->size();

  const Palette palette = PaletteOf(frame, mode_);
  std::vector<Cell>& want = scratch_;
  for (int y = 0; y < kRows; y++) {
    for (int x = 0; x < kCols; x++) want[y * kCols + x] = CellAt(frame, x, y, palette);
  }
  std::vector<Cell> have_copy;
  std::vector<Cell>* have = &sent_;
  if (!commit) {
    have_copy = sent_;
    have = &have_copy;
  }
  const bool changed = !(want == *have);
  if (changed && features_.scroll) {
    // In 24-bit colour a slide that saves 16 cells or fewer costs more bytes than it saves
    // (the lines it frees are drawn with long colour sequences); with the palette and the
    // 256 colours every cell saved is bytes saved (bench/terminal: terminal_fade_bytes).
    const Slide slide = FindSlide(want, *have, mode_ == ColorMode::TrueColor ? 16 : 0);
    if (slide.lines > 0) writer.Scroll(slide.top, slide.lines, have);
  }
  // The cells in two orders, and the shorter output is sent: row by row, or colour by
  // colour (every cell of the first colour still to draw, top to bottom, then the next
  // colour), which trades colour changes for cursor moves where colours alternate along
  // the rows.
  size_t drawn = 0;
  if (changed) {
    struct Attempt {
      State state;
      std::vector<Cell> have;
      std::string out;
      size_t drawn = 0;
    };
    Attempt best;
    bool first_attempt = true;
    for (int order = 0; order < 2; order++) {
      Attempt a{state, *have, "", 0};
      FrameWriter w(mode_, features_, origin_x_, origin_y_, right_edge_, &a.state, &a.out);
      if (order == 0) {
        for (int y = 0; y < kRows; y++) a.drawn += w.Row(y, &want[y * kCols], &a.have[y * kCols]);
      } else {
        for (size_t first = 0;;) {
          while (first < want.size() && want[first] == a.have[first]) first++;
          if (first == want.size()) break;
          const Cell key = w.ColoursFor(want[first]);
          for (int y = static_cast<int>(first) / kCols; y < kRows; y++) {
            a.drawn += w.Row(y, &want[y * kCols], &a.have[y * kCols], &key);
          }
        }
      }
      if (first_attempt || a.out.size() < best.out.size()) best = std::move(a);
      first_attempt = false;
    }
    out->append(best.out);
    state = best.state;
    *have = std::move(best.have);
    drawn = best.drawn;
  }
  writer.Cursor(frame);
  // xterm shows a palette change at the next control sequence it reads, not at the OSC
  // itself: a frame that changes only the palette ends with one that changes nothing.
  if (out->size() == after_palette && after_palette != body &&
      features_.palette == PaletteSyntax::kOsc4) {
    out->append(state.cursor_shown == 1 ? "\x1b[?25h" : "\x1b[?25l");
  }
  if (out->size() == body) {
    out->resize(start);
  } else if (features_.sync) {
    out->append(kSyncEnd);
  }
  if (commit) state_ = state;
  return drawn;
}

void FramePump::OnFrame(const pc::Frame& frame) {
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

}  // namespace host::terminal
