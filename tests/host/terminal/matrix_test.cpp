// The program in real terminals, each in its own private X server: the session (title,
// menu, three pages, the closing line) held at frames at rest and in the middle of fades,
// each held screen compared cell by cell with the frame record's own picture of it
// (recdump --png), and the terminal's 16 colours drawn before and after the run to see
// that its palette is given back. Each case writes its row of the table in
// docs/terminal.md to the tests' output directory (scripts/terminal-table gathers them).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/record/record.h"
#include "tests/host/terminal/frames.h"
#include "tests/host/terminal/x11.h"
#include "tests/support/command.h"

namespace {

using termx::Image;
using testcmd::Quote;

// Title, menu, the first page, the menu, the second, the menu, the third, the menu, the end.
constexpr char kKeys[] =
    "+5000 Space +4000 Enter +4000 Space +4000 Down Enter +4000 Space +4000 Down Enter +4000 "
    "Space +4000 Esc";

// How a terminal is started, given the command to run in it (sh -c), its home and its
// output directory; and what its glyphs are allowed to look like.
struct Terminal {
  const char* name;     // the test's and the table row's name
  const char* package;  // the Debian package whose version the table names
  const char* program;  // must be installed
  std::vector<std::string> (*argv)(const std::string& script, const std::string& home);
  // Antialiased glyphs (kitty's), or shade glyphs drawn as one flat tone (VTE's and
  // alacritty's ░▒▓): a pixel may be a mixture of the cell's two colours instead of one
  // of them.
  bool mixes;
  // Colours reduced to the 256 of the xterm outside (screen 4.9 passes on neither a palette
  // nor 24-bit colour): a pixel may be one of the four of xterm's 256 colours nearest to
  // one of the cell's colours.
  bool reduced;
  const char* glyphs;  // what the table says about the allowances ("" when none)
};

void PrintTo(const Terminal& t, std::ostream* os) {
  *os << t.name;
}

std::vector<std::string> XtermRunning(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {
      "xterm", "-geometry", "80x25+0+0",        "-b",  "0",  "-bw", "0",
      "+sb",   "-fa",       "DejaVu Sans Mono", "-fs", "10", "-tn", "xterm-256color",
      "-e"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

const Terminal kTerminals[] = {
    {"xterm", "xterm", "xterm",
     [](const std::string& s, const std::string&) {
       return XtermRunning({"sh", "-c", s});
     },
     false, false, ""},
    {"urxvt", "rxvt-unicode", "urxvt",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{
           "urxvt", "-geometry", "80x25+0+0", "-b",  "0",
           "-w",    "0",         "+sb",       "-fn", "xft:DejaVu Sans Mono:pixelsize=13",
           "-e",    "sh",        "-c",        s};
     },
     false, false, ""},
    {"st", "stterm", "stterm",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{
           "stterm", "-g", "80x25+0+0", "-f", "DejaVu Sans Mono:pixelsize=13", "-e", "sh", "-c", s};
     },
     false, false, ""},
    {"mlterm", "mlterm", "mlterm",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{"mlterm", "-g", "80x25+0+0", "--aa=false",
                                       "-e",     "sh", "-c",        s};
     },
     false, false, ""},
    {"kitty", "kitty", "kitty",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{"kitty",
                                       "--config",
                                       "NONE",
                                       "-o",
                                       "font_family=DejaVu Sans Mono",
                                       "-o",
                                       "font_size=10",
                                       "-o",
                                       "remember_window_size=no",
                                       "-o",
                                       "initial_window_width=80c",
                                       "-o",
                                       "initial_window_height=25c",
                                       "-o",
                                       "window_padding_width=0",
                                       "-o",
                                       "placement_strategy=top-left",
                                       "sh",
                                       "-c",
                                       s};
     },
     true, false, "antialiased glyphs"},
    {"alacritty", "alacritty", "alacritty",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{"alacritty",
                                       "--config-file",
                                       "/dev/null",
                                       "-o",
                                       "window.dimensions.columns=80",
                                       "-o",
                                       "window.dimensions.lines=25",
                                       "-o",
                                       "font.size=10",
                                       "-o",
                                       "font.normal.family=DejaVu Sans Mono",
                                       "-e",
                                       "sh",
                                       "-c",
                                       s};
     },
     true, false, "░▒▓ drawn as flat tones"},
    {"konsole", "konsole", "konsole",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{"dbus-run-session",
                                       "--",
                                       "konsole",
                                       "--nofork",
                                       "--hide-menubar",
                                       "--hide-tabbar",
                                       "--profile",
                                       "matrix",
                                       "-e",
                                       "sh",
                                       "-c",
                                       s};
     },
     false, false, ""},
    {"xfce4-terminal", "xfce4-terminal", "xfce4-terminal",
     [](const std::string& s, const std::string&) {
       return std::vector<std::string>{"xfce4-terminal",
                                       "--disable-server",
                                       "--geometry",
                                       "80x25+0+0",
                                       "--hide-menubar",
                                       "--hide-toolbar",
                                       "--hide-scrollbar",
                                       "--font",
                                       "DejaVu Sans Mono 10",
                                       "-x",
                                       "sh",
                                       "-c",
                                       s};
     },
     true, false, "░▒▓ drawn as flat tones"},
    {"tmux_in_xterm", "tmux", "tmux",
     [](const std::string& s, const std::string& home) {
       return XtermRunning(
           {"tmux", "-f", home + "/tmux.conf", "-L", "matrix", "new-session", "sh", "-c", s});
     },
     false, false, ""},
    {"tmux_xterm256_in_xterm", "tmux", "tmux",
     [](const std::string& s, const std::string& home) {
       return XtermRunning(
           {"tmux", "-f", home + "/tmux-xterm.conf", "-L", "matrix", "new-session", "sh", "-c", s});
     },
     false, false, ""},
    {"screen_in_xterm", "screen", "screen",
     [](const std::string& s, const std::string& home) {
       return XtermRunning({"screen", "-c", home + "/screenrc", "-S", "matrix", "sh", "-c", s});
     },
     false, true, "colours reduced to 256"},
    {"screen_xterm256_in_xterm", "screen", "screen",
     [](const std::string& s, const std::string& home) {
       return XtermRunning({"screen", "-c", home + "/screenrc", "-S", "matrix", "-T",
                            "xterm-256color", "sh", "-c", s});
     },
     false, true, "colours reduced to 256"},
};

