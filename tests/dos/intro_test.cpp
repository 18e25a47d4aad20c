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
// Bad ground: no XMS, too little memory, no INTRO.XM each give one line on the console
// and an exit code other than 0, leave the screen as it was and DOSBox ready for the next
// command; with BLASTER empty the console says so and the screens run without music.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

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
bool ReadFont(dosbox::Session& box, raster::Font* font) {
  std::string error;
  return testcmd::WaitFor(
      [&] {
        const screens::Dots shot = screens::ReadShot(box.Shot(), &error);
        if (shot.empty()) return false;
        *font = screens::ReadFont(shot);
        return font->rows[0xDB][0] == 0xFF && font->rows[' '][8] == 0 &&
               screens::Draw(screens::GlyphScreen(), *font, true) == shot;
      },
      30);
}

// The screen's text, read through `font`.
std::string Text(dosbox::Session& box, const raster::Font& font) {
  std::string error;
  const screens::Dots shot = screens::ReadShot(box.Shot(), &error);
  return shot.empty() ? error : screens::ReadText(shot, font);
}

// Screenshots until the screen's text holds `needle` (case aside); the last text.
std::string WaitForText(dosbox::Session& box, const raster::Font& font, const std::string& needle,
                        double seconds = 30) {
  std::string text;
  testcmd::WaitFor(
      [&] {
        text = Text(box, font);
        return Lower(text).find(Lower(needle)) != std::string::npos;
      },
      seconds);
  return text;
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
  // enough for every fade gives the pictures and the screens at rest.
  const native::Run screens_run =
      native::Start(Script(std::vector<double>(kStepCount, 3000)), dir, "screens");
  ASSERT_TRUE(screens_run.ok) << screens_run.error;

  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"SHOW.COM", "INTRO.EXE"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font)) << "SHOW.COM's glyph screen did not show";
  const native::Pictures pictures(screens_run.record, font);
  const std::vector<int>& rests = pictures.Rests();
  // title, menu, page 1, menu, menu on entry 2, page 2, menu, menu on 3, page 3, menu,
  // the black of the music fade, the closing line.
  ASSERT_EQ(rests.size(), size_t(kStepCount + 2)) << "screens at rest in the native run";

  ASSERT_TRUE(box.StartWave());
  const double wave_start = dosbox::NowMs();
  ASSERT_TRUE(box.Key("space"));  // SHOW.COM ends, INTRO.EXE starts
  const double program_start = dosbox::NowMs();

  std::vector<double> key_times;  // ms after the program's start
  std::vector<int> seen_rests;
  std::vector<std::string> unmatched;  // screenshots no native frame equals
  int shots = 0, matched = 0, mid_fade = 0;
  bool first_match = false;
  std::string error;
  screens::Dots end;
  const double deadline = dosbox::NowMs() + 120000;
  while (dosbox::NowMs() < deadline && box.Running()) {
    const std::string path = box.Shot();
    const screens::Dots shot = screens::ReadShot(path, &error);
    ASSERT_FALSE(shot.empty()) << error;
    ++shots;
    const int id = pictures.Find(shot);
    if (id < 0) {
      // After Esc the program ends at the DOS prompt, below the closing line.
      if (key_times.size() == size_t(kStepCount) &&
          screens::ReadText(shot, font).find("C:\\>") != std::string::npos) {
        end = shot;
        break;
      }
      if (first_match && unmatched.size() < 4) {
        int cells = 0;
        const int near = pictures.Nearest(shot, &cells);
        unmatched.push_back(path + ": nearest native frame " +
                            std::to_string(screens_run.record.frames[near].number) + ", cells " +
                            screens::DifferingCells(pictures.Draw(near, true), shot));
      }
      continue;
    }
    first_match = true;
    ++matched;
    if (!pictures.IsRest(id)) ++mid_fade;
    const size_t next = seen_rests.size();
    if (next < rests.size() && pictures.Shows(rests[next], shot)) {
      seen_rests.push_back(rests[next]);
      if (next < size_t(kStepCount)) {
        ASSERT_TRUE(box.Key(kSteps[next].xdotool));
        key_times.push_back(dosbox::NowMs() - program_start);
      }
    }
  }
  ASSERT_FALSE(end.empty()) << "the session did not reach the DOS prompt; screens at rest seen: "
                            << seen_rests.size() << " of " << rests.size();
  testcmd::WaitFor([] { return false; }, 0.5);  // the card has stopped; some silence after
  const std::string wave = box.StopWave();
  const double wave_stop = dosbox::NowMs();

  std::cout << shots << " screenshots, " << matched << " equal to native frames, " << mid_fade
            << " of them in the middle of a fade\n";
  // Every screenshot from the title's start-up on is a frame of the native run.
  EXPECT_TRUE(unmatched.empty()) << "screenshots unlike every native frame:\n"
                                 << [&] {
                                      std::string s;
                                      for (const std::string& u : unmatched) s += u + "\n";
                                      return s;
                                    }();
  // Each screen at rest but the closing line, which the prompt follows at once.
  EXPECT_EQ(seen_rests.size(), rests.size() - 1);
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

  // The sound: a native run with the keys at the times DOSBox got them.
  ASSERT_FALSE(wave.empty()) << "no wave capture";
  std::vector<double> pauses;
  for (size_t i = 0; i < key_times.size(); ++i)
    pauses.push_back(key_times[i] - (i ? key_times[i - 1] : 0));
  const native::Run sound_run = native::Start(Script(pauses), dir, "sound");
  ASSERT_TRUE(sound_run.ok) << sound_run.error;
  sound::Wave dosbox_wave, native_wave;
  ASSERT_TRUE(sound::ReadWave(wave, &dosbox_wave, &error)) << error;
  ASSERT_TRUE(sound::ReadWave(sound_run.wav, &native_wave, &error)) << error;
  const sound::Level dl(dosbox_wave), nl(native_wave);
  std::cout << "wave capture " << dl.LengthMs() << " ms (" << wave_stop - wave_start
            << " ms by the clock), native " << nl.LengthMs() << " ms\n";

  // Where the music starts and ends in each.
  const auto first_sound = [](const sound::Level& l) {
    for (double t = 0; t < l.LengthMs(); t += sound::kWindowMs)
      if (l.At(t, sound::kWindowMs) > 0.01) return t;
    return -1.0;
  };
  const auto last_sound = [](const sound::Level& l) {
    for (double t = l.LengthMs() - sound::kWindowMs; t > 0; t -= sound::kWindowMs)
      if (l.At(t, sound::kWindowMs) > 0.001) return t + sound::kWindowMs;
    return -1.0;
  };
  const double music = first_sound(dl);
  ASSERT_GE(music, 0) << "the wave capture is silent";
  const double esc = key_times.back() + (program_start - wave_start);
  ASSERT_GT(esc - music, 5000) << "too little music before Esc";

  // The song up to Esc: aligned by cross-correlation, then compared window by window.
  const sound::Alignment a = sound::Align(dl, nl, music, esc, 3000);
  std::cout << "level correlation up to Esc " << a.correlation << " (lag " << a.lag_ms << " ms)\n";
  EXPECT_GE(a.correlation, 0.9);
  const std::vector<double> gaps = sound::Gaps(dl, nl, a.lag_ms, music, esc);
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " windows of 20 ms without sound, the first at "
                            << (gaps.empty() ? 0 : gaps[0]) << " ms";

  // After Esc: the music fades out and stops as the native one does.
  const double dosbox_end = last_sound(dl), native_end = last_sound(nl) - a.lag_ms;
  std::cout << "music ends " << dosbox_end - esc << " ms after Esc in DOSBox, " << native_end - esc
            << " ms natively\n";
  EXPECT_NEAR(dosbox_end, native_end, 250) << "the music fade's length";
  const double before = dl.At(esc - 2000, 2000), fading = dl.At(dosbox_end - 500, 500);
  EXPECT_LT(fading, before / 4) << "the music's last half second against the two before Esc";
  EXPECT_LT(dl.At(dosbox_end + 40, dl.LengthMs() - dosbox_end - 40), 0.001)
      << "silence after the card stops";
  const double r = sound::Correlation(
      sound::Windows(dl, music, int((dosbox_end - music) / sound::kWindowMs)),
      sound::Windows(nl, music + a.lag_ms, int((dosbox_end - music) / sound::kWindowMs)));
  std::cout << "level correlation of the whole song with its fade " << r << "\n";
  EXPECT_GE(r, 0.9);
}

