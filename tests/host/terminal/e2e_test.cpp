// The music disk in a terminal: the real program in a private tmux server at 80x25, in
// virtual time with a key script. The terminal front-end's test hold stops the program at
// chosen frames; what tmux then shows is compared with the frame record of the same run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "data/cp437.h"
#include "host/record/record.h"
#include "host/terminal/keys.h"
#include "host/terminal/screen.h"
#include "tests/host/terminal/frames.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

namespace {

using termtest::GlyphRow;
using termtest::StillFrame;

// The frame record a run wrote; empty, with a failure, when it cannot be read whole.
host::record::Record ReadRecordOf(const std::string& path) {
  host::record::Record record;
  std::string error;
  if (!host::record::ReadRecord(path, &record, &error)) {
    ADD_FAILURE() << error;
    record.frames.clear();
  }
  return record;
}

using testcmd::Quote;
using testcmd::WaitFor;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// A private tmux server, set up as a user's terminal with 24-bit colour would be.
class Tmux {
 public:
  Tmux() {
    static int serial = 0;
    name_ = "intro-terminal-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  }
  ~Tmux() { Run("kill-server"); }
  std::string Run(const std::string& args) const {
    return testcmd::Run("tmux -L " + name_ + " -f /dev/null " + args + " 2>&1").out;
  }
  // Runs `command` in a shell in an 80x25 pane; the shell stays after it, so that the
  // pane keeps everything the program wrote. Without `colorterm` the pane has no
  // COLORTERM: the program must find out from tmux itself what it can show.
  // `term` is tmux's default-terminal: TERM in the pane.
  void Start(const std::string& command, int rows = 25, bool colorterm = true,
             const std::string& term = "tmux-256color") const {
    const std::string shell = "cd " + Quote(INTRO_BUILD_DIR) +
                              " && printf 'C:\\\\INTRO>intro\\n'; " + command +
                              "; echo \"intro-ended $?\"; sleep 120";
    Run("start-server \\; set -g default-terminal " + term +
        " \\; set -as terminal-overrides "
        "',*:RGB' \\; set -g status off \\; " +
        std::string(colorterm ? "" : "set-environment -gu COLORTERM \\; ") +
        "new-session -d -x 80 -y " + std::to_string(rows) +
        (colorterm ? " -e COLORTERM=truecolor " : " ") + Quote(shell));
  }
  // An interactive shell with job control in an 80x25 pane, in the build directory, as a
  // user's terminal has it; commands are typed into it.
  void StartShell() const {
    Run("start-server \\; set -g default-terminal tmux-256color \\; set -as terminal-overrides "
        "',*:RGB' \\; new-session -d -x 80 -y 25 -c " +
        Quote(INTRO_BUILD_DIR) +
        " -e COLORTERM=truecolor -e PS1='$ ' 'bash --norc --noprofile -i'");
  }
  void Type(const std::string& line) const {
    Run("send-keys -l " + Quote(line));
    Run("send-keys Enter");
  }
  const std::string& Name() const { return name_; }
  std::string Display(const std::string& format) const {
    return Trimmed(Run("display -p " + Quote(format)));
  }
  std::string Capture(bool escapes) const {
    return Run(std::string("capture-pane -p -N") + (escapes ? " -e" : ""));
  }
  // The pane's text, line by line, without trailing blanks.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::stringstream pane(Capture(false));
    for (std::string line; std::getline(pane, line);) lines.push_back(Trimmed(line));
    return lines;
  }
  // Waits for the shell's line after the program ("intro-ended STATUS").
  bool WaitForEnd() const {
    return WaitFor([this] { return Capture(false).find("intro-ended") != std::string::npos; });
  }

 private:
  std::string name_;
};

// The terminal outside a tmux server: a second server whose 80x25 pane is a client of the
// first. Its pane shows what the first passes on to the terminal outside it (tmux keeps a
// palette of its own per pane, which capture-pane does not show but applies here).
class Outside {
 public:
  explicit Outside(const Tmux& inner) {
    outer_.Run(
        "start-server \\; set -g default-terminal tmux-256color \\; set -g status off "
        "\\; new-session -d -x 80 -y 25 " +
        Quote("TERM=tmux-256color exec tmux -L " + inner.Name() + " -f /dev/null attach"));
  }
  // The pane once it shows the same text as `inner`'s.
  std::string CaptureWhenLike(const Tmux& inner) const {
    EXPECT_TRUE(WaitFor([&] { return outer_.Lines() == inner.Lines(); }))
        << "outside:\n"
        << outer_.Capture(false) << "inside:\n"
        << inner.Capture(false);
    return outer_.Capture(true);
  }

