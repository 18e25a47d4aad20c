// Which way the includes go, checked on the sources' #include lines: the machine includes
// no host header (nothing of host/, nor of the libraries that only hosts use: SDL,
// termios, curses, libav, png, emscripten); no host includes the program's headers
// (intro/, sb/, xm/) but the composition roots; tools, benchmarks and fuzz targets include
// nothing from tests/. And, on every source line, that the hosts reach the machine through
// its seams alone: only the files that build a run include the device-level header
// (machine/pc.h) or call its scheduler, bus, interrupt, memory or sound functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/layout/tree.h"

namespace {

using layouttest::Lines;

namespace fs = std::filesystem;

struct Include {
  std::string file;  // from the top of the tree
  int line;
  std::string name;  // as written between the quotes or brackets
  bool angled;
  std::string target;  // a quoted include's file, from the top of the tree
};

// The top folder of a path from the top of the tree ("" for a file at the top).
std::string TopFolder(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Where a quoted include leads: next to the including file when it is there (or names a
// path from there), else from the top of the tree (the include path every target has).
std::string Resolve(const fs::path& root, const std::string& file, const std::string& name) {
  const fs::path beside = (root / file).parent_path() / name;
  const bool relative = name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
  const fs::path path = relative || fs::exists(beside) ? beside : root / name;
  return fs::relative(path.lexically_normal(), root).generic_string();
}

// The name an #include line names, and whether in angle brackets; false for other lines.
bool ParseInclude(const std::string& text, std::string* name, bool* angled) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos || text[i] != '#') return false;
  i = text.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || text.compare(i, 7, "include") != 0) return false;
  i = text.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || (text[i] != '<' && text[i] != '"')) return false;
  *angled = text[i] == '<';
  const size_t end = text.find(*angled ? '>' : '"', i + 1);
  if (end == std::string::npos) return false;
  *name = text.substr(i + 1, end - i - 1);
  return true;
}

std::vector<Include> IncludesUnder(const fs::path& root) {
  std::vector<Include> found;
  layouttest::ForEachSource(root, [&](const fs::path& path, const std::string& file) {
    std::ifstream in(path);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      Include inc{file, line, "", false, ""};
      if (!ParseInclude(text, &inc.name, &inc.angled)) continue;
      if (!inc.angled) inc.target = Resolve(root, file, inc.name);
      found.push_back(inc);
    }
  });
  return found;
}

// Headers of the libraries only a host may use.
bool HostLibrary(const std::string& name) {
  static const char* const kPrefixes[] = {
      "SDL",          "termios.h",  "curses.h",       "ncurses", "term.h",    "libavcodec/",
      "libavformat/", "libavutil/", "libswresample/", "png.h",   "emscripten"};
  for (const char* p : kPrefixes) {
    if (name.rfind(p, 0) == 0) return true;
  }
  return false;
}

// The files of the composition roots, the only host files that know the program: the
// music disk's entry point, the web page's, and the song notice of the root's run, which
// reads songs with the program's own check.
bool CompositionRoot(const std::string& file) {
  return file == "host/main.cpp" || file == "host/web/page.cpp" || file == "host/song.cpp";
}

// The host files that build a run (the composition roots of the native program and of the
// web page, with the root's settings): the only host files that may see the machine
// below its seams.
bool BuildsTheRun(const std::string& file) {
  return file == "host/main.cpp" || file == "host/run.cpp" || file == "host/settings.cpp" ||
         file == "host/web/page.cpp";
}

// The machine's functions for devices, roots and tools, which a host never calls: the
// scheduler and the clock, the bus, the interrupt lines, the memory, the card's sound.
const std::regex& DeviceLevelCall() {
  static const std::regex call(
      R"((^|[^A-Za-z0-9_:.>])(pc::)?(Schedule|CancelEvents|Now|MapPorts|RaiseIrq|Memory|AudioPlay)\s*\()");
  return call;
}