// The table row's label for a case: "tmux_xterm256_in_xterm" is
// "tmux (default-terminal xterm-256color) in xterm".
std::string Label(const std::string& name) {
  if (name == "tmux_in_xterm") return "tmux in xterm";
  if (name == "tmux_xterm256_in_xterm") return "tmux (`default-terminal xterm-256color`) in xterm";
  if (name == "screen_in_xterm") return "screen in xterm";
  if (name == "screen_xterm256_in_xterm") return "screen (`-T xterm-256color`) in xterm";
  return name;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  return testcmd::Run("cat " + Quote(path) + " 2>/dev/null").out;
}

// The configuration every terminal finds in its home: a font without antialiasing where
// the terminal takes the setting from fontconfig, a Konsole profile of 80x25 cells that
// shows the title the program sets, tmux and screen that pass the title on to the xterm
// they run in and take its whole window.
void WriteHome(const std::string& home) {
  for (const char* dir : {"/.config", "/.config/fontconfig", "/.local", "/.local/share",
                          "/.local/share/konsole", "/run", "/screen"}) {
    mkdir((home + dir).c_str(), 0700);
  }
  WriteFile(home + "/.config/fontconfig/fonts.conf",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            "  <match target=\"font\"><edit name=\"antialias\" mode=\"assign\"><bool>false</bool>"
            "</edit></match>\n</fontconfig>\n");
  WriteFile(home + "/.local/share/konsole/matrix.profile",
            "[General]\nName=matrix\nParent=FALLBACK/\nLocalTabTitleFormat=%w\n"
            "RemoteTabTitleFormat=%w\nTerminalColumns=80\nTerminalRows=25\nTerminalMargin=0\n"
            "TerminalCenter=false\nEnvironment=TERM=xterm-256color,COLORTERM=truecolor\n"
            "[Appearance]\nFont=DejaVu Sans Mono,10,-1,5,50,0,0,0,0,0\nAntiAliasFonts=false\n"
            "[Scrolling]\nScrollBarPosition=2\n");
  WriteFile(home + "/.config/konsolerc",
            "[KonsoleWindow]\nRememberWindowSize=false\n[MainWindow]\nMenuBar=Disabled\n");
  const std::string tmux =
      "set -g status off\nset -g set-titles on\nset -g set-titles-string '#T'\n"
      "set -g destroy-unattached on\n";
  WriteFile(home + "/tmux.conf", tmux);
  WriteFile(home + "/tmux-xterm.conf", tmux + "set -g default-terminal xterm-256color\n");
  WriteFile(home + "/screenrc",
            "startup_message off\nautodetach off\nvbell off\n"
            "termcapinfo xterm* 'hs:ts=\\E]2;:fs=\\007:ds=\\E]2;\\007'\n"
            "hardstatus string '%h'\n");
}