 private:
  Tmux outer_;
};

bool HaveTmux() {
  return !testcmd::Run("command -v tmux").out.empty();
}

// The program's settings for a run; `colour` is INTRO_TERMINAL_COLOUR (empty: the mode the
// terminal's capabilities give, in tmux 3.3 its palette).
std::string Env(const std::string& keys, const std::string& record, const std::string& holds,
                const std::string& colour = "24bit") {
  std::string env = "env INTRO_CLOCK=virtual INTRO_AUDIO=none INTRO_KEYS=" + Quote(keys) +
                    " INTRO_RECORD=" + Quote(record) + " INTRO_TERMINAL_COLOUR=" + colour;
  if (!holds.empty()) env += " INTRO_TERMINAL_HOLD=" + holds;
  return env;
}

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "intro-terminal-" + std::to_string(getpid()) + "-" + name;
}

struct Shown {
  std::string glyph, fg, bg;
};

// The cells of `capture-pane -e`: glyphs with the colours its SGR sequences give them.
std::vector<std::vector<Shown>> ParseCapture(const std::string& capture) {
  std::vector<std::vector<Shown>> rows(1);
  std::string fg = "default", bg = "default";
  for (size_t i = 0; i < capture.size();) {
    const auto b = static_cast<unsigned char>(capture[i]);
    if (b == '\n') {
      rows.emplace_back();
      i++;
    } else if (b == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      const size_t end = capture.find('m', i);
      std::vector<int> p;
      std::stringstream ss(capture.substr(i + 2, end - i - 2));
      for (std::string item; std::getline(ss, item, ';');) p.push_back(std::atoi(item.c_str()));
      if (p.empty()) p.push_back(0);
      for (size_t k = 0; k < p.size(); k++) {
        if (p[k] == 0) {
          fg = bg = "default";
        } else if (p[k] == 39) {
          fg = "default";
        } else if (p[k] == 49) {
          bg = "default";
        } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
          (p[k] == 38 ? fg : bg) = std::to_string(p[k + 2]) + "," + std::to_string(p[k + 3]) + "," +
                                   std::to_string(p[k + 4]);
          k += 4;
        } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (p[k] == 38 ? fg : bg) = "idx" + std::to_string(p[k + 2]);
          k += 2;
        } else if (p[k] == 58 && k + 1 < p.size()) {
          k += p[k + 1] == 2 ? 4 : 2;  // the underline's colour: not one the program sets
        } else {
          (p[k] >= 40 ? bg : fg) = "sgr" + std::to_string(p[k]);
        }
      }
      i = end + 1;
    } else {
      const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      rows.back().push_back(Shown{capture.substr(i, len), fg, bg});
      i += len;
    }
  }
  return rows;
}

std::string Rgb(const host::record::Frame& f, int entry) {
  auto s = [](uint8_t v) { return std::to_string(std::lround(v * 255.0 / 63)); };
  return s(f.dac[entry * 3]) + "," + s(f.dac[entry * 3 + 1]) + "," + s(f.dac[entry * 3 + 2]);
}

// The colour a cell shows as capture-pane says it: 24-bit, or in `indexed` the nearest
// entry of the 256-colour palette.
std::string Colour(const host::record::Frame& f, int entry, bool indexed) {
  if (!indexed) return Rgb(f, entry);
  auto s = [&](int c) { return host::terminal::ScaleLevel(f.dac[entry * 3 + c]); };
  return "idx" + std::to_string(host::terminal::Nearest256(s(0), s(1), s(2)));
}

