// The palette mode in a real terminal that implements the palette: Debian's xterm in a
// private X server (Xvfb). The program finds out by itself that xterm can set its palette;
// a screenshot of the window at the title and at the menu shows every cell in the DAC's
// colours, as the VGA shows it; and at the end xterm's own palette is back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "tests/host/terminal/frames.h"
#include "tests/host/terminal/x11.h"
#include "tests/support/command.h"

namespace {

using termx::Have;
using termx::Image;
using termx::Process;
using termx::SettledScreenshot;
using termx::WindowNamed;
using termx::XServer;
using testcmd::Quote;

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "intro-xterm-" + std::to_string(getpid()) + "-" + name;
}

// A DAC entry of a recorded frame as 0xRRGGBB, by the VGA's rule.
uint32_t DacColour(const host::record::Frame& f, int entry) {
  auto level = [&](int i) { return static_cast<uint32_t>((f.dac[entry * 3 + i] * 255 + 31) / 63); };
  return level(0) << 16 | level(1) << 8 | level(2);
}

// Every pixel of every cell is one of the colours the VGA shows in that cell: a blank only
// its background, the full block only its foreground, any other glyph one of the two. A
// cell's outermost pixels are left out: the font's glyphs reach a pixel into the next cell.
void ExpectWindowShows(const Image& image, const host::record::Frame& f, bool blink_on) {
  ASSERT_EQ(image.width % 80, 0);
  ASSERT_EQ(image.height % 25, 0);
  const int cw = image.width / 80, ch = image.height / 25;
  int wrong = 0;
  for (int y = 0; y < 25; y++) {
    for (int x = 0; x < 80; x++) {
      const uint8_t code = f.Char(x, y), attr = f.Attr(x, y);
      const int bg = (attr >> 4) & 7;
      const int fg = (attr & 0x80) && !blink_on ? bg : attr & 15;
      std::set<uint32_t> allowed;
      const bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
      if (!blank) allowed.insert(DacColour(f, fg));
      if (code != 0xDB) allowed.insert(DacColour(f, bg));
      std::set<uint32_t> seen;
      for (int py = 1; py + 1 < ch; py++) {
        for (int px = 1; px + 1 < cw; px++) seen.insert(image.At(x * cw + px, y * ch + py));
      }
      for (uint32_t colour : seen) {
        if (allowed.count(colour) == 0 && wrong++ < 5) {
          char text[96];
          std::snprintf(text, sizeof text, "cell %d,%d (code %02X attr %02X) shows #%06X", x, y,
                        code, attr, colour);
          ADD_FAILURE() << text << ", frame " << f.number;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "cells with a colour the VGA does not show there";
}

// Two screenshots show the same inside every cell (the pixels that a neighbour's glyph
// reaches into depend on the order the cells were drawn in).
bool InteriorsAlike(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return false;
  const int cw = a.width / 80, ch = a.height / 25;
  for (int y = 0; y < a.height; y++) {
    for (int x = 0; x < a.width; x++) {
      const bool edge = x % cw == 0 || x % cw == cw - 1 || y % ch == 0 || y % ch == ch - 1;
      if (!edge && a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

// The cells (x, 0) for x < n of two screenshots are alike, pixel by pixel.
bool FirstCellsAlike(const Image& a, const Image& b, int n) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return false;
  const int cw = a.width / 80, ch = a.height / 25;
  for (int y = 0; y < ch; y++) {
    for (int x = 0; x < n * cw; x++) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

constexpr char kKeys[] = "+5000 Space +5000 Esc";

// What a run of the program in xterm showed.
struct Session {
  Image before, after;  // the shell's line in the indexed colours, before and after
  std::vector<Image> held;
  std::vector<bool> blink_on;
  std::string stats;  // the program's standard error
};

class TerminalInXterm : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xterm", "xdotool", "import"}) {
      if (!Have(program)) GTEST_SKIP() << program << " is not installed: no test in xterm";
    }
    // The run's frames, in virtual time without a display: the same as in xterm.
    const std::string rec_path = TempPath("pre.rec");
    ASSERT_EQ(testcmd::Run("cd " + Quote(INTRO_BUILD_DIR) + " && " + Env() +
                           "INTRO_DISPLAY=none INTRO_RECORD=" + Quote(rec_path) + " " +
                           Quote(INTRO_BINARY) + " >/dev/null 2>&1")
                  .status,
              0);
    std::string error;
    ASSERT_TRUE(host::record::ReadRecord(rec_path, &record_, &error)) << error;
    std::remove(rec_path.c_str());
    holds_ = {termtest::StillFrame(record_, "Press a key!"),
              termtest::StillFrame(record_, "Esc to quit")};
    ASSERT_GT(holds_[0], 0);
    ASSERT_GT(holds_[1], holds_[0]);
    ASSERT_FALSE(x_.Display().empty()) << "Xvfb did not start";
  }

  static std::string Env() {
    return "env -u COLORTERM INTRO_CLOCK=virtual INTRO_AUDIO=none INTRO_KEYS=" + Quote(kKeys) + " ";
  }

  // Runs the program in a new xterm with INTRO_TERMINAL_COLOUR=`colour`, held at the title
  // and at the menu. The shell before it and after it writes a line in the indexed colours
  // 1-7 and 9-15, as xterm's own palette has them.
  void RunInXterm(const std::string& colour, Session* session) {
    std::string marker = "\\033[0m\\033[H\\033[2J";
    for (int n : {31, 32, 33, 34, 35, 36, 37, 91, 92, 93, 94, 95, 96, 97}) {
      marker += "\\033[" + std::to_string(n) + "m#";
    }
    marker += "\\033[0m";
    const std::string go = TempPath("go");
    const std::string err = TempPath("err");
    std::remove(go.c_str());
    const std::string script =
        "cd " + Quote(INTRO_BUILD_DIR) + "; printf " +
        Quote(marker + "\\033]2;intro ready\\033\\\\") + "; while [ ! -e " + Quote(go) +
        " ]; do sleep 0.05; done; " + Env() + "INTRO_TERMINAL_COLOUR=" + colour +
        " INTRO_TERMINAL_STATS=1 INTRO_TERMINAL_HOLD=" + std::to_string(holds_[0]) + "," +
        std::to_string(holds_[1]) + " " + Quote(INTRO_BINARY) + " 2>" + Quote(err) + "; printf " +
        Quote(marker + "\\033]2;intro after\\033\\\\") + "; sleep 60";
    // On a busy machine an xterm now and then never shows its window: it is started again,
    // twice at most, and what it said is kept for the failure.
    const std::string xterm_err = TempPath("xterm-err");
    std::unique_ptr<Process> xterm;
    std::string window;
    for (int attempt = 0; attempt < 3 && window.empty(); attempt++) {
      xterm.reset();
      xterm = std::make_unique<Process>(
          std::vector<std::string>{"xterm",     "-geometry",
                                   "80x25+0+0", "-b",
                                   "0",         "-bw",
                                   "0",         "+sb",
                                   "-fa",       "DejaVu Sans Mono:antialias=false",
                                   "-fs",       "10",
                                   "-tn",       "xterm-256color",
                                   "-T",        "intro-xterm",
                                   "-e",        "sh",
                                   "-c",        script},
          x_.Display(), -1, xterm_err);
      window = WindowNamed(x_, "intro ready");
    }
    ASSERT_FALSE(window.empty()) << "xterm did not start: "
                                 << testcmd::Run("cat " + Quote(xterm_err)).out;
    session->before = SettledScreenshot(x_, window);
    std::ofstream(go).put('\n');
    for (int frame : holds_) {
      const std::string held = "intro held at frame " + std::to_string(frame) + " blink ";
      ASSERT_FALSE(WindowNamed(x_, held).empty()) << "never held at frame " << frame;
      session->blink_on.push_back(x_.Run("xdotool getwindowname " + window) == held + "on\n");
      session->held.push_back(SettledScreenshot(x_, window));
      x_.Run("xdotool mousemove 10 10 key x");  // the hold's byte, typed into xterm
    }
    ASSERT_FALSE(WindowNamed(x_, "intro after").empty()) << "the program did not end";
    session->after = SettledScreenshot(x_, window);
    session->stats = testcmd::Run("cat " + Quote(err)).out;
    std::remove(err.c_str());
    std::remove(go.c_str());
    std::remove(xterm_err.c_str());
  }

  XServer x_;
  host::record::Record record_;
  std::vector<int> holds_;
};

// xterm answers the start-up query for a palette colour, so the program draws in the 16
// indexed colours with the DAC as xterm's palette. Every cell shows the DAC's colours, as
// in 24-bit colour, the picture inside the cells is the one 24-bit colour draws, and at
// the end xterm's palette is its own again.
TEST_F(TerminalInXterm, PaletteModeShowsTheDacColoursAsTrueColourDoes) {
  Session palette, direct;
  ASSERT_NO_FATAL_FAILURE(RunInXterm("", &palette));
  ASSERT_NO_FATAL_FAILURE(RunInXterm("24bit", &direct));
  EXPECT_NE(palette.stats.find("intro: terminal: colour palette; REP, ECH, scroll\n"),
            std::string::npos)
      << palette.stats;
  EXPECT_NE(direct.stats.find("intro: terminal: colour 24bit; REP, ECH, scroll\n"),
            std::string::npos)
      << direct.stats;
  for (size_t i = 0; i < holds_.size(); i++) {
    SCOPED_TRACE("frame " + std::to_string(holds_[i]));
    const host::record::Frame& frame = *record_.At(static_cast<uint32_t>(holds_[i]));
    ExpectWindowShows(palette.held[i], frame, palette.blink_on[i]);
    ExpectWindowShows(direct.held[i], frame, direct.blink_on[i]);
    if (palette.blink_on[i] == direct.blink_on[i]) {
      EXPECT_TRUE(InteriorsAlike(palette.held[i], direct.held[i]))
          << "the palette's picture differs from 24-bit colour's";
    }
  }
  EXPECT_TRUE(FirstCellsAlike(palette.before, palette.after, 14))
      << "xterm's palette not given back";
}

}  // namespace
