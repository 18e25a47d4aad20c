// The DOS executable in DOSBox against the emulated PC.
//
// A session: the title, the menu, each page and back, Esc; every screenshot DOSBox takes
// from the first one the native run also shows until the DOS prompt must equal one of the
// native run's frames (dot for dot at the screenshot's precision, drawn with DOSBox's
// font), the screens at rest in the native run's order, and screens in the middle of
// fades among them; Esc ends at the prompt with the closing line at the top. DOSBox's wave
// capture of the session holds the song: its level in 20 ms windows correlates with the
// native WAV of the same key times, with no gap, and fades out after Esc as the native one
// does.
//
// Bad ground: no XMS and too little memory each give one line on the console and an exit
// code other than 0, leave the screen as it was and DOSBox ready for the next command;
// without INTRO.XM the screens run silently and a line after the closing one says why;
// with BLASTER empty the console says so and the screens run without music.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/dos/harness.h"
#include "tests/dos/native.h"
#include "tests/dos/screens.h"
#include "tests/dos/sound.h"
#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = std::string(DOS_BUILD_DIR) + "/INTRO.EXE";
const std::string kSong = std::string(DOS_BUILD_DIR) + "/INTRO.XM";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A folder with SHOW.COM (showing its glyph screen), the executable and, when `song`, its
// song; "" and a reason in `skip` when something is missing.
std::string Folder(const std::string& name, bool song, std::string* skip) {
  if (!dosbox::Available(skip)) {
    *skip = "not installed: " + *skip;
    return "";
  }
  for (const std::string& need : {std::string(SHOW_COM), kExe, kSong}) {
    if (!fs::exists(need)) {
      *skip = "no " + need + " (scripts/dos builds the DOS executable)";
      return "";
    }
  }
  const std::string dir = std::string(TEST_WORK_DIR) + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(SHOW_COM, dir + "/SHOW.COM");
  fs::copy_file(kExe, dir + "/INTRO.EXE");
  if (song) fs::copy_file(kSong, dir + "/INTRO.XM");
  const screens::Screen glyphs = screens::GlyphScreen();
  std::ofstream out(dir + "/SCREENS.BIN", std::ios::binary);
  out.write(reinterpret_cast<const char*>(glyphs.dac), 48);
  out.write(reinterpret_cast<const char*>(glyphs.text), 4000);
  return dir;
}

// Waits for SHOW.COM's glyph screen and reads DOSBox's font off it.
bool ReadFont(dosbox::Session& box, host::raster::Font* font) {
  std::string error;
  return testcmd::WaitFor(
      [&] { return screens::ShowsGlyphScreen(screens::ReadShot(box.Shot(), &error), font); }, 30);
}

// The screen's text, read through `font`.
std::string Text(dosbox::Session& box, const host::raster::Font& font) {
  std::string error;
  const screens::Dots shot = screens::ReadShot(box.Shot(), &error);
  return shot.empty() ? error : screens::ReadText(shot, font);
}

// Screenshots until the screen's text holds `needle` (case aside); the last text.
std::string WaitForText(dosbox::Session& box, const host::raster::Font& font,
                        const std::string& needle, double seconds = 30) {
  std::string text;
  testcmd::WaitFor(
      [&] {
        text = Text(box, font);
        return Lower(text).find(Lower(needle)) != std::string::npos;
      },
      seconds);
  return text;
}

// The level correlation in 20 ms windows that DOSBox's capture and the native WAV must
// reach (measured: see docs/dos.md).
constexpr double kLevelCorrelation = 0.9;

// Where the music starts and ends in a recording (ms), -1 when silent.
double FirstSound(const sound::Level& l) {
  for (double t = 0; t < l.LengthMs(); t += sound::kWindowMs)
    if (l.At(t, sound::kWindowMs) > 0.01) return t;
  return -1;
}
double LastSound(const sound::Level& l) {
  for (double t = l.LengthMs() - sound::kWindowMs; t > 0; t -= sound::kWindowMs)
    if (l.At(t, sound::kWindowMs) > 0.001) return t + sound::kWindowMs;
  return -1;
}

// The keys of the session, each typed once the native run's next screen at rest is shown.
struct Step {
  const char* xdotool;  // DOSBox's key
  const char* script;   // the same key in the native key script
};
const Step kSteps[] = {
    {"space", "Space"},                                            // title -> menu
    {"Return", "Enter"}, {"space", "Space"},                       // page 1 and back
    {"Down", "Down"},    {"Return", "Enter"}, {"space", "Space"},  // page 2 and back
    {"Down", "Down"},    {"Return", "Enter"}, {"space", "Space"},  // page 3 and back
    {"Escape", "Esc"},
};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