// What tmux shows against what the VGA shows for the recorded frame: in 24-bit colour, or
// with `indexed` in the nearest of the 256 colours.
void ExpectPaneShows(const std::string& capture, const host::record::Frame& f, bool blink_on,
                     bool indexed = false) {
  const auto rows = ParseCapture(capture);
  ASSERT_GE(rows.size(), 25u);
  int wrong = 0;
  for (int y = 0; y < 25; y++) {
    ASSERT_EQ(rows[y].size(), 80u) << "row " << y << " of the pane is not 80 cells";
    for (int x = 0; x < 80; x++) {
      const uint8_t ch = f.text[(y * 80 + x) * 2], attr = f.text[(y * 80 + x) * 2 + 1];
      const int bg = (attr >> 4) & 7;
      const int fg = (attr & 0x80) && !blink_on ? bg : attr & 15;
      const Shown& c = rows[y][x];
      // What cannot be seen may be anything: a blank's foreground, a full block's background.
      const bool blank = std::string(pc::Cp437Glyph(ch)) == " ";
      const std::string want_fg = Colour(f, fg, indexed), want_bg = Colour(f, bg, indexed);
      if (c.glyph != pc::Cp437Glyph(ch) || (ch != 0xDB && c.bg != want_bg) ||
          (!blank && c.fg != want_fg)) {
        if (wrong++ < 5) {
          ADD_FAILURE() << "cell " << x << "," << y << ": pane '" << c.glyph << "' " << c.fg
                        << " on " << c.bg << ", frame " << f.number << " '" << pc::Cp437Glyph(ch)
                        << "' " << want_fg << " on " << want_bg;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "cells that differ";
}

class TerminalEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: no end-to-end terminal test";
  }
  // The holds: the title and the menu, each once its fade-in is over.
  void FindHolds(const std::string& keys) {
    const std::string rec = TempPath("pre.rec");
    const std::string cmd = "cd " + Quote(INTRO_BUILD_DIR) + " && " + Env(keys, rec, "") +
                            " INTRO_DISPLAY=none " + Quote(INTRO_BINARY) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto record = ReadRecordOf(rec);
    std::remove(rec.c_str());
    pre_ = record;
    title_ = StillFrame(record, "Press a key!");
    menu_ = StillFrame(record, "Esc to quit");
    ASSERT_GT(title_, 0) << "no still title in the record";
    ASSERT_GT(menu_, title_) << "no still menu after the title in the record";
  }
  // Waits for the hold at `frame`; returns the blink phase it shows.
  bool WaitForHold(const Tmux& tmux, int frame) {
    const std::string want = "intro held at frame " + std::to_string(frame) + " blink ";
    std::string title;
    EXPECT_TRUE(WaitFor([&] {
      title = tmux.Display("#{pane_title}");
      return title.rfind(want, 0) == 0;
    })) << "never held at frame "
        << frame << "; the title is '" << title << "'";
    return title == want + "on";
  }
  int title_ = -1, menu_ = -1;
  host::record::Record pre_;  // the run without a display: the same frames, in virtual time
};

constexpr char kKeys[] = "+5000 Space +5000 Esc";

TEST_F(TerminalEndToEnd, TitleAndMenuAsRecordedThenTheLastScreenStays) {
  FindHolds(kKeys);
  const std::string rec = TempPath("run.rec");
  Tmux tmux;
  tmux.Start(Env(kKeys, rec, std::to_string(title_) + "," + std::to_string(menu_)) + " " +
             Quote(INTRO_BINARY));
  const bool title_blink = WaitForHold(tmux, title_);
  const std::string title_capture = tmux.Capture(true);
  EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "1 0")
      << "the title is drawn in the alternate screen without a cursor";
  tmux.Run("send-keys x");
  const bool menu_blink = WaitForHold(tmux, menu_);
  const std::string menu_capture = tmux.Capture(true);
  tmux.Run("send-keys x");
  ASSERT_TRUE(tmux.WaitForEnd());

  const auto record = ReadRecordOf(rec);
  std::remove(rec.c_str());
  ASSERT_FALSE(record.frames.empty());
  {
    SCOPED_TRACE("title");
    ExpectPaneShows(title_capture, *record.At(title_), title_blink);
  }
  {
    SCOPED_TRACE("menu");
    ExpectPaneShows(menu_capture, *record.At(menu_), menu_blink);
  }

  // Restored: the normal screen, the cursor shown; under the command, the last screen's
  // text, the closing line first, then the shell.
  EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "0 1");
  const std::vector<std::string> lines = tmux.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "C:\\INTRO>intro");
  EXPECT_EQ(lines[1], "Tarvok");
  const auto& last = record.frames.back();
  size_t at = 1;
  int shown = 0;
  for (int y = 0; y < 25; y++) {
    if (Trimmed(GlyphRow(last, y)).empty()) continue;
    shown = y + 1;
  }
  for (int y = 0; y < shown; y++, at++) {
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], Trimmed(GlyphRow(last, y))) << "row " << y << " of the last screen";
  }
  ASSERT_LT(at, lines.size());
  EXPECT_EQ(lines[at], "intro-ended 0") << "the shell goes on right under the last screen";
}

// A terminal one row short shows the notice alone; once resized it shows the screen.
TEST_F(TerminalEndToEnd, SmallTerminalShowsANoticeUntilResized) {
  FindHolds(kKeys);
  const std::string rec = TempPath("small.rec");
  Tmux tmux;
  tmux.Start(Env(kKeys, rec, std::to_string(title_) + "," + std::to_string(menu_)) + " " +
                 Quote(INTRO_BINARY),
             24);
  WaitForHold(tmux, title_);
  const std::vector<std::string> lines = tmux.Lines();
  int written = 0;
  for (const std::string& line : lines) written += !line.empty();
  EXPECT_EQ(written, 1) << "only the notice: " << tmux.Capture(false);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[11], "          intro needs a terminal of at least 80x25 - this one is 80x24")
      << "centred on the middle row";
  tmux.Run("resize-window -x 80 -y 25");
  tmux.Run("send-keys x");
  const bool menu_blink = WaitForHold(tmux, menu_);
  const std::string menu_capture = tmux.Capture(true);
  tmux.Run("send-keys x");
  ASSERT_TRUE(tmux.WaitForEnd());
  const auto record = ReadRecordOf(rec);
  std::remove(rec.c_str());
  ASSERT_FALSE(record.frames.empty());
  ExpectPaneShows(menu_capture, *record.At(menu_), menu_blink);
}

// The program run in the pane: the shell's child (env runs it in its own place).
pid_t ProgramPid(const Tmux& tmux) {
  const std::string shell = tmux.Display("#{pane_pid}");
  std::string children;
  WaitFor([&] {
    children = Trimmed(testcmd::Run("cat /proc/" + shell + "/task/" + shell + "/children").out);
    return !children.empty();
  });
  return std::atoi(children.c_str());
}