// Where the terminal's cells are in a screenshot: found from two, one of a cleared screen
// and one with the first and the last cell in reverse video.
struct Grid {
  int x0 = 0, y0 = 0, cw = 0, ch = 0;
};

bool FindGrid(const Image& blank, const Image& marked, int cols, int rows, Grid* grid,
              std::string* why) {
  if (blank.width != marked.width || blank.height != marked.height || blank.width == 0) {
    *why = "no screenshots";
    return false;
  }
  int first = -1, last = -1;
  for (int i = 0; i < blank.width * blank.height; i++) {
    if (blank.At(i % blank.width, i / blank.width) != marked.At(i % blank.width, i / blank.width)) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) {
    *why = "the marked cells do not show";
    return false;
  }
  const int x0 = first % blank.width, y0 = first / blank.width;
  const int w = last % blank.width - x0 + 1, h = last / blank.width - y0 + 1;
  if (w <= 0 || h <= 0 || w % cols != 0 || h % rows != 0) {
    *why = "the marked cells span " + std::to_string(w) + "x" + std::to_string(h) +
           " pixels, not a whole number of cells of a " + std::to_string(cols) + "x" +
           std::to_string(rows) + " terminal";
    return false;
  }
  *grid = {x0, y0, w / cols, h / rows};
  return true;
}

// Whether `p` is a mixture of the colours `a` and `b` (an antialiased edge, a shade drawn as
// one tone), mixed either in sRGB or in linear light.
bool IsMixture(uint32_t p, uint32_t a, uint32_t b) {
  const auto channel = [](uint32_t c, int i) {
    return static_cast<double>((c >> (16 - 8 * i)) & 255);
  };
  const auto linear = [](double v) { return std::pow(v / 255.0, 2.2); };
  const auto srgb = [](double v) { return 255.0 * std::pow(v < 0 ? 0 : v > 1 ? 1 : v, 1 / 2.2); };
  for (int space = 0; space < 2; space++) {
    double pa[3], pb[3], pp[3];
    for (int i = 0; i < 3; i++) {
      pa[i] = channel(a, i);
      pb[i] = channel(b, i);
      pp[i] = channel(p, i);
      if (space == 1) {
        pa[i] = linear(pa[i]);
        pb[i] = linear(pb[i]);
        pp[i] = linear(pp[i]);
      }
    }
    double num = 0, den = 0;
    for (int i = 0; i < 3; i++) {
      num += (pp[i] - pb[i]) * (pa[i] - pb[i]);
      den += (pa[i] - pb[i]) * (pa[i] - pb[i]);
    }
    double t = den > 0 ? num / den : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    bool near = true;
    for (int i = 0; i < 3; i++) {
      double mixed = pb[i] + t * (pa[i] - pb[i]);
      double seen = channel(p, i);
      if (space == 1) mixed = srgb(mixed);
      if (std::fabs(mixed - seen) > 12) near = false;
    }
    if (near) return true;
  }
  return false;
}

// xterm's 256 colours: its own 16, the 6x6x6 cube and the grey ramp.
std::vector<uint32_t> Xterm256() {
  std::vector<uint32_t> colours = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                   0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                   0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  const uint32_t levels[] = {0, 95, 135, 175, 215, 255};
  for (uint32_t r : levels) {
    for (uint32_t g : levels) {
      for (uint32_t b : levels) colours.push_back(r << 16 | g << 8 | b);
    }
  }
  for (uint32_t i = 0; i < 24; i++) colours.push_back((8 + 10 * i) * 0x010101);
  return colours;
}