// The native script with a pause of `pauses[i]` ms before key i.
std::string Script(const std::vector<double>& pauses) {
  std::string keys;
  for (int i = 0; i < kStepCount; ++i) {
    keys += '+';
    keys += std::to_string(static_cast<long>(pauses[i]));
    keys += ' ';
    keys += kSteps[i].script;
    keys += ' ';
  }
  return keys;
}

TEST(DosExecutable, ASessionShowsTheNativeScreensAndPlaysTheSongWithNoGap) {
  std::string skip;
  const std::string dir = Folder("session", true, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;

  // The native screens do not depend on when the keys come: a first run with pauses long
  // enough for every fade gives the pictures and the screens at rest (each shown for a
  // second or more; the sound set-up's line, shown while the song loads, is not one).
  std::vector<double> pauses(kStepCount, 3000);
  pauses[0] = 6000;  // the start-up and the title's fade-in come first
  const native::Run screens_run = native::Start(Script(pauses), dir, "screens");
  ASSERT_TRUE(screens_run.ok) << screens_run.error;

  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"SHOW.COM", "INTRO.EXE"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font)) << "SHOW.COM's glyph screen did not show";
  const native::Pictures pictures(screens_run.record, font);
  const std::vector<int>& rests = pictures.Rests();
  // title, menu, page 1, menu, menu on entry 2, page 2, menu, menu on 3, page 3, menu,
  // the black of the music fade, the closing line.
  ASSERT_EQ(rests.size(), size_t(kStepCount + 2)) << "screens at rest in the native run";

  ASSERT_TRUE(box.StartWave());
  ASSERT_TRUE(box.Key("space"));  // SHOW.COM ends, INTRO.EXE starts
  const double program_start = dosbox::NowMs();

  std::vector<double> key_times;  // ms after the program's start
  std::vector<int> seen_rests;
  std::vector<std::string> unmatched;  // screenshots no native frame equals
  int shots = 0, matched = 0, mid_fade = 0, with_cursor = 0, torn = 0, last_id = 0;
  bool first_match = false;
  std::string error;
  screens::Dots end, last;
  std::string before_esc;  // the wave capture up to Esc
  // Between screenshots: none up to Esc; then few, while the music fades.
  double pause_ms = 0;
  const double deadline = dosbox::NowMs() + 90000;
  while (dosbox::NowMs() < deadline && box.Running()) {
    if (pause_ms > 0) testcmd::WaitFor([] { return false; }, pause_ms / 1000);
    const std::string path = box.Shot();
    const screens::Dots shot = screens::ReadShot(path, &error);
    ASSERT_FALSE(shot.empty()) << error;
    ++shots;
    last = shot;
    // Shots come in order: of frames drawn alike (the black before the title and in the
    // music fade), the first at or after the last one found.
    int id = pictures.Find(shot, last_id);
    if (id < 0) {
      // After Esc the program ends at the DOS prompt, below the closing line.
      if (key_times.size() == size_t(kStepCount) &&
          screens::ReadText(shot, font).find("C:\\>") != std::string::npos) {
        end = shot;
        break;
      }
      if (!first_match) continue;  // DOSBox's own screen, fading out at the start
      // Shots come in order: the frame it is nearest to is soon after the last one found.
      int cells = 0, x = 0, y = 0;
      const int near = pictures.Nearest(shot, last_id - 8, last_id + 160, &cells);
      const screens::Dots want = pictures.Draw(near, true);
      if (cells == 1 && screens::FirstDifferingCell(want, shot, &x, &y) &&
          pictures.ShowsWithCursor(near, shot, x, y)) {
        ++with_cursor;
        id = near;
      } else if (pictures.Torn(near - 1, shot) || pictures.Torn(near, shot)) {
        ++torn;
        continue;
      } else {
        if (unmatched.size() < 4) {
          // Kept beside the native records, as DOSBox's capture folder goes with it.
          const std::string kept = dir + "/unmatched-" + std::to_string(unmatched.size()) + ".png";
          fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
          unmatched.push_back(kept + ": nearest native frame " +
                              std::to_string(screens_run.record.frames[near].number) + ", cells " +
                              screens::DifferingCells(want, shot));
        }
        continue;
      }
    }
    last_id = id;
    first_match = true;
    ++matched;
    if (!pictures.IsRest(id)) ++mid_fade;
    const size_t next = seen_rests.size();
    if (next < rests.size() && pictures.Shows(rests[next], shot)) {
      seen_rests.push_back(rests[next]);
      if (next + 1 < size_t(kStepCount)) {
        ASSERT_TRUE(box.Key(kSteps[next].xdotool));
        key_times.push_back(dosbox::NowMs() - program_start);
      } else if (next + 1 == size_t(kStepCount)) {
        // Esc between two wave captures: the first ends, the second starts at the key.
        // Few screenshots while the music fades: DOSBox's emulation stands still while it
        // writes one, which would stretch the fade against the clock.
        ASSERT_TRUE(box.Keys({"ctrl+F6", "ctrl+F6", kSteps[next].xdotool}));
        key_times.push_back(dosbox::NowMs() - program_start);
        before_esc = box.WaitWave();
        ASSERT_FALSE(before_esc.empty()) << "no wave capture up to Esc";
        pause_ms = 400;
        testcmd::WaitFor([] { return false; }, 1.5);
      }
    }
  }
  if (end.empty()) {
    // Where it stuck: the screen awaited and what the last screenshot is nearest to.
    const size_t next = seen_rests.size();
    int cells = 0;
    const int near = pictures.Nearest(last, last_id - 8, last_id + 160, &cells);
    FAIL() << "the session did not reach the DOS prompt; screens at rest seen: " << next << " of "
           << rests.size() << ", waiting for native frame "
           << (next < rests.size() ? screens_run.record.frames[rests[next]].number : 0)
           << "; the last screenshot is nearest to native frame "
           << screens_run.record.frames[near].number << ", unlike it in cells "
           << screens::DifferingCells(pictures.Draw(near, true), last);
  }
  const std::string after_esc = box.StopWave();
  sound::Wave up_to_esc, from_esc;
  ASSERT_FALSE(after_esc.empty()) << "no wave capture from Esc";
  ASSERT_TRUE(sound::ReadWave(before_esc, &up_to_esc, &error)) << error;
  ASSERT_TRUE(sound::ReadWave(after_esc, &from_esc, &error)) << error;

  std::cout << shots << " screenshots, " << matched << " equal to native frames (" << with_cursor
            << " with the cursor, which the record does not hold), " << mid_fade
            << " of them in the middle of a fade; " << torn
            << " torn between two native frames, lines of each\n";
  // Every screenshot from the title's start-up on is a frame of the native run.
  EXPECT_TRUE(unmatched.empty()) << "screenshots unlike every native frame:\n"
                                 << [&] {
                                      std::string s;
                                      for (const std::string& u : unmatched) s += u + "\n";
                                      return s;
                                    }();
  // Each screen at rest; the closing line only may be missed, as the prompt follows it at
  // once.
  EXPECT_GE(seen_rests.size(), rests.size() - 1);
  EXPECT_GE(mid_fade, 10) << "too few screenshots in the middle of a fade";

  // The closing line at the top, as the native run leaves it, the prompt below.
  const screens::Dots closing = pictures.Draw(rests.back(), true);
  const screens::Dots top_row(closing.begin(), closing.begin() + 720 * 16);
  EXPECT_TRUE(std::equal(top_row.begin(), top_row.end(), end.begin())) << "the closing line";
  const std::string end_text = screens::ReadText(end, font);
  EXPECT_EQ(end_text.substr(0, end_text.find('\n')), "Tarvok") << end_text;

  // DOSBox is still ready for a command.
  ASSERT_TRUE(box.Type("echo ready"));
  EXPECT_NE(WaitForText(box, font, "\nready").find("ready"), std::string::npos);
  box.Stop();

  // The song up to Esc against the native run's: aligned by cross-correlation, then
  // compared window by window.
  sound::Wave native_wave;
  ASSERT_TRUE(sound::ReadWave(screens_run.wav, &native_wave, &error)) << error;
  const sound::Level up(up_to_esc), native_up(native_wave);
  const double music = FirstSound(up);
  ASSERT_GE(music, 0) << "the wave capture is silent";
  ASSERT_GT(up.LengthMs() - music, 5000) << "too little music before Esc";
  const sound::Alignment a = sound::Align(up, native_up, music, up.LengthMs(), 3000);
  std::cout << "up to Esc: " << up.LengthMs() - music << " ms of music, level correlation "
            << a.correlation << " (lag " << a.lag_ms << " ms)\n";
  EXPECT_GE(a.correlation, kLevelCorrelation);
  const std::vector<double> gaps = sound::Gaps(up, native_up, a.lag_ms, music, up.LengthMs());
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " windows of 20 ms without sound, the first at "
                            << (gaps.empty() ? 0 : gaps[0]) << " ms";

  // From Esc: a native run with Esc at the same point of the song. Its first sound is
  // the first block the card plays, at that run's time `start`.
  const double start = screens_run.first_block_ms;
  const double esc = start + up.LengthMs() + a.lag_ms;  // the native run's time of Esc
  pauses.clear();
  for (size_t i = 0; i + 1 < key_times.size(); ++i)
    pauses.push_back(key_times[i] - (i ? key_times[i - 1] : 0));
  // The keys before Esc as DOSBox got them, squeezed if need be to leave the menu 2.5 s
  // at rest before Esc (DOSBox's time stood still while it wrote screenshots).
  double sum = 0;
  for (double p : pauses) sum += p;
  const double squeeze = std::min(1.0, (esc - 2500) / sum);
  for (double& p : pauses) p *= squeeze;
  pauses.push_back(esc - sum * squeeze);
  const native::Run sound_run = native::Start(Script(pauses), dir, "sound");
  ASSERT_TRUE(sound_run.ok) << sound_run.error;
  sound::Wave native_fade;
  ASSERT_TRUE(sound::ReadWave(sound_run.wav, &native_fade, &error)) << error;
  const sound::Level fade(from_esc), native_from(native_fade);
  const double dosbox_end = LastSound(fade);
  const double native_end = LastSound(native_from) - (esc - start);
  const sound::Alignment f = sound::Align(fade, native_from, 0, dosbox_end, 200, esc - start);
  const double lag = f.lag_ms - (esc - start);
  std::cout << "from Esc: the music ends after " << dosbox_end << " ms, natively " << native_end
            << " ms; level correlation " << f.correlation << " (" << lag << " ms off)\n";
  EXPECT_GE(f.correlation, kLevelCorrelation);
  EXPECT_NEAR(dosbox_end, native_end, 200) << "the music fade's length";
  const double before = up.At(up.LengthMs() - 2000, 2000);
  const double final_half = fade.At(dosbox_end - 500, 500);
  EXPECT_LT(final_half, before / 4) << "the music's last half second against the two before Esc";
  EXPECT_LT(fade.At(dosbox_end + 40, fade.LengthMs() - dosbox_end - 40), 0.001)
      << "silence once the card has stopped";
}