// Every way out gives the terminal back: signals from outside, and Ctrl+C typed while the
// title shows (the hold takes the first byte, the program reads the second).
TEST_F(TerminalEndToEnd, WaysOutRestoreTheTerminal) {
  FindHolds(kKeys);
  struct Way {
    const char* name;
    int signal;  // 0: typed
    const char* keys;
    int status;
  };
  const Way kWays[] = {
      {"SIGTERM", SIGTERM, nullptr, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, nullptr, 128 + SIGHUP},
      {"Ctrl+C", 0, "x C-c", 130},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const std::string rec = TempPath("way.rec");
    Tmux tmux;
    tmux.Start(Env(kKeys, rec, std::to_string(title_)) + " " + Quote(INTRO_BINARY));
    WaitForHold(tmux, title_);
    ASSERT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "1 0");
    if (way.signal != 0) {
      const pid_t program = ProgramPid(tmux);
      ASSERT_GT(program, 0);
      ASSERT_EQ(kill(program, way.signal), 0);
    } else {
      tmux.Run(std::string("send-keys ") + way.keys);
    }
    ASSERT_TRUE(tmux.WaitForEnd());
    EXPECT_NE(tmux.Capture(false).find("intro-ended " + std::to_string(way.status)),
              std::string::npos)
        << tmux.Capture(false);
    EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "0 1");
    std::remove(rec.c_str());
  }
}

// The process of the program, the pane's shell's child (env runs it in its own place).
pid_t ProgramOf(const Tmux& tmux) {
  const std::string shell = tmux.Display("#{pane_pid}");
  std::string children;
  EXPECT_TRUE(WaitFor([&] {
    children = Trimmed(testcmd::Run("cat /proc/" + shell + "/task/" + shell + "/children").out);
    return !children.empty();
  }));
  return std::atoi(children.c_str());
}

// tmux 3.3 with 24-bit colour for the terminal outside it, and no COLORTERM in the pane:
// the program learns from tmux's own answer what it is, draws the cells in the 16 indexed
// colours and sets the pane's palette to the DAC, and the terminal outside gets every
// cell in the DAC's exact colours, on the title and on the menu.
TEST_F(TerminalEndToEnd, PaletteModeInTmuxShowsTheDacColoursOutside) {
  FindHolds(kKeys);
  const std::string rec = TempPath("palette.rec");
  const std::string err = TempPath("palette.err");
  Tmux tmux;
  tmux.Start("env -u COLORTERM INTRO_TERMINAL_STATS=1 " +
                 Env(kKeys, rec, std::to_string(title_) + "," + std::to_string(menu_), "") + " " +
                 Quote(INTRO_BINARY) + " 2>" + Quote(err),
             25, false);
  Outside outside(tmux);
  const bool title_blink = WaitForHold(tmux, title_);
  const std::string title_inside = tmux.Capture(true);
  const std::string title_outside = outside.CaptureWhenLike(tmux);
  tmux.Run("send-keys x");
  const bool menu_blink = WaitForHold(tmux, menu_);
  const std::string menu_outside = outside.CaptureWhenLike(tmux);
  tmux.Run("send-keys x");
  ASSERT_TRUE(tmux.WaitForEnd());
  const auto record = ReadRecordOf(rec);
  std::remove(rec.c_str());
  ASSERT_FALSE(record.frames.empty());
  EXPECT_EQ(title_inside.find(";2;"), std::string::npos) << "inside, indexed colours only";
  {
    SCOPED_TRACE("title");
    ExpectPaneShows(title_outside, *record.At(title_), title_blink);
  }
  {
    SCOPED_TRACE("menu");
    ExpectPaneShows(menu_outside, *record.At(menu_), menu_blink);
  }
  const std::string stats = testcmd::Run("cat " + Quote(err)).out;
  std::remove(err.c_str());
  EXPECT_NE(stats.find("intro: terminal: colour palette; REP (ASCII), scroll\n"), std::string::npos)
      << stats;
}