// The four of xterm's 256 colours nearest to `c`.
std::set<uint32_t> Nearest256(uint32_t c) {
  static const std::vector<uint32_t> all = Xterm256();
  std::vector<std::pair<int, uint32_t>> by_distance;
  for (uint32_t e : all) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int diff = static_cast<int>((c >> shift) & 255) - static_cast<int>((e >> shift) & 255);
      d += diff * diff;
    }
    by_distance.push_back({d, e});
  }
  std::sort(by_distance.begin(), by_distance.end());
  std::set<uint32_t> nearest;
  for (size_t i = 0; i < 4; i++) nearest.insert(by_distance[i].second);
  return nearest;
}

// How the cells of a held screen compare with the record's picture of it.
struct Cells {
  int right = 0;
  std::vector<std::string> faults;  // the first few wrong cells
};

// A cell is right when every pixel inside it (its outermost pixels left out: a glyph may
// reach a pixel into the next cell) is one of the colours the picture shows in that cell,
// or, where the terminal's glyphs allow it, a mixture of the two.
Cells CompareCells(const Image& shot, int ox, int oy, const termx::Image& raster, int cw, int ch,
                   bool mixes, bool reduced) {
  Cells cells;
  const int rw = raster.width / 80, rh = raster.height / 25;
  for (int y = 0; y < 25; y++) {
    for (int x = 0; x < 80; x++) {
      std::set<uint32_t> allowed;
      for (int py = 0; py < rh; py++) {
        for (int px = 0; px < rw; px++) allowed.insert(raster.At(x * rw + px, y * rh + py));
      }
      std::set<uint32_t> near;
      if (reduced) {
        for (uint32_t c : allowed) {
          const std::set<uint32_t> n = Nearest256(c);
          near.insert(n.begin(), n.end());
        }
      }
      std::set<uint32_t> wrong;
      for (int py = 1; py + 1 < ch; py++) {
        for (int px = 1; px + 1 < cw; px++) {
          const int sx = ox + x * cw + px, sy = oy + y * ch + py;
          if (sx >= shot.width || sy >= shot.height) {
            wrong.insert(0xFFFFFFFF);
            continue;
          }
          const uint32_t p = shot.At(sx, sy);
          if (allowed.count(p) != 0 || near.count(p) != 0) continue;
          if (mixes && allowed.size() == 2 && IsMixture(p, *allowed.begin(), *allowed.rbegin())) {
            continue;
          }
          wrong.insert(p);
        }
      }
      if (wrong.empty()) {
        cells.right++;
      } else if (cells.faults.size() < 4) {
        char text[160];
        std::snprintf(text, sizeof text, "cell %d,%d shows #%06X where the picture has", x, y,
                      *wrong.begin() & 0xFFFFFF);
        std::string fault = text;
        for (uint32_t c : allowed) {
          std::snprintf(text, sizeof text, " #%06X", c);
          fault += text;
        }
        cells.faults.push_back(fault);
      }
    }
  }
  return cells;
}

// The visible window whose name holds `text`, once there is one ("" when none comes in
// `seconds`; `names_seen` then has the windows and their names). Each window's name is
// asked for itself: Konsole's is only in _NET_WM_NAME, which xdotool's search by name
// does not see.
std::string FindWindow(const termx::XServer& x, const std::string& text, double seconds,
                       std::string* names_seen) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    const std::string names = x.Run(
        "sh -c 'for w in $(xdotool search --onlyvisible --name .\\*); do echo \"$w "
        "$(xdotool getwindowname $w)\"; done'");
    const size_t at = names.find(text);
    if (at != std::string::npos) {
      const size_t line = names.rfind('\n', at);
      const size_t start = line == std::string::npos ? 0 : line + 1;
      return names.substr(start, names.find(' ', start) - start);
    }
    *names_seen = names;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return "";
}

// Waits until window `id`'s name holds `text`; false when it does not within `seconds`.
bool WaitForTitle(const termx::XServer& x, const std::string& id, const std::string& text,
                  double seconds = 60) {
  return testcmd::WaitFor(
      [&] { return x.Run("xdotool getwindowname " + id).find(text) != std::string::npos; },
      seconds);
}

std::string TestOutDir() {
  const std::string dir = std::string(INTRO_BUILD_DIR) + "/tests/out/terminal-matrix";
  testcmd::Run("mkdir -p " + Quote(dir));
  return dir;
}