// One bad-ground case: DOSBox set up as `options` says runs INTRO.EXE between two echoes;
// the program's line must hold `message`, its exit code be other than 0, the echo before
// it stay on the screen and the one after it come.
struct BadGround {
  const char* name;
  bool song;
  int memsize_mb;
  bool xms;
  const char* message;  // a word of the program's line, case aside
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
  options.commands = {"SHOW.COM",  "cls", "echo before", "INTRO.EXE", "if errorlevel 1 echo failed",
                      "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  raster::Font font{};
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
  EXPECT_NE(text.find("\nfailed"), std::string::npos) << "exit code 0:\n" << text;
  EXPECT_NE(text.find("\nbefore"), std::string::npos) << "the screen was not left:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DosBadGround,
                         testing::Values(BadGround{"NoXms", true, 16, false, "xms"},
                                         BadGround{"TooLittleMemory", true, 4, true, "memory"},
                                         BadGround{"NoSong", false, 16, true, "intro.xm"}),
                         [](const testing::TestParamInfo<BadGround>& i) {
                           return std::string(i.param.name);
                         });

// With BLASTER empty the console says so, and the title and menu come without music.
TEST(DosExecutable, WithoutBlasterTheScreensRunSilently) {
  std::string skip;
  const std::string dir = Folder("noblaster", true, &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  const native::Run run = native::Start("+3000 Space +3000 Esc", dir, "silent", "");
  ASSERT_TRUE(run.ok) << run.error;

  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"SHOW.COM", "set BLASTER=", "INTRO.EXE > SAID.TXT", "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  raster::Font font{};
  ASSERT_TRUE(ReadFont(box, &font));
  const native::Pictures pictures(run.record, font);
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
  box.Stop();

  std::ifstream said_file(dir + "/SAID.TXT");
  std::stringstream said;
  said << said_file.rdbuf();
  EXPECT_NE(Lower(said.str()).find("blaster"), std::string::npos) << said.str();
  sound::Wave w;
  ASSERT_TRUE(sound::ReadWave(wave, &w, &error)) << error;
  const sound::Level l(w);
  EXPECT_GT(l.LengthMs(), 3000);
  EXPECT_LT(l.At(0, l.LengthMs()), 0.001) << "sound with no card named";
}

}  // namespace