// A common tmux set-up: default-terminal "xterm-256color", whose entry has REP. tmux 3.3
// repeats only ASCII characters; knowing from tmux's answer that it talks to tmux, the
// program repeats no other, and the terminal outside shows every cell of the title and
// the menu in the DAC's colours.
TEST_F(TerminalEndToEnd, TmuxWithXtermsEntryShowsThePicture) {
  FindHolds(kKeys);
  const std::string rec = TempPath("xterm-entry.rec");
  const std::string err = TempPath("xterm-entry.err");
  Tmux tmux;
  tmux.Start("env -u COLORTERM INTRO_TERMINAL_STATS=1 " +
                 Env(kKeys, rec, std::to_string(title_) + "," + std::to_string(menu_), "") + " " +
                 Quote(INTRO_BINARY) + " 2>" + Quote(err),
             25, false, "xterm-256color");
  Outside outside(tmux);
  const bool title_blink = WaitForHold(tmux, title_);
  const std::string title_outside = outside.CaptureWhenLike(tmux);
  tmux.Run("send-keys x");
  const bool menu_blink = WaitForHold(tmux, menu_);
  const std::string menu_outside = outside.CaptureWhenLike(tmux);
  tmux.Run("send-keys x");
  ASSERT_TRUE(tmux.WaitForEnd());
  const auto record = ReadRecordOf(rec);
  std::remove(rec.c_str());
  ASSERT_FALSE(record.frames.empty());
  {
    SCOPED_TRACE("title");
    ExpectPaneShows(title_outside, *record.At(title_), title_blink);
  }
  {
    SCOPED_TRACE("menu");
    ExpectPaneShows(menu_outside, *record.At(menu_), menu_blink);
  }
  const std::string stats = testcmd::Run("cat " + Quote(err)).out;
  std::remove(err.c_str());
  EXPECT_NE(stats.find("intro: terminal: colour palette; REP (ASCII), ECH, scroll\n"),
            std::string::npos)
      << stats;
}

// The 25 rows of a recorded frame as the pane's lines are read (trailing blanks left out).
std::vector<std::string> FrameLines(const host::record::Frame& f) {
  std::vector<std::string> lines;
  for (int y = 0; y < 25; y++) lines.push_back(Trimmed(GlyphRow(f, y)));
  return lines;
}

// GNU screen started as `screen -T xterm-256color` in the tmux pane, COLORTERM=truecolor
// inherited from outside: screen has no REP, erases in the default background and keeps
// no 24-bit colours, whatever the entry and COLORTERM say, and sets STY. The program
// takes 256 colours and repeats nothing, and tmux outside screen shows every cell of the
// title and the menu in the nearest of the 256 colours. screen keeps the window title to
// itself: its last line, under the 80x25 window, shows it, and so tells the hold.
TEST_F(TerminalEndToEnd, ScreenWithXtermsEntryShowsThePicture) {
  if (testcmd::Run("command -v screen").out.empty()) {
    GTEST_SKIP() << "GNU screen is not installed";
  }
  FindHolds(kKeys);
  const std::string rec = TempPath("screen.rec");
  const std::string err = TempPath("screen.err");
  std::string sockets = TempPath("screen-XXXXXX");
  ASSERT_NE(mkdtemp(sockets.data()), nullptr);
  const std::string screenrc = sockets + "/screenrc";
  {
    std::ofstream f(screenrc);
    f << "hardstatus alwayslastline \"%h\"\n";
  }
  const std::string program =
      "INTRO_TERMINAL_STATS=1 " +
      Env(kKeys, rec, std::to_string(title_) + "," + std::to_string(menu_), "") + " " +
      Quote(INTRO_BINARY) + " 2>" + Quote(err);
  Tmux tmux;
  tmux.Start("env -u TMUX SCREENDIR=" + Quote(sockets) + " screen -c " + Quote(screenrc) +
                 " -T xterm-256color sh -c " + Quote(program),
             26);
  const auto shows = [&](int frame) {
    const std::string held = "intro held at frame " + std::to_string(frame) + " blink ";
    std::vector<std::string> lines;
    EXPECT_TRUE(WaitFor([&] {
      lines = tmux.Lines();
      return lines.size() >= 26 && lines[25].rfind(held, 0) == 0;
    })) << "never held at frame "
        << frame << ":\n"
        << tmux.Capture(false);
    lines.resize(26);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 25),
              FrameLines(*pre_.At(frame)));
  };
  shows(title_);
  const std::string title_capture = tmux.Capture(true);
  tmux.Run("send-keys x");
  shows(menu_);
  const std::string menu_capture = tmux.Capture(true);
  tmux.Run("send-keys x");
  ASSERT_TRUE(tmux.WaitForEnd());
  const auto record = ReadRecordOf(rec);
  std::remove(rec.c_str());
  testcmd::Run("rm -rf " + Quote(sockets));
  ASSERT_FALSE(record.frames.empty());
  // Held at the frame: the blink phase is that frame's.
  for (const auto& [name, frame, capture] :
       {std::tuple{"title", title_, title_capture}, std::tuple{"menu", menu_, menu_capture}}) {
    SCOPED_TRACE(name);
    const host::record::Frame& f = *record.At(frame);
    ExpectPaneShows(capture, f, pc::BlinkOn(static_cast<uint64_t>(frame)), true);
  }
  const std::string stats = testcmd::Run("cat " + Quote(err)).out;
  std::remove(err.c_str());
  EXPECT_NE(stats.find("intro: terminal: colour 256; scroll\n"), std::string::npos) << stats;
}