class TerminalMatrix : public testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    for (const char* program :
         {"Xvfb", "xterm", "xdotool", "import", "convert", "identify", GetParam().program}) {
      if (!termx::Have(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/intro-matrix-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr) << pattern;
    dir_ = buffer.data();
    home_ = dir_ + "/home";
    mkdir(home_.c_str(), 0700);
    WriteHome(home_);
    // The frames to hold at, from a run in virtual time without a display (the same run).
    const std::string rec = dir_ + "/pre.rec";
    ASSERT_EQ(testcmd::Run("cd " + Quote(INTRO_BUILD_DIR) + " && " + ProgramEnv() +
                           "INTRO_DISPLAY=none INTRO_RECORD=" + Quote(rec) + " " +
                           Quote(INTRO_BINARY) + " >/dev/null 2>&1")
                  .status,
              0);
    host::record::Record record;
    std::string error;
    ASSERT_TRUE(host::record::ReadRecord(rec, &record, &error)) << error;
    FindHolds(record);
  }

  void TearDown() override {
    StopMultiplexer();
    if (!dir_.empty() && !HasFailure()) testcmd::Run("rm -rf " + Quote(dir_));
    if (HasFailure() && !dir_.empty()) {
      std::printf("kept for a look: %s\n", dir_.c_str());
    }
  }

  // tmux's server and screen's session outlive the xterm they ran in.
  void StopMultiplexer() {
    if (home_.empty()) return;
    const std::string env =
        "TMUX_TMPDIR=" + Quote(home_ + "/run") + " SCREENDIR=" + Quote(home_ + "/screen") + " ";
    if (std::string(GetParam().program) == "tmux") {
      testcmd::Run(env + "tmux -L matrix kill-server >/dev/null 2>&1");
    }
    if (std::string(GetParam().program) == "screen") {
      testcmd::Run(env + "screen -S matrix -X quit >/dev/null 2>&1");
    }
  }

  static std::string ProgramEnv() {
    return "env INTRO_CLOCK=virtual INTRO_AUDIO=none INTRO_KEYS=" + Quote(kKeys) + " ";
  }

  // The screens at rest (the first frame of a long stillness, and 20 frames on) and two
  // frames in the middle of fades: the title coming in, the menu sinking away.
  void FindHolds(const host::record::Record& record) {
    const std::vector<host::record::Frame>& f = record.frames;
    std::vector<size_t> rest;  // index of the frame that starts a stillness
    for (size_t i = 0; i + 1 < f.size(); i++) {
      if (f[i + 1].number - f[i].number > 40) rest.push_back(i);
    }
    // The DOS screen, the title, the menu and a page, menu, page, menu, page, menu, end.
    ASSERT_GE(rest.size(), 9u);
    ASSERT_NE(termtest::GlyphRow(f[rest[1]], 24).find("Press a key!"), std::string::npos);
    ASSERT_NE(termtest::GlyphRow(f[rest[2]], 24).find("Esc to quit"), std::string::npos);
    const auto at_rest = [&](size_t r) { return static_cast<int>(f[rest[r]].number) + 20; };
    const auto mid = [&](size_t r, int quarter) {
      const uint32_t from = f[rest[r - 1] + 1].number, to = f[rest[r]].number;
      return static_cast<int>(from + (to - from) * quarter / 4);
    };
    holds_ = {{mid(1, 2), "title coming in", true}, {at_rest(1), "title", false},
              {at_rest(2), "menu", false},          {mid(3, 1), "menu sinking", true},
              {at_rest(3), "page 1", false},        {at_rest(5), "page 2", false},
              {at_rest(7), "page 3", false}};
  }

  struct Hold {
    int frame;
    std::string screen;
    bool fade;
  };

  std::string dir_, home_;
  std::vector<Hold> holds_;
};