// One bad-ground case: DOSBox set up as `options` says runs INTRO.EXE between two echoes;
// the program's line must hold `message`, its exit code be `code`, the echo before it
// stay on the screen and the one after it come.
struct BadGround {
  const char* name;
  bool song;
  int memsize_mb;
  bool xms;
  const char* message;  // a word of the program's line, case aside
  int code;             // its exit code
};

void PrintTo(const BadGround& b, std::ostream* os) {
  *os << b.name;
}

class DosBadGround : public testing::TestWithParam<BadGround> {};

TEST_P(DosBadGround, SaysWhyOnOneLineAndLeavesDosUsable) {
  const BadGround& b = GetParam();
  std::string skip;
  const std::string dir = Folder(b.name, b.song, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.memsize_mb = b.memsize_mb;
  options.xms = b.xms;
  const std::string code = std::to_string(b.code), above = std::to_string(b.code + 1);
  options.commands = {
      "SHOW.COM",
      "cls",
      "echo before",
      "INTRO.EXE",
      "if errorlevel " + code + " if not errorlevel " + above + " echo code " + code,
      "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font));
  ASSERT_TRUE(box.Key("space"));
  const std::string text = WaitForText(box, font, "\nafter", 30);
  ASSERT_NE(text.find("\nafter"), std::string::npos) << text;
  // The lines between the program's command and the errorlevel test: its message.
  std::istringstream lines(text);
  std::vector<std::string> said;
  std::string line;
  bool in = false;
  while (std::getline(lines, line)) {
    if (line.find("INTRO.EXE") != std::string::npos) {
      in = true;
    } else if (line.find("if errorlevel") != std::string::npos) {
      in = false;
    } else if (in && !line.empty()) {
      said.push_back(line);
    }
  }
  ASSERT_EQ(said.size(), 1u) << text;
  EXPECT_NE(Lower(said[0]).find(b.message), std::string::npos) << said[0];
  EXPECT_NE(text.find("\ncode " + code), std::string::npos) << "another exit code:\n" << text;
  EXPECT_NE(text.find("\nbefore"), std::string::npos) << "the screen was not left:\n" << text;
  // The figure of the memory refusal is the one docs/dos.md states, in its table of what
  // the program needs and in its list of messages.
  const std::string needs = "INTRO needs ";
  if (b.code == 5 && said[0].starts_with(needs)) {
    const std::string kb =
        said[0].substr(needs.size(), said[0].find(' ', needs.size()) - needs.size());
    std::ifstream doc_file(DOS_DOC);
    std::stringstream doc;
    doc << doc_file.rdbuf();
    const std::string grouped =
        kb.size() > 3 ? kb.substr(0, kb.size() - 3) + "," + kb.substr(kb.size() - 3) : kb;
    EXPECT_NE(doc.str().find("`INTRO needs " + kb + " KB of extended memory;"), std::string::npos)
        << "docs/dos.md's message is not the program's: " << said[0];
    EXPECT_NE(doc.str().find(" " + grouped + " KB free in one block"), std::string::npos)
        << "docs/dos.md's figure of extended memory is not the program's: " << said[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DosBadGround,
                         testing::Values(BadGround{"NoXms", true, 16, false, "xms", 4},
                                         BadGround{"TooLittleMemory", true, 4, true, "memory", 5}),
                         [](const testing::TestParamInfo<BadGround>& i) {
                           return std::string(i.param.name);
                         });

// With BLASTER empty the console says so, and the title and menu come without music.
TEST(DosExecutable, WithoutBlasterTheScreensRunSilently) {
  std::string skip;
  const std::string dir = Folder("noblaster", true, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  const native::Run run = native::Start("+6000 Space +3000 Esc", dir, "silent", "");
  ASSERT_TRUE(run.ok) << run.error;

  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"SHOW.COM", "set BLASTER=", "INTRO.EXE > SAID.TXT", "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font));
  const native::Pictures pictures(run.record, font);
  ASSERT_GE(pictures.Rests().size(), 2u) << "the native run's title and menu at rest";
  ASSERT_TRUE(box.StartWave());
  ASSERT_TRUE(box.Key("space"));
  // The title and then the menu at rest, as the native run shows them.
  std::string error;
  for (int rest : {pictures.Rests()[0], pictures.Rests()[1]}) {
    EXPECT_TRUE(testcmd::WaitFor(
        [&] { return pictures.Shows(rest, screens::ReadShot(box.Shot(), &error)); }, 30))
        << "the screen at rest " << rest;
    ASSERT_TRUE(box.Key("space"));
  }
  ASSERT_TRUE(box.Key("Escape"));
  const std::string text = WaitForText(box, font, "\nafter", 30);
  EXPECT_NE(text.find("\nafter"), std::string::npos) << text;
  const std::string wave = box.StopWave();
  sound::Wave w;
  ASSERT_TRUE(sound::ReadWave(wave, &w, &error)) << error;
  box.Stop();

  std::ifstream said_file(dir + "/SAID.TXT");
  std::stringstream said;
  said << said_file.rdbuf();
  EXPECT_NE(Lower(said.str()).find("blaster"), std::string::npos) << said.str();
  const sound::Level l(w);
  EXPECT_GT(l.LengthMs(), 3000);
  EXPECT_LT(l.At(0, l.LengthMs()), 0.001) << "sound with no card named";
}

// Without its song the program runs its screens, and once they are done one line names
// the song it could not open; DOSBox is ready for the next command.
TEST(DosExecutable, WithoutItsSongSaysSoAfterTheScreens) {
  std::string skip;
  const std::string dir = Folder("nosong", false, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"SHOW.COM", "INTRO.EXE", "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font));
  ASSERT_TRUE(box.Key("space"));
  // The title waits for a key, the menu for Esc; both stay queued until read.
  testcmd::WaitFor([] { return false; }, 4);
  ASSERT_TRUE(box.Keys({"space", "Escape"}));
  const std::string text = WaitForText(box, font, "\nafter", 60);
  ASSERT_NE(text.find("\nafter"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Tarvok") << text;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the closing line
  std::getline(lines, line);
  EXPECT_NE(Lower(line).find("intro.xm"), std::string::npos) << text;
}

// The screen's lines, read through `font`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How often `needle` stands in `text`, case aside.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  const std::string t = Lower(text), k = Lower(needle);
  for (size_t at = t.find(k); at != std::string::npos; at = t.find(k, at + 1)) ++n;
  return n;
}

// A run without music for one reason, in one BLASTER; its line on the screen after the
// run, under the closing line.
struct Silent {
  const char* blaster;
  const char* says;  // a part of the line, case aside
};

struct SilentGroup {
  const char* name;
  std::vector<Silent> runs;
};

void PrintTo(const SilentGroup& g, std::ostream* os) {
  *os << g.name;
}

class DosWithoutMusic : public testing::TestWithParam<SilentGroup> {};

// Each reason for a run without music is written once more after the run, where DOS
// leaves it: under the closing line, the one line there, the PC working afterwards (a
// `pause` between the runs, an echo at the end). Keys typed after Esc, still in the
// buffer while the screens fade, do not reach DOS's prompt.
TEST_P(DosWithoutMusic, SaysWhyUnderTheClosingLine) {
  const SilentGroup& g = GetParam();
  std::string skip;
  const std::string dir = Folder(g.name, true, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  // The runs in a batch file (DOSBox takes only so many commands on its command line),
  // a pause after each but the last, an echo at the end.
  std::ofstream batch(dir + "/RUNS.BAT", std::ios::binary);
  for (size_t i = 0; i < g.runs.size(); ++i) {
    batch << "set BLASTER=" << g.runs[i].blaster << "\r\nINTRO.EXE\r\n";
    if (i + 1 < g.runs.size()) batch << "pause\r\n";
  }
  batch << "echo after\r\n";
  batch.close();
  options.commands = {"SHOW.COM", "RUNS.BAT"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font));
  ASSERT_TRUE(box.Key("space"));
  for (size_t i = 0; i < g.runs.size(); ++i) {
    const Silent& run = g.runs[i];
    SCOPED_TRACE(run.blaster);
    const bool last = i + 1 == g.runs.size();
    // The title comes, then the menu, then Esc. After the last Esc more keys: two that
    // wait in the buffer through the closing fades, and one typed during them (the
    // menu's fade-in and the three fades of the end take 3.6 s at least).
    testcmd::WaitFor([] { return false; }, 3);
    if (last) {
      ASSERT_TRUE(box.Keys({"space", "Escape", "z", "q"}));
      testcmd::WaitFor([] { return false; }, 2.8);
      ASSERT_TRUE(box.Key("x"));
    } else {
      ASSERT_TRUE(box.Keys({"space", "Escape"}));
    }
    const std::string text = WaitForText(box, font, last ? "\nafter" : "press any key", 60);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "Tarvok") << text;
    EXPECT_NE(Lower(lines[1]).find(run.says), std::string::npos) << text;
    EXPECT_EQ(Count(text, run.says), 1) << text;
    if (!last) {
      EXPECT_NE(Lower(text).find("press any key"), std::string::npos) << text;
      ASSERT_TRUE(box.Key("space"));
      continue;
    }
    // DOS goes on, and its prompt after the echo holds nothing typed.
    ASSERT_NE(text.find("\nafter"), std::string::npos) << text;
    const std::string below = text.substr(text.find("\nafter") + 6);
    EXPECT_NE(below.find("C:\\>"), std::string::npos) << text;
    EXPECT_EQ(below.find_first_of("zqxZQX"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosWithoutMusic,
    testing::Values(SilentGroup{"CardSettings",
                                {{"", "couldn't detect sound blaster"},
                                 {"A220 I7 D5 H5 T6", "dma channel 5 is not supported"},
                                 {"A240 I7 D1 H5 T6", "no sound blaster answers at port 240"}}},
                    // The card is at IRQ 7: line 5 never interrupts; 0 and 1 are the timer's and
                    // the keyboard's, refused before any vector is touched.
                    SilentGroup{"Interrupts",
                                {{"A220 I5 D1 H5 T6", "(irq 5) never came"},
                                 {"A220 I0 D1 H5 T6", "irq 0 is the pc's own"},
                                 {"A220 I1 D1 H5 T6", "irq 1 is the pc's own"}}}),
    [](const testing::TestParamInfo<SilentGroup>& i) { return std::string(i.param.name); });

// A Sound Blaster 16 at IRQ 10, as DOSBox sets it in BLASTER ("A220 I10 D1 H5 T6"): the
// music plays through the second 8259, and DOS works afterwards. The program's lines on
// standard output, redirected into a file, end each in CR LF.
TEST(DosExecutable, PlaysOnIrqTenAndWritesItsLinesWithCrLf) {
  std::string skip;
  const std::string dir = Folder("irq10", true, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.extra = {"sblaster irq=10"};
  options.commands = {"SHOW.COM", "INTRO.EXE > OUT.TXT", "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font));
  ASSERT_TRUE(box.StartWave());
  ASSERT_TRUE(box.Key("space"));
  testcmd::WaitFor([] { return false; }, 5);
  ASSERT_TRUE(box.Keys({"space", "Escape"}));
  const std::string text = WaitForText(box, font, "\nafter", 60);
  EXPECT_NE(text.find("\nafter"), std::string::npos) << text;
  const std::string wave = box.StopWave();
  std::string error;
  sound::Wave w;
  ASSERT_TRUE(sound::ReadWave(wave, &w, &error)) << error;
  box.Stop();

  const sound::Level l(w);
  const double start = FirstSound(l);
  ASSERT_GE(start, 0) << "no sound at IRQ 10";
  // The title's music goes on without a gap until Esc.
  for (double t = start; t < start + 3000; t += sound::kWindowMs)
    EXPECT_GT(l.At(t, sound::kWindowMs), 0.001) << "a gap at " << t << " ms";

  std::ifstream out_file(dir + "/OUT.TXT", std::ios::binary);
  std::stringstream out;
  out << out_file.rdbuf();
  const std::string bytes = out.str();
  EXPECT_NE(bytes.find("Irq=10 "), std::string::npos) << bytes;
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', from)) {
    EXPECT_TRUE(at > from && bytes[at - 1] == '\r') << "a line without CR: " << bytes.substr(from);
    lines.push_back(bytes.substr(from, at - from));
    from = at + 1;
  }
  EXPECT_EQ(from, bytes.size()) << "the last line without its end";
  ASSERT_EQ(lines.size(), 2u) << bytes;
  EXPECT_EQ(lines[1], "Tarvok\r");
}

// On a display that is no VGA the program gives one line and exit code 10, and the screen
// stays as it was. The screen is read off the display's memory (TEXT.COM), since the
// screenshots of these machines are no VGA text mode.
class DosNoVga : public testing::TestWithParam<const char*> {};

TEST_P(DosNoVga, RefusesWithOneLineAndLeavesTheScreen) {
  const std::string machine = GetParam();
  std::string skip;
  const std::string dir = Folder("novga_" + machine, true, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  if (!fs::exists(TEXT_COM)) GTEST_SKIP() << "no " << TEXT_COM;
  fs::copy_file(TEXT_COM, dir + "/TEXT.COM");
  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.extra = {"dosbox machine=" + machine};
  options.commands = {"cls",        "echo before",
                      "INTRO.EXE",  "if errorlevel 10 if not errorlevel 11 echo code 10",
                      "echo after", "TEXT.COM"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  const std::string saved = dir + "/TEXT.BIN";
  ASSERT_TRUE(testcmd::WaitFor(
      [&] {
        std::error_code ec;
        return fs::exists(saved) && fs::file_size(saved, ec) == 4000;
      },
      30))
      << "TEXT.COM wrote no screen";
  box.Stop();
  std::ifstream in(saved, std::ios::binary);
  std::string cells((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  for (int row = 0; row < 25; ++row) {
    std::string line;
    for (int x = 0; x < 80; ++x) line += cells[static_cast<size_t>(row * 80 + x) * 2];
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // The lines between the program's command and the errorlevel test: its one line.
  std::vector<std::string> said;
  bool in_run = false;
  for (const std::string& line : lines) {
    if (line.find("INTRO.EXE") != std::string::npos) {
      in_run = true;
    } else if (line.find("if errorlevel") != std::string::npos) {
      in_run = false;
    } else if (in_run && !line.empty()) {
      said.push_back(line);
    }
  }
  ASSERT_EQ(said.size(), 1u) << text;
  EXPECT_EQ(said[0], "INTRO needs a VGA (or MCGA) display.") << text;
  EXPECT_NE(text.find("\ncode 10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbefore\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nafter\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Machines, DosNoVga, testing::Values("ega", "cga", "hercules"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

}  // namespace