// The palette the program set is given back on every way out: after the program the
// shell's line in the 16 indexed colours reaches the terminal outside tmux as indexed
// colours, not as the DAC's last colours.
TEST_F(TerminalEndToEnd, PaletteRestoredOnEveryWayOut) {
  FindHolds(kKeys);
  struct Way {
    const char* name;
    int signal;        // 0: typed
    const char* keys;  // the hold's byte, then for Ctrl+C the program's
    int status;
    int or_status;  // a build with AddressSanitizer reports a fault, then aborts
  };
  const Way kWays[] = {
      {"the end (the key script's Esc)", 0, "x", 0, 0},
      {"Ctrl+C", 0, "x C-c", 130, 130},
      {"SIGTERM", SIGTERM, nullptr, 128 + SIGTERM, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, nullptr, 128 + SIGHUP, 128 + SIGHUP},
      {"SIGQUIT", SIGQUIT, nullptr, 128 + SIGQUIT, 128 + SIGQUIT},
      {"a crash", SIGSEGV, nullptr, 128 + SIGSEGV, 128 + SIGABRT},
  };
  // After the program, in every indexed colour but black: 1-7 and 9-15.
  std::string marker;
  for (int n : {31, 32, 33, 34, 35, 36, 37, 91, 92, 93, 94, 95, 96, 97}) {
    marker += "\\033[" + std::to_string(n) + "m#";
  }
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    Tmux tmux;
    tmux.Start(Env(kKeys, "", std::to_string(title_), "") + " " + Quote(INTRO_BINARY) +
               "; s=$?; printf '\\033[0mmarker:" + marker + "\\033[0m\\n'; (exit $s)");
    Outside outside(tmux);
    const bool blink = WaitForHold(tmux, title_);
    const std::string held = outside.CaptureWhenLike(tmux);
    if (way.signal != 0) {
      const pid_t program = ProgramOf(tmux);
      ASSERT_GT(program, 0);
      ASSERT_EQ(kill(program, way.signal), 0);
    } else {
      tmux.Run(std::string("send-keys ") + way.keys);
    }
    ASSERT_TRUE(tmux.WaitForEnd());
    const std::string pane = tmux.Capture(false);
    EXPECT_TRUE(pane.find("intro-ended " + std::to_string(way.status)) != std::string::npos ||
                pane.find("intro-ended " + std::to_string(way.or_status)) != std::string::npos)
        << pane;
    {
      SCOPED_TRACE("held: the palette set");
      ExpectPaneShows(held, *pre_.At(title_), blink);
    }
    const auto rows = ParseCapture(outside.CaptureWhenLike(tmux));
    bool found = false;
    for (const auto& row : rows) {
      std::string text;
      for (const Shown& c : row) text += c.glyph;
      if (text.rfind("marker:", 0) != 0) continue;
      found = true;
      ASSERT_GE(row.size(), 7u + 14);
      for (size_t i = 7; i < 7 + 14; i++) {
        EXPECT_EQ(row[i].fg.rfind("sgr", 0), 0u)
            << "colour " << i - 7 << " reaches the outside as " << row[i].fg;
      }
    }
    EXPECT_TRUE(found) << "no marker line";
  }
}