// The script run in the terminal: a cleared screen, then the marked cells and the 16
// colours, then the program held at each frame, then the marked cells and colours again.
// Each step is told by the window title and waits for a file of the test's.
std::string Script(const std::string& dir, const std::string& holds) {
  std::string marks = "\\033[0m\\033[?25l\\033[H\\033[2J\\033[7m \\033[0m\\033[3;3H";
  for (int n : {40, 41, 42, 43, 44, 45, 46, 47, 100, 101, 102, 103, 104, 105, 106, 107}) {
    marks += "\\033[" + std::to_string(n) + "m  ";
  }
  marks += "\\033[0m\\033[999;999H\\033[7m \\033[0m";
  const auto wait = [&](const std::string& file) {
    return "while [ ! -e " + Quote(dir + "/" + file) + " ]; do sleep 0.05; done; ";
  };
  const auto title = [](const std::string& t) { return "\\033]2;" + t + "\\033\\\\"; };
  return "stty size > " + Quote(dir + "/size") + "; printf " +
         Quote("\\033[0m\\033[?25l\\033[H\\033[2J" + title("intro blank")) + "; " + wait("go1") +
         "printf " + Quote(marks + title("intro ready")) + "; " + wait("go2") + "cd " +
         Quote(INTRO_BUILD_DIR) +
         "; env INTRO_CLOCK=virtual INTRO_AUDIO=none INTRO_KEYS=" + Quote(kKeys) +
         " INTRO_RECORD=" + Quote(dir + "/run.rec") +
         " INTRO_TERMINAL_STATS=1 INTRO_TERMINAL_HOLD=" + holds + " " + Quote(INTRO_BINARY) +
         " 2>" + Quote(dir + "/err") + "; printf " + Quote(marks + title("intro after")) +
         "; sleep 120";
}