// One line for each use of the machine below its seams in a host file that builds no run.
std::vector<std::string> BelowTheSeams(const fs::path& root) {
  std::vector<std::string> wrong;
  layouttest::ForEachSource(root, [&](const fs::path& path, const std::string& file) {
    if (TopFolder(file) != "host" || BuildsTheRun(file)) return;
    std::ifstream in(path);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      const size_t first = text.find_first_not_of(" \t");
      if (first == std::string::npos || text.compare(first, 2, "//") == 0) continue;
      std::string name;
      bool angled = false;
      std::smatch m;
      if (ParseInclude(text, &name, &angled)) {
        if (!angled && Resolve(root, file, name) == "machine/pc.h") {
          wrong.push_back(file + ":" + std::to_string(line) +
                          ": a host includes the machine's device-level header");
        }
      } else if (std::regex_search(text, m, DeviceLevelCall())) {
        wrong.push_back(file + ":" + std::to_string(line) + ": a host calls the machine's " +
                        m[3].str() + " below its seams");
      }
    }
  });
  return wrong;
}

// One line for each include that goes the wrong way.
std::vector<std::string> WrongWay(const std::vector<Include>& includes) {
  std::vector<std::string> wrong;
  for (const Include& inc : includes) {
    const std::string from = TopFolder(inc.file), to = TopFolder(inc.target);
    std::string why;
    if (from == "machine" && (inc.angled ? HostLibrary(inc.name) : to == "host")) {
      why = "the machine includes a host header";
    } else if (from == "host" && !CompositionRoot(inc.file) &&
               (to == "intro" || to == "sb" || to == "xm")) {
      why = "a host includes the program's header";
    } else if ((from == "tools" || from == "bench" || from == "fuzz") && to == "tests") {
      why = "a tool, benchmark or fuzz target includes test code";
    }
    if (!why.empty()) {
      wrong.push_back(inc.file + ":" + std::to_string(inc.line) + ": " + why + " (" + inc.name +
                      ")");
    }
  }
  return wrong;
}

TEST(Includes, GoTheWayTheLayoutSays) {
  const fs::path root = INTRO_SOURCE_DIR;
  const std::vector<Include> includes = IncludesUnder(root);
  // The scan reads the tree: the machine's own includes and the root's one exception.
  size_t machine = 0;
  bool root_knows_the_program = false;
  for (const Include& inc : includes) {
    machine += TopFolder(inc.file) == "machine";
    root_knows_the_program |= inc.file == "host/main.cpp" && inc.target == "intro/intro.h";
  }
  EXPECT_GT(machine, 30u) << "the machine's sources were not read";
  EXPECT_TRUE(root_knows_the_program) << "host/main.cpp was not read";
  const std::vector<std::string> wrong = WrongWay(includes);
  EXPECT_TRUE(wrong.empty()) << Lines(wrong);
}

TEST(Includes, HostsReachTheMachineThroughItsSeams) {
  const fs::path root = INTRO_SOURCE_DIR;
  const std::vector<std::string> wrong = BelowTheSeams(root);
  EXPECT_TRUE(wrong.empty()) << Lines(wrong);
}