// Keys typed at the menu, all at once while it is held: a key flood keeps only what the
// BIOS buffer and the terminal's bound queue hold, and Alt+letter is no Esc. The key
// script's Esc a minute later (and one more, should it find a page open) ends the run,
// so the record tells how many pages the typed keys opened and that nothing else ended it.
TEST_F(TerminalEndToEnd, KeyFloodsAndAltKeysOnTheMenu) {
  const std::string keys = "+5000 Space +60000 Esc +5000 Esc";
  FindHolds(keys);
  auto times = [](const std::string& key, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += " " + key;
    return r;
  };
  struct Case {
    const char* name;
    std::string typed;  // tmux key names
    int min_returns, max_returns;
  };
  // An Enter on the menu opens a page, the next one returns to the menu.
  const int most = static_cast<int>(15 + host::terminal::KeyQueue::kBound) / 2 + 1;
  const Case kCases[] = {
      {"Enter held", times("Enter", 200), 5, most},
      {"Alt+X, then a page and back", " M-x Enter Enter M-X", 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string rec = TempPath("flood.rec");
    Tmux tmux;
    tmux.Start(Env(keys, rec, std::to_string(menu_)) + " " + Quote(INTRO_BINARY));
    WaitForHold(tmux, menu_);
    tmux.Run("send-keys x" + c.typed);  // the hold takes the x
    ASSERT_TRUE(
        WaitFor([&] { return tmux.Capture(false).find("intro-ended") != std::string::npos; }, 90));
    EXPECT_NE(tmux.Capture(false).find("intro-ended 0"), std::string::npos) << tmux.Capture(false);
    const auto record = ReadRecordOf(rec);
    std::remove(rec.c_str());
    ASSERT_FALSE(record.frames.empty());
    int returns = 0;
    bool on_menu = true;
    for (const host::record::Frame& f : record.frames) {
      if (f.number <= static_cast<uint64_t>(menu_)) continue;
      const bool menu = GlyphRow(f, 24).find("Esc to quit") != std::string::npos;
      if (!on_menu && menu) returns++;
      on_menu = menu;
    }
    EXPECT_GE(returns, c.min_returns);
    EXPECT_LE(returns, c.max_returns);
    // The script's Esc comes 65 s after the start.
    EXPECT_GT(record.frames.back().number, pc::FrameAtTime(65'000'000'000))
        << "the run ended before the script's Esc";
  }
}

// A stop (Ctrl+Z, or SIGTSTP from outside) gives the terminal back as at the end: the
// normal screen, the cursor, the line settings, and the shell's "Stopped" and prompt land
// there; fg (SIGCONT) takes it again: the alternate screen, the whole screen redrawn, keys
// read one by one without Enter (raw mode). In an interactive shell with job control, in
// real time, on the title, which waits for a key.
TEST_F(TerminalEndToEnd, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  if (testcmd::Run("command -v bash").out.empty()) GTEST_SKIP() << "no bash for job control";
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl+Z" : "SIGTSTP");
    Tmux tmux;
    tmux.StartShell();
    WaitFor([&] { return tmux.Capture(false).find("$") != std::string::npos; }, 10);
    tmux.Type("INTRO_AUDIO=none " + Quote(INTRO_BINARY));
    auto screen = [&] {
      std::string text;
      for (const std::string& line : tmux.Lines()) text += line + "\n";
      return text;
    };
    std::string title;
    ASSERT_TRUE(WaitFor([&] {
      const std::string now = screen();
      const bool still = now.find("Press a key!") != std::string::npos && now == title;
      title = now;
      if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return still;
    })) << "no still title: "
        << title;
    ASSERT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "1 0");
    const pid_t program = ProgramPid(tmux);
    ASSERT_GT(program, 0);

    if (typed) {
      tmux.Run("send-keys C-z");
    } else {
      ASSERT_EQ(kill(program, SIGTSTP), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return screen().find("Stopped") != std::string::npos; }, 5))
        << screen();
    EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "0 1")
        << "the shell's lines on the normal screen, with the cursor";

    tmux.Type("fg");
    EXPECT_TRUE(WaitFor([&] { return tmux.Display("#{alternate_on} #{cursor_flag}") == "1 0"; }, 5))
        << "continued, the terminal is taken again";
    EXPECT_TRUE(WaitFor([&] { return screen() == title; }, 5)) << "redrawn:\n" << screen();

    // One key, no Enter: in raw mode it leaves the title at once; then Esc on the menu.
    tmux.Run("send-keys x");
    EXPECT_TRUE(WaitFor([&] { return screen().find("Esc to quit") != std::string::npos; }, 10))
        << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    tmux.Run("send-keys Escape");
    EXPECT_TRUE(WaitFor([&] { return tmux.Display("#{alternate_on}") == "0"; }, 20));
    tmux.Type("echo intro-ended $?");
    EXPECT_TRUE(WaitFor([&] { return screen().find("intro-ended 0") != std::string::npos; }, 20))
        << screen();
  }
}