TEST_P(TerminalMatrix, ShowsThePictureAndGivesThePaletteBack) {
  const Terminal& t = GetParam();
  std::string holds;
  for (const Hold& h : holds_) holds += (holds.empty() ? "" : ",") + std::to_string(h.frame);
  const char* path = std::getenv("PATH");
  const char* user = std::getenv("USER");
  const std::vector<std::string> env = {
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + home_,
      "USER=" + std::string(user != nullptr ? user : "intro"),
      "SHELL=/bin/sh",
      "LANG=C.UTF-8",
      "XDG_RUNTIME_DIR=" + home_ + "/run",
      "TMUX_TMPDIR=" + home_ + "/run",
      "SCREENDIR=" + home_ + "/screen",
      "LIBGL_ALWAYS_SOFTWARE=1",  // Mesa's software renderer for the GL terminals
      "LP_NUM_THREADS=1"};
  termx::XServer x("1024x768x24");
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  const std::string term_err = dir_ + "/terminal-err";
  std::unique_ptr<termx::Process> terminal;
  Image before, after;
  std::vector<Image> held;
  Grid grid;
  int ox = 0, oy = 0;
  for (const char* file : {"/go1", "/go2", "/size"}) std::remove((dir_ + file).c_str());
  // On a busy machine a terminal now and then never shows its window: it is started
  // again, twice at most.
  std::string window, names;
  for (int attempt = 0; attempt < 3 && window.empty(); attempt++) {
    terminal.reset();
    StopMultiplexer();
    terminal = std::make_unique<termx::Process>(t.argv(Script(dir_, holds), home_), x.Display(), -1,
                                                term_err, env);
    window = FindWindow(x, "intro blank", 10, &names);
  }
  ASSERT_FALSE(window.empty()) << t.name << " did not start; its windows:\n"
                               << names << "what it said:\n"
                               << ReadFile(term_err);
  const Image blank = termx::SettledScreenshot(x, "root");
  WriteFile(dir_ + "/go1", "");
  ASSERT_TRUE(WaitForTitle(x, window, "intro ready"));
  before = termx::SettledScreenshot(x, "root");
  int rows = 0, cols = 0;
  ASSERT_EQ(std::sscanf(ReadFile(dir_ + "/size").c_str(), "%d %d", &rows, &cols), 2);
  std::string why;
  ASSERT_TRUE(FindGrid(blank, before, cols, rows, &grid, &why)) << why;
  ox = grid.x0 + (cols - 80) / 2 * grid.cw;
  oy = grid.y0 + (rows - 25) / 2 * grid.ch;
  const std::string type = "xdotool mousemove " + std::to_string(ox + 40 * grid.cw) + " " +
                           std::to_string(oy + 12 * grid.ch) + " key x";
  WriteFile(dir_ + "/go2", "");
  for (size_t i = 0; i < holds_.size(); i++) {
    const Hold& h = holds_[i];
    const std::string want = "intro held at frame " + std::to_string(h.frame) + " ";
    std::string title;
    // A later hold's title instead: this hold ended without the test's key.
    bool skipped = false;
    ASSERT_TRUE(testcmd::WaitFor(
        [&] {
          title = x.Run("xdotool getwindowname " + window);
          if (title.find(want) != std::string::npos) return true;
          for (size_t later = i + 1; later < holds_.size(); later++) {
            const std::string then =
                "intro held at frame " + std::to_string(holds_[later].frame) + " ";
            if (title.find(then) != std::string::npos) skipped = true;
          }
          return skipped;
        },
        60))
        << "never held at frame " << h.frame << " (" << h.screen << "); the title: " << title;
    ASSERT_FALSE(skipped) << "the hold at frame " << h.frame << " (" << h.screen
                          << ") ended without the test's key";
    held.push_back(termx::SettledScreenshot(x, "root"));
    x.Run(type);  // the hold's key, typed into the terminal
  }
  ASSERT_TRUE(WaitForTitle(x, window, "intro after")) << "the program did not end";
  after = termx::SettledScreenshot(x, "root");
  terminal.reset();

  // The colour mode the program chose, from its own statistics line.
  const std::string err = ReadFile(dir_ + "/err");
  const std::string tag = "intro: terminal: colour ";
  const size_t at = err.find(tag);
  const std::string mode = at == std::string::npos
                               ? "?"
                               : err.substr(at + tag.size(), err.find('\n', at) - at - tag.size());

  std::string row =
      "| " + Label(t.name) + " | " +
      testcmd::Run("dpkg-query -W -f='${Version}' " + std::string(t.package) + " 2>/dev/null").out +
      " | " + mode;
  int fade_wrong = 0;
  for (size_t i = 0; i < holds_.size(); i++) {
    const Hold& h = holds_[i];
    SCOPED_TRACE(h.screen + ", frame " + std::to_string(h.frame));
    const std::string png = dir_ + "/frame-" + std::to_string(h.frame) + ".png";
    ASSERT_EQ(testcmd::Run(Quote(std::string(INTRO_BUILD_DIR) + "/recdump") + " " +
                           Quote(dir_ + "/run.rec") + " --png " + std::to_string(h.frame) + " " +
                           Quote(png))
                  .status,
              0);
    const Image raster = termx::ReadPng(png);
    ASSERT_EQ(raster.width, 720);
    const Cells cells = CompareCells(held[i], ox, oy, raster, grid.cw, grid.ch, t.mixes, t.reduced);
    std::string faults;
    for (const std::string& f : cells.faults) faults += "\n  " + f;
    EXPECT_EQ(cells.right, 2000) << "cells right on the " << h.screen << faults;
    if (h.fade) {
      fade_wrong += 2000 - cells.right;
    } else {
      row += " | " + std::to_string(cells.right);
    }
  }
  // The palette given back: the marked cells and the 16 colours look as they did.
  int changed = 0;
  for (int y = 0; y < 25; y++) {
    for (int x0 = 0; x0 < 80; x0++) {
      bool same = true;
      for (int py = 0; py < grid.ch && same; py++) {
        for (int px = 0; px < grid.cw && same; px++) {
          const int sx = grid.x0 + x0 * grid.cw + px, sy = grid.y0 + y * grid.ch + py;
          same = before.At(sx, sy) == after.At(sx, sy);
        }
      }
      if (!same) changed++;
    }
  }
  EXPECT_EQ(changed, 0) << "cells of the terminal's own colours that look otherwise after the run";
  if (changed != 0) {  // the two screenshots, kept for a look
    for (const auto& [name, image] : {std::pair{"before", &before}, std::pair{"after", &after}}) {
      WriteFile(dir_ + "/" + name + ".rgb", image->rgb);
      testcmd::Run("convert -size " + std::to_string(image->width) + "x" +
                   std::to_string(image->height) + " -depth 8 rgb:" + Quote(dir_ + "/" + name) +
                   ".rgb " + Quote(dir_ + "/" + name) + ".png");
    }
  }
  EXPECT_EQ(fade_wrong, 0) << "cells in a wrong colour in the middle of fades";
  row += std::string(" | ") + (fade_wrong == 0 ? "right" : std::to_string(fade_wrong) + " wrong") +
         " | " + (changed == 0 ? "yes" : "no (" + std::to_string(changed) + " cells)") + " | " +
         t.glyphs + " |\n";
  int place = 0;
  while (std::string(kTerminals[place].name) != t.name) place++;
  char index[8];
  std::snprintf(index, sizeof index, "%02d", place);
  WriteFile(TestOutDir() + "/" + index + "-" + t.name + ".md", row);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalMatrix, testing::ValuesIn(kTerminals),
                         [](const testing::TestParamInfo<Terminal>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