// The check by symbol, on small trees of one host file each.
TEST(Includes, TheSeamCheckFindsAHostBelowTheSeams) {
  const struct {
    const char* file;
    const char* line;
    bool wrong;
  } cases[] = {
      {"host/terminal/terminal.cpp", "  pc::Schedule(pc::Now() + after, this, fn);", true},
      {"host/video/video_host.cpp", "  pc::CancelEvents(this);", true},
      {"host/window/window.cpp", "  MapPorts(0x3C0, 2, Read, Write);", true},
      {"host/audio/wav_sink.cpp", "  uint8_t* m = pc::Memory();", true},
      {"host/web/screen.cpp", "  pc::RaiseIrq(7);", true},
      {"host/window/window.cpp", "#include \"machine/pc.h\"", true},
      {"host/terminal/screen.h", "#include \"../../machine/pc.h\"", true},
      {"host/terminal/terminal.cpp", "  esc_timer_.After(after, fn);", false},
      {"host/terminal/terminal.cpp", "  // pc::Schedule is the machine's", false},
      {"host/window/window.cpp", "  const pc::Nanos t = SteadyNow();", false},
      {"host/audio/device_sink.cpp", "  opened_ = host_->HostNow();", false},
      {"host/window/window.cpp", "#include \"machine/seams.h\"", false},
      {"host/run.cpp", "  pc::Schedule(when, this, fn);", false},
      {"host/web/page.cpp", "#include \"machine/pc.h\"", false},
      {"tools/xmrender/main.cpp", "  pc::Schedule(when, this, fn);", false},
  };
  const fs::path base = fs::path(testing::TempDir()) / ("seams-" + std::to_string(getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    layouttest::WriteFixture(base, c.file, std::string(c.line) + "\n");
    fs::create_directories(base / "machine");
    std::ofstream(base / "machine" / "pc.h") << "#pragma once\n";
    const std::vector<std::string> wrong = BelowTheSeams(base);
    layouttest::ExpectFinding(wrong, c.file, c.wrong ? 2 : 0);
  }
  fs::remove_all(base);
}

// The check itself, on small trees: each holds one file with one include.
TEST(Includes, TheCheckFindsEveryWrongWay) {
  struct Case {
    const char* file;
    const char* line;
    bool wrong;
  };
  const Case cases[] = {
      {"machine/vga.cpp", "#include \"host/terminal/terminal.h\"", true},
      {"machine/devices/dsp.cpp", "#include \"../../host/loop.h\"", true},
      {"machine/vga.cpp", "#include <SDL.h>", true},
      {"machine/bus.cpp", "#include <SDL2/SDL_audio.h>", true},
      {"machine/core.h", "  #  include <termios.h>", true},
      {"machine/vga.cpp", "#include <ncursesw/curses.h>", true},
      {"machine/vga.cpp", "#include <libavcodec/avcodec.h>", true},
      {"machine/vga.cpp", "#include <png.h>", true},
      {"machine/vga.cpp", "#include <emscripten/html5.h>", true},
      {"machine/vga.cpp", "#include \"core.h\"", false},
      {"machine/vga.cpp", "#include <signal.h>", false},
      {"machine/vga.cpp", "// #include \"host/loop.h\"", false},
      {"host/terminal/terminal.cpp", "#include \"intro/intro.h\"", true},
      {"host/run.cpp", "#include \"sb/sb.h\"", true},
      {"host/audio/wav.cpp", "#include \"../../xm/xm.h\"", true},
      {"host/main.cpp", "#include \"intro/intro.h\"", false},
      {"host/web/page.cpp", "#include \"intro/intro.h\"", false},
      {"host/web/screen.cpp", "#include \"intro/intro.h\"", true},
      {"host/run.cpp", "#include \"machine/pc.h\"", false},
      {"tools/recdump/recdump.cpp", "#include \"tests/support/files.h\"", true},
      {"bench/terminal/fade_bytes.cpp", "#include \"tests/support/boot.h\"", true},
      {"fuzz/loader_fuzz.cpp", "#include \"../tests/xm/tables.h\"", true},
      {"tools/recdump/recdump.cpp", "#include \"host/record/record.h\"", false},
      {"tests/machine/vga_test.cpp", "#include \"host/run.h\"", false},
  };
  const fs::path base = fs::path(testing::TempDir()) / ("includes-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    layouttest::WriteFixture(base, c.file, std::string(c.line) + "\n");
    const std::vector<std::string> wrong = WrongWay(IncludesUnder(base));
    layouttest::ExpectFinding(wrong, c.file, c.wrong ? 2 : 0);
  }
  fs::remove_all(base);
}

}  // namespace