// Standard output a pipe: nothing can be shown, and the run says so at once on standard
// error; the keys still come from the terminal, so the person at it can still leave the
// title and quit. The frame record shows that the keys arrived.
TEST_F(TerminalEndToEnd, StandardOutputAPipeSaysSoAtOnceAndTakesKeys) {
  struct Case {
    const char* what;
    const char* display;  // INTRO_DISPLAY, or empty for the default
    const char* line;
  };
  const Case kCases[] = {
      {"default display", "",
       "intro: standard output is not a terminal: nothing shown; keys come from the terminal"},
      {"terminal asked for", "INTRO_DISPLAY=terminal ",
       "intro: INTRO_DISPLAY=terminal, but standard output is not a terminal: nothing shown; keys "
       "come from the terminal"},
      {"window asked for, and no display to put it on",
       "-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= INTRO_DISPLAY=window ",
       "intro: no window (no graphical display to open it on): nothing shown; keys come from the "
       "terminal"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string rec = TempPath("pipe.rec");
    Tmux tmux;
    tmux.Start(std::string("env ") + c.display + "INTRO_AUDIO=none INTRO_RECORD=" + Quote(rec) +
               " " + Quote(INTRO_BINARY) + " | cat");
    EXPECT_TRUE(WaitFor(
        [&] {
          // Wrapped lines joined.
          std::stringstream pane(tmux.Run("capture-pane -p -J"));
          for (std::string line; std::getline(pane, line);) {
            if (Trimmed(line) == c.line) return true;
          }
          return false;
        },
        10))
        << tmux.Capture(false);
    EXPECT_EQ(tmux.Display("#{alternate_on}"), "0");
    // The title's fade-in is over after some 2 s; any key leaves it, Esc on the menu quits.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    tmux.Run("send-keys Space");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    tmux.Run("send-keys Escape");
    ASSERT_TRUE(
        WaitFor([&] { return tmux.Capture(false).find("intro-ended") != std::string::npos; }, 30))
        << tmux.Capture(false);
    const auto record = ReadRecordOf(rec);
    std::remove(rec.c_str());
    ASSERT_FALSE(record.frames.empty());
    bool menu = false;
    for (const host::record::Frame& f : record.frames) {
      menu = menu || GlyphRow(f, 24).find("Esc to quit") != std::string::npos;
    }
    EXPECT_TRUE(menu) << "Space left the title";
    EXPECT_EQ(Trimmed(GlyphRow(record.frames.back(), 0)), "Tarvok") << "Esc ended the program";
  }
}

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

// In real time, with the music playing into a WAV file, the ways a run is cut off from
// outside: the hang-up and quit signals, and the terminal itself going away (its pane
// closed, its server killed). Each ends the run at its next step through the normal way
// out: status 128 + the signal (SIGHUP for a terminal gone), the terminal given back when
// there still is one, and the WAV file complete: every byte the card played, as the
// audio figures of the same run count them.
TEST_F(TerminalEndToEnd, HangUpsAndQuitEndTheRunThroughTheNormalWayOut) {
  struct Way {
    const char* name;
    int signal;           // sent to the program; 0: done to the terminal
    const char* command;  // tmux command for the terminal
  };
  const Way kWays[] = {
      {"SIGHUP", SIGHUP, nullptr},
      {"SIGQUIT", SIGQUIT, nullptr},
      {"the pane closed", 0, "kill-pane"},
      {"the terminal's server killed", 0, "kill-server"},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const std::string wav = TempPath("hangup.wav"), stats = TempPath("hangup.stats"),
                      status = TempPath("hangup.status");
    for (const std::string& f : {wav, stats, status}) std::remove(f.c_str());
    Tmux tmux;
    // The shell outlives a hang-up of its terminal (its trap is reset for the program, so
    // the program gets the signal as it would) and says how the program ended.
    tmux.Start("trap : HUP; env INTRO_CLOCK=real INTRO_AUDIO=wav:" + Quote(wav) +
               " INTRO_AUDIO_STATS=" + Quote(stats) + " " + Quote(INTRO_BINARY) + "; echo $? >" +
               Quote(status));
    ASSERT_TRUE(WaitFor([&] {
      return tmux.Capture(false).find("Press a key!") != std::string::npos;
    })) << "the title never showed:\n"
        << tmux.Capture(false);
    EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "1 0");
    if (way.signal != 0) {
      const pid_t program = ProgramPid(tmux);
      ASSERT_GT(program, 0);
      ASSERT_EQ(kill(program, way.signal), 0);
      ASSERT_TRUE(tmux.WaitForEnd());
      EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "0 1") << "the terminal given back";
    } else {
      tmux.Run(way.command);
    }
    std::string ended;
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<uint8_t> b = testfiles::ReadBytes(status);
      ended = Trimmed(std::string(b.begin(), b.end()));
      return !ended.empty();
    })) << "the program did not end";
    const int expected = 128 + (way.signal != 0 ? way.signal : SIGHUP);
    EXPECT_EQ(ended, std::to_string(expected));

    const std::vector<uint8_t> file = testfiles::ReadBytes(wav);
    ASSERT_GE(file.size(), 44u);
    const std::vector<uint8_t> figures = testfiles::ReadBytes(stats);
    const std::string line(figures.begin(), figures.end());
    const size_t at = line.find(" card_bytes=");
    ASSERT_NE(at, std::string::npos) << "no audio figures: the run did not end normally";
    const uint32_t played = static_cast<uint32_t>(std::atoll(line.c_str() + at + 12));
    EXPECT_GT(played, 22222u / 2) << "the music played";
    EXPECT_EQ(Le32(file, 40), played) << "the WAV file holds every byte the card played";
    EXPECT_EQ(file.size(), 44 + played + (played & 1));
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    for (const std::string& f : {wav, stats, status}) std::remove(f.c_str());
  }
}

}  // namespace

// A file size limit reached by the frame record while the terminal shows the run: the
// write fails as one to a full disk does (the limit's signal would kill the run with the
// terminal still taken), and the run ends with status 5 and the terminal given back.
TEST_F(TerminalEndToEnd, AFileSizeLimitEndsTheRunWithStatusFiveAndTheTerminalGivenBack) {
  const std::string rec = TempPath("limit.rec");
  std::remove(rec.c_str());
  Tmux tmux;
  tmux.Start("ulimit -f 300; " + Env(kKeys, rec, "") + " " + Quote(INTRO_BINARY));
  ASSERT_TRUE(tmux.WaitForEnd()) << tmux.Capture(false);
  EXPECT_NE(tmux.Capture(false).find("intro-ended 5"), std::string::npos) << tmux.Capture(false);
  EXPECT_EQ(tmux.Display("#{alternate_on} #{cursor_flag}"), "0 1");
  host::record::Record record;
  std::string error;
  EXPECT_TRUE(host::record::ReadRecord(rec, &record, &error)) << error;
  std::remove(rec.c_str());
}
