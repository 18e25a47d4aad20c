// The machine as a whole: settings, the boot, the environment, the scheduler, the exit
// hooks, the port log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/run.h"
#include "machine/core.h"
#include "machine/dsp.h"
#include "tests/support/boot.h"
#include "tests/support/fakes.h"

namespace {

struct BadSetting {
  const char* name;
  const char* value;
};

TEST(Settings, BadValuesStopTheRunWithStatusTwoBeforeAnythingRuns) {
  const BadSetting table[] = {
      {"INTRO_DISPLAY", "tty"},
      {"INTRO_DISPLAY", "Terminal"},
      {"INTRO_CLOCK", "fast"},
      {"INTRO_AUDIO", "speaker"},
      {"INTRO_AUDIO", "wav:"},
      {"INTRO_KEYS", "Up Sideways"},
      {"INTRO_KEYS", "+1x"},
      {"INTRO_RECORD", "no-such-dir/x.rec"},
      {"INTRO_PORTLOG", "no-such-dir/x.log"},
      {"INTRO_TERMINAL_COLOUR", "truecolor"},
      {"INTRO_TERMINAL_COLOUR", "16"},
      {"INTRO_DISPLAY", "windowed"},
      {"INTRO_ASPECT", "16:9"},
      {"INTRO_SCALE", "blurry"},
      {"INTRO_FONT", "no-such-font.psf"},
      {"INTRO_FONT", TEST_WORK_DIR},  // a folder, not a font
      {"INTRO_FONT", "/dev/zero"},    // a device: never read
      // Numbers are plain digits: no sign, no blank on either side, no overflow.
      {"INTRO_VIDEO_SIZE", "0"},
      {"INTRO_VIDEO_SIZE", " 800"},
      {"INTRO_VIDEO_SIZE", "800 "},
      {"INTRO_VIDEO_SIZE", "+800"},
      {"INTRO_VIDEO_SIZE", "801"},
      {"INTRO_VIDEO_SIZE", "4294968096"},  // 800 + 2^32
      {"INTRO_TERMINAL_HOLD", "5,"},
      {"INTRO_TERMINAL_HOLD", ",5"},
      {"INTRO_TERMINAL_HOLD", ","},
      {"INTRO_TERMINAL_HOLD", "5,,9"},
      {"INTRO_TERMINAL_HOLD", "5,5"},
      {"INTRO_TERMINAL_HOLD", " 5"},
      {"INTRO_TERMINAL_HOLD", "+5"},
      {"INTRO_TERMINAL_HOLD", "18446744073709551616"},  // 2^64
      {"INTRO_CARD", "A220 I8 D1"},
  };
  for (const BadSetting& bad : table) {
    static bool ran;
    ran = false;
    testing::internal::CaptureStderr();
    int status = boot::Run(
        [] {
          ran = true;
          return 0;
        },
        {{bad.name, bad.value}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2) << bad.name << "=" << bad.value;
    EXPECT_FALSE(ran) << bad.name << "=" << bad.value;
    EXPECT_NE(err.find(bad.name), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// A font made for another script: a PSF2 font whose Unicode table has none of code page
// 437's characters but the space (which codes 00h, 20h and FFh show) would show nearly
// every character as a blank; it is a bad setting, said at once, not a window of blanks.
TEST(Settings, AFontLackingMostOfCodePage437IsRefused) {
  std::vector<uint8_t> psf = {0x72, 0xB5, 0x4A, 0x86};
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) psf.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint32_t v : {0u, 32u, 1u, 256u, 16u, 16u, 8u}) u32(v);  // version .. width; flags 1
  psf.resize(32 + 256 * 16, 0x18);
  for (int glyph = 0; glyph < 256; ++glyph) {
    const uint32_t cp = glyph == 0 ? 0x20 : 0x4E00 + glyph;  // a space, then CJK
    if (cp < 0x80) {
      psf.push_back(static_cast<uint8_t>(cp));
    } else {
      psf.push_back(static_cast<uint8_t>(0xE0 | cp >> 12));
      psf.push_back(static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F)));
      psf.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
    psf.push_back(0xFF);
  }
  const std::string path = boot::OutPath("cjk.psf");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(psf.data()), static_cast<std::streamsize>(psf.size()));
  testing::internal::CaptureStderr();
  const int status = boot::Run([] { return 0; }, {{"INTRO_FONT", path}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "intro: bad setting INTRO_FONT=\"" + path +
                     "\": it accepts the path of an 8x16 PSF1 or PSF2 font file with the "
                     "characters of code page 437 (this one has glyphs for only 3 of its 256)\n");
  std::remove(path.c_str());
}

// The one line of a bad setting: its name, its value with control characters and bytes
// that are not UTF-8 escaped (a value must not retitle the window or clear the screen),
// what it accepts, and for a file that cannot be created, why.
TEST(Settings, BadValuesAreNamedEscapedWithWhatTheyAcceptAndWhy) {
  const std::string dir = std::string(TEST_WORK_DIR) + "/";
  struct Case {
    const char* name;
    std::string value;
    std::string line;
  };
  const Case kCases[] = {
      {"INTRO_DISPLAY", "\x1b]2;PWNED\a\x1b[2J",
       "intro: bad setting INTRO_DISPLAY=\"\\x1b]2;PWNED\\x07\\x1b[2J\": it accepts terminal, "
       "window, text or none"},
      {"INTRO_FONT", "no-such.psf\x1b[2J",
       "intro: bad setting INTRO_FONT=\"no-such.psf\\x1b[2J\": it accepts the path of an 8x16 "
       "PSF1 or PSF2 font file (cannot be opened (No such file or directory))"},
      {"INTRO_CLOCK", "fast\xff",
       "intro: bad setting INTRO_CLOCK=\"fast\\xff\": it accepts real or virtual"},
      {"INTRO_KEYS", "Up \x1b[2J",
       "intro: bad setting INTRO_KEYS=\"Up \\x1b[2J\": it accepts key names (Up Down Left Right "
       "Enter Esc Space Tab Backspace Home End PgUp PgDn Ins Del F1-F10), single characters and "
       "+MS pauses of up to 86400000 ms (a day), separated by blanks; \"\\x1b[2J\" is none of "
       "these"},
      {"INTRO_KEYS", "+86400001",
       "intro: bad setting INTRO_KEYS=\"+86400001\": it accepts key names (Up Down Left Right "
       "Enter Esc Space Tab Backspace Home End PgUp PgDn Ins Del F1-F10), single characters and "
       "+MS pauses of up to 86400000 ms (a day), separated by blanks; \"+86400001\" is none of "
       "these"},
      {"INTRO_RECORD", "no-such-dir/x.rec",
       "intro: bad setting INTRO_RECORD=\"no-such-dir/x.rec\": it accepts the path of a file that "
       "can be written ('no-such-dir/x.rec': No such file or directory)"},
      {"INTRO_PORTLOG", dir,
       "intro: bad setting INTRO_PORTLOG=\"" + dir +
           "\": it accepts the path of a file that can be written ('" + dir + "': Is a directory)"},
      {"INTRO_AUDIO", "wav:\x1b[2J/x.wav",
       "intro: bad setting INTRO_AUDIO=\"wav:\\x1b[2J/x.wav\": it accepts device, none or "
       "wav:PATH of a file that can be created ('\\x1b[2J/x.wav': No such file or directory)"},
      {"INTRO_CARD", "A220\x1b[2J",
       std::string("intro: bad setting INTRO_CARD=\"A220\\x1b[2J\": it accepts ") +
           pc::kCardJumpersAccepted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + std::string("=") + c.value);
    testing::internal::CaptureStderr();
    const int status = boot::Run([] { return 0; }, {{c.name, c.value}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, c.line + "\n");
  }
}

// Every setting is checked before anything opens: a bad one leaves the files the other
// settings name as they were, takes no terminal, opens no device, and is the only line. So
// do two settings that name one file, also through a link or another spelling of its path;
// a device such as /dev/null may be shared.
TEST(Settings, BadSettingsAndSharedFilesStopTheRunBeforeAnyOutputOpens) {
  const std::string dir = boot::OutPath("shared");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string kept = dir + "/kept.rec", other = dir + "/other";
  std::filesystem::create_symlink(kept, dir + "/link");
  std::filesystem::create_hard_link(std::filesystem::path(BUILT_FONT_PATH), dir + "/font-link");
  std::filesystem::create_symlink(dir + "/new.wav", dir + "/dangling.mkv");
  struct Case {
    const char* what;
    boot::Env env;     // with INTRO_RECORD=kept unless it names INTRO_RECORD
    const char* says;  // the setting the line names; empty: a good run
  };
  const Case kCases[] = {
      {"a bad card with the device asked for",
       {{"INTRO_CARD", "A2X0"}, {"INTRO_AUDIO", "device"}, {"INTRO_CLOCK", "real"}},
       "INTRO_CARD"},
      {"a bad hold with the terminal asked for",
       {{"INTRO_TERMINAL_HOLD", "9,3"}, {"INTRO_DISPLAY", "terminal"}},
       "INTRO_TERMINAL_HOLD"},
      {"the record and the port log", {{"INTRO_PORTLOG", kept}}, "INTRO_PORTLOG"},
      {"through a symbolic link", {{"INTRO_PORTLOG", dir + "/link"}}, "INTRO_PORTLOG"},
      {"another spelling",
       {{"INTRO_AUDIO_STATS",
         dir + "/../" + std::filesystem::path(dir).filename().string() + "/./kept.rec"}},
       "INTRO_AUDIO_STATS"},
      {"a file not there yet, and a dangling link to it",
       {{"INTRO_AUDIO", "wav:" + dir + "/new.wav"},
        {"INTRO_VIDEO", dir + "/dangling.mkv"},
        {"INTRO_AUDIO_TRACE", other}},
       "INTRO_AUDIO"},
      {"an output over the font, through a hard link",
       {{"INTRO_FONT", BUILT_FONT_PATH}, {"INTRO_WINDOW_TRACE", dir + "/font-link"}},
       "INTRO_WINDOW_TRACE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(kept) << "as it was"; }
    boot::Env env = c.env;
    env.emplace("INTRO_RECORD", kept);
    testing::internal::CaptureStderr();
    const int status = boot::Run([] { return 0; }, env);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.rfind("intro: bad setting " + std::string(c.says) + "=", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::ifstream in(kept);
    std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, "as it was");
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/new.wav"));
  // A device is no file of its own.
  EXPECT_EQ(
      boot::Run([] { return 0; }, {{"INTRO_RECORD", "/dev/null"}, {"INTRO_PORTLOG", "/dev/null"}}),
      0);
  std::filesystem::remove_all(dir);
}

// An output over the song the program is about to load would leave it nothing to play
// and destroy the song: whether the song is there or not yet (an output made under its
// name would be the song the program loads), by any path to it. A bad setting, the song
// as it was, and nothing made.
TEST(Settings, AnOutputOverTheSongItLoadsIsABadSetting) {
  const std::string dir = boot::OutPath("song-folder"), empty = boot::OutPath("no-song-folder");
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(empty);
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(empty);
  const std::string song = dir + "/intro.xm";
  std::filesystem::create_symlink("intro.xm", dir + "/song.mkv");
  std::filesystem::create_hard_link(BUILT_FONT_PATH, dir + "/font-link");
  struct Case {
    const char* what;
    const std::string& folder;  // the current directory of the run
    boot::Env env;
    const char* says;
  };
  const Case kCases[] = {
      {"the sound as a WAV", dir, {{"INTRO_AUDIO", "wav:intro.xm"}}, "INTRO_AUDIO"},
      {"the frame record", dir, {{"INTRO_RECORD", "intro.xm"}}, "INTRO_RECORD"},
      {"the port log, another spelling", dir, {{"INTRO_PORTLOG", "./intro.xm"}}, "INTRO_PORTLOG"},
      {"the video, through a link", dir, {{"INTRO_VIDEO", "song.mkv"}}, "INTRO_VIDEO"},
      {"the audio figures, by its full path",
       dir,
       {{"INTRO_AUDIO_STATS", song}},
       "INTRO_AUDIO_STATS"},
      {"no song yet: the record would become it",
       empty,
       {{"INTRO_RECORD", "intro.xm"}},
       "INTRO_RECORD"},
      {"the font, through a hard link",
       dir,
       {{"INTRO_FONT", BUILT_FONT_PATH}, {"INTRO_AUDIO_TRACE", "font-link"}},
       "INTRO_AUDIO_TRACE"},
  };
  const std::filesystem::path before = std::filesystem::current_path();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(song) << "the song"; }
    std::filesystem::current_path(c.folder);
    testing::internal::CaptureStderr();
    static bool ran;
    ran = false;
    const int status = boot::Run(
        [] {
          ran = true;
          return 0;
        },
        c.env);
    const std::string err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(before);
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(err.rfind("intro: bad setting " + std::string(c.says) + "=", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::ifstream in(song);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the song");
    EXPECT_FALSE(std::filesystem::exists(empty + "/intro.xm"));
  }
  // Other files in the song's folder are outputs as ever.
  std::filesystem::current_path(dir);
  const int status = boot::Run([] { return 0; }, {{"INTRO_RECORD", "other.rec"}});
  std::filesystem::current_path(before);
  EXPECT_EQ(status, 0);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(empty);
}

TEST(Settings, GoodValuesAreTaken) {
  static host::Settings s;
  int status = boot::Run(
      [] {
        s = host::CurrentSettings();
        return 7;
      },
      {{"INTRO_DISPLAY", "none"},
       {"INTRO_AUDIO", "wav:out.wav"},
       {"INTRO_KEYS", "Up +5"},
       {"INTRO_CARD", "A240 I5 D3"},
       {"INTRO_TERMINAL_COLOUR", "256"}});
  EXPECT_EQ(status, 7) << "the program's status is the run's";
  EXPECT_EQ(s.display, host::Settings::Display::None);
  EXPECT_TRUE(s.virtual_clock);
  EXPECT_EQ(s.audio, "wav:out.wav");
  EXPECT_EQ(s.keys, "Up +5");
  EXPECT_EQ(s.card, "A240 I5 D3");
  EXPECT_EQ(s.terminal_colour, "256");
}

TEST(Settings, WindowSettingsAreTaken) {
  static host::Settings s;
  struct Case {
    std::map<std::string, std::string> env;
    host::window::Aspect aspect;
    host::window::Filter filter;
    bool font;
  } cases[] = {
      {{}, host::window::Aspect::kFourThree, host::window::Filter::kSharp, false},
      {{{"INTRO_ASPECT", "square"}, {"INTRO_SCALE", "smooth"}},
       host::window::Aspect::kSquare,
       host::window::Filter::kSmooth,
       false},
      {{{"INTRO_ASPECT", "stretch"}, {"INTRO_SCALE", "sharp"}, {"INTRO_FONT", BUILT_FONT_PATH}},
       host::window::Aspect::kStretch,
       host::window::Filter::kSharp,
       true},
  };
  for (const Case& c : cases) {
    s = host::Settings{};
    EXPECT_EQ(boot::Run(
                  [] {
                    s = host::CurrentSettings();
                    return 0;
                  },
                  c.env),
              0);
    EXPECT_EQ(s.aspect, c.aspect);
    EXPECT_EQ(s.filter, c.filter);
    EXPECT_EQ(s.font != nullptr, c.font);
  }
}

// Without INTRO_DISPLAY and with standard output not a terminal (as under the tests): a
// window when DISPLAY or WAYLAND_DISPLAY names a graphical display, else nothing. A window
// that cannot be had (no server there) is one notice, and the run goes on, here driven by
// a key script (with neither a script nor a terminal for keys it would end at once).
TEST(Settings, DefaultDisplayIsAWindowWhenThereIsAGraphicalDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    host::Settings::Display display;
  } cases[] = {
      {{{"INTRO_DISPLAY", "<unset>"}}, host::Settings::Display::None},
      {{{"INTRO_DISPLAY", "<unset>"}, {"DISPLAY", ":9876"}, {"INTRO_KEYS", "+1"}},
       host::Settings::Display::Window},
      {{{"INTRO_DISPLAY", "<unset>"},
        {"WAYLAND_DISPLAY", "no-such-wayland-9876"},
        {"INTRO_KEYS", "+1"}},
       host::Settings::Display::Window},
      {{{"INTRO_DISPLAY", "<unset>"}, {"DISPLAY", ""}}, host::Settings::Display::None},
      {{{"INTRO_DISPLAY", "window"}, {"DISPLAY", ":9876"}, {"INTRO_KEYS", "+1"}},
       host::Settings::Display::Window},
  };
  for (const Case& c : cases) {
    static host::Settings::Display display;
    static bool ran;
    ran = false;
    testing::internal::CaptureStderr();
    const int status = boot::Run(
        [] {
          ran = true;
          display = host::CurrentSettings().display;
          return 5;
        },
        c.env);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 5);
    EXPECT_TRUE(ran);
    EXPECT_EQ(display, c.display);
    if (c.display == host::Settings::Display::Window) {
      EXPECT_EQ(err.rfind("intro: no window (", 0), 0u) << err;
      EXPECT_NE(err.find("): nothing shown\n"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      // No display, as the default: the terminal's keys are still read, and a line says
      // that nothing is shown.
      EXPECT_EQ(err, "intro: standard output is not a terminal: nothing shown\n");
    }
  }
}

TEST(Boot, LeavesADosPromptInModeThreeWithTheStandardPalette) {
  static std::vector<std::string> rows;
  static int cx, cy;
  static uint8_t dac[48];
  rows.clear();
  int status = boot::Run([] {
    for (int y = 0; y < 25; ++y) {
      std::string row;
      for (int x = 0; x < 80; ++x)
        row += static_cast<char>(pc::Memory()[0xB8000 + y * 160 + x * 2]);
      rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    cx = pc::Memory()[0x450];
    cy = pc::Memory()[0x451];
    std::copy(pc::ShownColours(), pc::ShownColours() + 48, dac);
    EXPECT_EQ(pc::Memory()[0x449], 3);
    EXPECT_EQ(pc::MemWord(0x44A), 80);
    EXPECT_EQ(pc::Memory()[0xB8001], 0x07);
    return 0;
  });
  EXPECT_EQ(status, 0);
  ASSERT_GE(cy, 1);
  EXPECT_EQ(rows[cy - 1], "C:\\INTRO>intro");
  EXPECT_EQ(cx, 0);
  for (int y = cy; y < 25; ++y) EXPECT_EQ(rows[y], "") << y;
  EXPECT_EQ(dac[7 * 3], 42);      // grey
  EXPECT_EQ(dac[15 * 3], 63);     // white
  EXPECT_EQ(dac[6 * 3 + 1], 21);  // brown
}

TEST(Environment, BlasterComesFromTheHostElseFromTheCardsJumpers) {
  struct Case {
    const char* host_blaster;  // "<unset>": not set
    const char* card;          // "<unset>": default jumpers
    const char* expected;
  };
  const Case table[] = {
      {"<unset>", "<unset>", "A220 I7 D1 H5"},
      {"<unset>", "A240 I5 D3", "A240 I5 D3"},
      {"A280 I10 D0", "A240 I5 D3", "A280 I10 D0"},
      {"", "<unset>", ""},  // set but empty: no card, as on a real machine
  };
  for (const Case& c : table) {
    static std::string got;
    static bool comspec, path;
    got = "(none)";
    int status = boot::Run(
        [] {
          const char* v = EnvLookup("BLASTER");
          got = v == nullptr ? "(none)" : v;
          comspec = EnvLookup("COMSPEC") != nullptr;
          path = EnvLookup("PATH") != nullptr;
          EXPECT_EQ(EnvLookup("NOT_THERE"), nullptr);
          return 0;
        },
        {{"BLASTER", c.host_blaster}, {"INTRO_CARD", c.card}});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, c.expected) << c.host_blaster << " / " << c.card;
    EXPECT_TRUE(comspec);
    EXPECT_TRUE(path);
  }
}

int chain = 0;
const int kChainOwner = 0;
void Tick() {
  if (++chain < 5) pc::Schedule(pc::Now() + 1'000'000, &kChainOwner, Tick);
}

TEST(Scheduler, EventsRunInTimeOrderThenInOrderScheduledAndCancelByOwner) {
  static std::string order;
  static std::vector<pc::Nanos> times;
  order.clear();
  times.clear();
  int status = boot::Run([] {
    static const int a = 0, b = 0;
    pc::Nanos t = pc::Now();
    auto note = [](char c) {
      return [c] {
        order += c;
        times.push_back(pc::Now());
      };
    };
    pc::Schedule(t + 3'000'000, &a, note('3'));
    pc::Schedule(t + 1'000'000, &a, note('1'));
    pc::Schedule(t + 1'000'000, &b, note('x'));
    pc::Schedule(t + 1'000'000, &a, note('y'));
    pc::Schedule(t + 2'000'000, &b, note('2'));
    pc::Schedule(t + 4'000'000, &b, note('4'));
    DelayMs(2);
    EXPECT_EQ(order, "1xy2");
    pc::CancelEvents(&b);
    DelayMs(10);
    EXPECT_EQ(order, "1xy23");
    EXPECT_EQ(times[0], t + 1'000'000);
    EXPECT_EQ(times[4], t + 3'000'000);
    // An event may schedule the next one.
    chain = 0;
    pc::Schedule(pc::Now(), &kChainOwner, Tick);
    DelayMs(10);
    EXPECT_EQ(chain, 5);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Run, ExitHooksRunInReverseAndEveryRunStartsFromAResetMachine) {
  static std::string hooks;
  static uint16_t first_segment;
  hooks.clear();
  int first = boot::Run([] {
    pc::OnExit([] { hooks += "a"; });
    pc::OnExit([] { hooks += "b"; });
    pc::Memory()[0x7000] = 0x5A;
    DosBlock block{16, 0, 0};
    EXPECT_EQ(DosAlloc(&block), 0);
    first_segment = block.rm_segment;
    DelayMs(100);
    return 1;
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(hooks, "ba");
  static pc::Nanos start;
  static uint8_t byte;
  static DosBlock again;
  int second = boot::Run([] {
    start = pc::Now();
    byte = pc::Memory()[0x7000];
    again = DosBlock{16, 0, 0};
    EXPECT_EQ(DosAlloc(&again), 0);
    return 0;
  });
  EXPECT_EQ(second, 0);
  EXPECT_EQ(hooks, "ba") << "hooks of the first run ran once";
  EXPECT_EQ(start, 0);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(again.rm_segment, first_segment) << "the first run's block was given back";
}

TEST(PortLog, OneLinePerAccessButRetracePollsAndUnclaimedPortsNotedOnce) {
  std::string path = boot::OutPath("ports.log");
  int status = boot::Run(
      [] {
        DelayMs(30);
        PortOut(0x3C8, 0x0A);
        PortIn(0x3DA);
        PortIn(0x2A6);
        PortIn(0x2A6);
        PortIn(0x21);
        return 0;
      },
      {{"INTRO_PORTLOG", path}});
  EXPECT_EQ(status, 0);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {"30000 out 3c8 a", "# 2a6: no device",
                                             "30002 in 2a6 ff", "30003 in 2a6 ff",
                                             "30004 in 21 b8"};
  EXPECT_EQ(lines, expected);
}

TEST(Bus, ABoundedBusyWaitOnAnEmptyPortEndsByItsCount) {
  static pc::Nanos spent;
  int status = boot::Run([] {
    pc::Nanos t = pc::Now();
    int n = 0;
    while (n < 10000 && PortIn(0x2AE) == 0xFF) ++n;
    spent = pc::Now() - t;
    EXPECT_EQ(n, 10000);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(spent, 10'000'000);  // 1 us each
}

}  // namespace

namespace {

// A device that, like the card, starts its next period from the handler of its own
// interrupt. In real time the host wakes up late, yet each event and the interrupt it
// raises run with the clock at the event's time stamp, so the chain keeps its pace.
int ticks;
int off_stamp;
pc::Nanos next_stamp;
const int kDevice = 0;

void DeviceEvent() {
  off_stamp += pc::Now() != next_stamp;
  pc::RaiseIrq(7);
}

void DeviceHandler() {
  ++ticks;
  next_stamp = pc::Now() + 1'000'000;
  pc::Schedule(next_stamp, &kDevice, DeviceEvent);
  PortOut(0x20, 0x20);
}

TEST(RealTime, LateWakeUpsStillRunEventsAndInterruptsAtTheirOwnTime) {
  static pc::Nanos elapsed;
  ticks = 0;
  off_stamp = 0;
  int status = boot::Run(
      [] {
        static IrqWrapper wrapper{DeviceHandler, CodeSelector(), {}};
        EXPECT_EQ(WrapperAlloc(&wrapper), 0);
        SetPmVector(0x0F, &wrapper.entry);
        PortOut(0x21, PortIn(0x21) & 0x7F);
        pc::Nanos t0 = pc::Now();
        next_stamp = t0 + 1'000'000;
        pc::Schedule(next_stamp, &kDevice, DeviceEvent);
        DelayMs(100);
        elapsed = pc::Now() - t0;
        return 0;
      },
      {{"INTRO_CLOCK", "real"}});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(off_stamp, 0);
  EXPECT_GE(ticks, 99);
  EXPECT_LE(ticks, elapsed / 1'000'000 + 1);
}

}  // namespace

namespace {

// In real time the emulated clock runs at the factor its clock control was given, against
// the host's clock (here a stand-in that lets the time pass at once).
TEST(RealTime, TheClockRunsAtTheFactorItIsGiven) {
  for (double factor : {0.995, 1.0, 1.005}) {
    SCOPED_TRACE(factor);
    static fakes::HostClock* clock;
    static double given, pace;
    fakes::HostClock host;
    clock = &host;
    given = factor;
    pace = 0;
    boot::Bare bare;
    bare.virtual_clock = false;
    bare.wait = &host;
    int status = boot::RunBare(bare, [] {
      EXPECT_FALSE(pc::MachineClock().Virtual());
      pc::MachineClock().SetRealTimeFactor(given);
      const pc::Nanos host_start = clock->HostNow(), start = pc::Now();
      DelayMs(2000);
      pace = static_cast<double>(pc::Now() - start) /
             static_cast<double>(clock->HostNow() - host_start);
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(pace, factor, 0.0002);
  }
}

}  // namespace

namespace {

// SIGTERM (or SIGINT, SIGHUP, SIGQUIT) ends the run at the next safe point through the
// normal end: exit hooks run, the status is 128 + the signal; even while the program
// sleeps in a real-time key wait.
TEST(Run, AStopSignalEndsTheRunThroughTheExitHooks) {
  struct Case {
    const char* clock;
    int sig;
  };
  for (Case c : {Case{"virtual", SIGTERM}, Case{"real", SIGINT}, Case{"real", SIGHUP}}) {
    static bool hook_ran, after;
    static int sig;
    hook_ran = false;
    after = false;
    sig = c.sig;
    int status = boot::Run(
        [] {
          pc::OnExit([] { hook_ran = true; });
          if (pc::VirtualClock()) {
            raise(sig);
            PortIn(0x80);
          } else {
            std::thread([] {
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              kill(getpid(), sig);
            }).detach();
            KeyRead();
          }
          after = true;
          return 0;
        },
        {{"INTRO_CLOCK", c.clock}});
    EXPECT_EQ(status, 128 + c.sig) << c.clock;
    EXPECT_TRUE(hook_ran) << c.clock;
    EXPECT_FALSE(after) << c.clock;
  }
  // Outside a run the signals are as they were.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A stop signal that comes while the machine is inside a video sink (a host drawing the
// picture) waits for the sink to return like any other: the run still ends at its next
// step through the normal way out, so the records and the WAV file are completed.
TEST(Run, AStopSignalWhileAPictureIsShownEndsTheRunThroughTheExitHooks) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    static bool hook_ran, after;
    static int signal_to_raise;
    hook_ran = after = false;
    signal_to_raise = sig;
    const int status = boot::Run([] {
      pc::OnExit([] { hook_ran = true; });
      pc::AddFrameSink([](const pc::Frame&) {
        if (signal_to_raise != 0) raise(std::exchange(signal_to_raise, 0));
      });
      DelayMs(100);
      PortIn(0x80);
      after = true;
      return 0;
    });
    EXPECT_EQ(status, 128 + sig);
    EXPECT_TRUE(hook_ran);
    EXPECT_FALSE(after);
  }
}

}  // namespace
