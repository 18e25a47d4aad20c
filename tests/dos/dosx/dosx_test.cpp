// The DOS executable in a second emulator: DOSBox-X (the WebAssembly build of npm's
// `emulators` package, run headless under node by run.mjs) against the emulated PC.
//
// One session, the same keys at the same times as a native run: the title, the menu, each
// page and back, Esc. DOSBox-X hands over every picture it draws, so every one of them
// from the first that the native run also shows until the DOS prompt is compared: each
// must equal a native frame dot for dot at the DAC's 6-bit precision (drawn with DOSBox-X's
// font, read off its own screen of all 256 codes), or be one of the two known cases (the
// cursor, which the frame record does not hold, over 8 dots of its cell; a picture torn
// between two successive frames); the frames must come in the native order, so every
// step of every fade is a native frame in its place; the screens at rest must all come;
// Esc ends at the prompt with the closing line at the top. The sound of the session
// correlates in 20 ms windows with the native WAV, with no gap, and fades out after Esc
// as the native one does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/raster/png.h"
#include "tests/dos/native.h"
#include "tests/dos/screens.h"
#include "tests/dos/sound.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/spawn.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = std::string(DOS_BUILD_DIR) + "/INTRO.EXE";
const std::string kSong = std::string(DOS_BUILD_DIR) + "/INTRO.XM";
const std::string kRunner = std::string(DOSX_DIR) + "/run.mjs";
const std::string kPackage = std::string(DOSX_DIR) + "/node_modules/emulators/dist/wdosbox-x.wasm";

// The machine of the DOSBox tests: a VGA alone (9-dot cells at 720x400), the normal core
// at 30000 cycles, 16 MB, a Sound Blaster 16 at the project's jumpers and nothing else
// that makes sound; SHOW.COM's screen of all 256 codes, then the program.
constexpr const char* kConf =
    "[dosbox]\nmachine=vgaonly\nmemsize=16\n"
    "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed 30000\n"
    "[sblaster]\nsbtype=sb16\nsbbase=220\nirq=7\ndma=1\nhdma=5\noplmode=none\n"
    "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[dos]\nxms=true\nems=true\nkeyboardlayout=none\n"
    "[autoexec]\nmount c .\nc:\nSHOW.COM\nINTRO.EXE\n";

// The keys of the session and the pause before each (ms): long enough for every fade,
// so that each screen rests for a second or more in both runs.
struct Step {
  const char* runner;  // run.mjs's name of the key
  const char* script;  // the native key script's
  int pause_ms;
};
const Step kSteps[] = {
    {"space", "Space", 4000},                                                      // title
    {"enter", "Enter", 3000}, {"space", "Space", 3000},                            // page 1
    {"down", "Down", 3000},   {"enter", "Enter", 3000}, {"space", "Space", 3000},  // page 2
    {"down", "Down", 3000},   {"enter", "Enter", 3000}, {"space", "Space", 3000},  // page 3
    {"esc", "Esc", 3000},
};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];
constexpr int kShowMs = 3000;  // SHOW.COM's screen, before the key that starts the program
constexpr int kTailS = 8;      // after Esc: the fade, the music's fade and the prompt

// A pause of a key schedule, "+ms".
std::string Pause(int ms) {
  std::string s = "+";
  s += std::to_string(ms);
  return s;
}

// DOSBox-X's run: node started and ended by its own pid, also when the test fails.
class Runner {
 public:
  ~Runner() { End(); }
  bool Start(const std::vector<std::string>& args, const std::string& log) {
    testspawn::Child child;
    child.args = args;
    child.out = child.err = log;
    pid_ = testspawn::Spawn(child);
    return pid_ > 0;
  }
  // Waits up to `seconds` for the run's end; its exit status, or -1 when it did not end.
  int Wait(double seconds) {
    int status = 0;
    if (!testcmd::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds))
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string Text(const std::string& path) {
  const std::vector<uint8_t> b = testfiles::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

uint32_t U32(const uint8_t* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// DOSBox-X's pictures in frames.bin, as run.mjs writes them: one at a time, inflated when
// asked for (a run's thousand pictures would take over a gigabyte). Pictures of another
// size than 720x400 (DOSBox-X's own screen before the first mode set) are left out.
class Captured {
 public:
  bool Read(const std::string& path, std::string* error) {
    bin_ = testfiles::ReadBytes(path);
    for (size_t at = 0; at + 16 <= bin_.size();) {
      const size_t next = at + 16 + U32(&bin_[at + 12]);
      if (next > bin_.size()) {
        *error = path + " is cut short";
        return false;
      }
      if (U32(&bin_[at + 4]) == uint32_t(host::raster::kWidth) &&
          U32(&bin_[at + 8]) == uint32_t(host::raster::kHeight))
        at_.push_back(at);
      at = next;
    }
    if (at_.empty()) *error = path + " holds no 720x400 picture";
    return !at_.empty();
  }
  size_t Count() const { return at_.size(); }
  // Milliseconds from DOSBox-X's start to picture `i`.
  uint32_t Ms(size_t i) const { return U32(&bin_[at_[i]]); }
  // Its RGB dots (host::raster::kBytes), false when they do not inflate to 720x400.
  bool Rgb(size_t i, std::vector<uint8_t>* rgb) const {
    rgb->resize(host::raster::kBytes);
    uLongf length = rgb->size();
    return uncompress(rgb->data(), &length, &bin_[at_[i] + 16], U32(&bin_[at_[i] + 12])) == Z_OK &&
           length == rgb->size();
  }
  // Its dots at the comparison's precision; empty when they do not inflate.
  screens::Dots Dots(size_t i) const {
    std::vector<uint8_t> rgb;
    return Rgb(i, &rgb) ? screens::Quantise(rgb.data()) : screens::Dots();
  }

 private:
  std::vector<uint8_t> bin_;
  std::vector<size_t> at_;
};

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

TEST(DosBoxX, ASessionShowsEveryNativeFrameInOrderAndPlaysTheSong) {
  for (const std::string& need : {std::string(SHOW_COM), kExe, kSong, kPackage}) {
    if (!fs::exists(need))
      GTEST_SKIP() << "no " << need
                   << " (scripts/dos builds the DOS executable, scripts/deps.sh installs the "
                      "emulators package)";
  }
  if (std::string(NODE_EXECUTABLE).empty()) GTEST_SKIP() << "no node";
  screens::SetPrecision(screens::kDac);

  const std::string dir = std::string(TEST_WORK_DIR) + "/dosx-session";
  fs::remove_all(dir);
  fs::create_directories(dir + "/c");
  fs::copy_file(SHOW_COM, dir + "/c/SHOW.COM");
  fs::copy_file(kExe, dir + "/c/INTRO.EXE");
  fs::copy_file(kSong, dir + "/c/INTRO.XM");
  {
    const screens::Screen glyphs = screens::GlyphScreen();
    std::ofstream out(dir + "/c/SCREENS.BIN", std::ios::binary);
    out.write(reinterpret_cast<const char*>(glyphs.dac), 48);
    out.write(reinterpret_cast<const char*>(glyphs.text), 4000);
    std::ofstream(dir + "/c/DOSBOX.CNF") << kConf;
  }

  // DOSBox-X in the background while the native run of the same keys is made.
  std::vector<std::string> args = {NODE_EXECUTABLE,        kRunner,        dir + "/c", dir + "/out",
                                   std::to_string(kTailS), Pause(kShowMs), "space"};
  std::string keys;
  for (const Step& s : kSteps) {
    args.push_back(Pause(s.pause_ms));
    args.push_back(s.runner);
    keys += Pause(s.pause_ms) + ' ' + s.script + ' ';
  }
  Runner runner;
  ASSERT_TRUE(runner.Start(args, dir + "/run.log"));
  const native::Run run = native::Start(keys, dir, "native");
  ASSERT_TRUE(run.ok) << run.error;
  double total_s = (kShowMs + kTailS * 1000) / 1000.0;
  for (const Step& s : kSteps) total_s += s.pause_ms / 1000.0;
  const int status = runner.Wait(total_s + 60);
  ASSERT_EQ(status, 0) << "DOSBox-X's run: " << Text(dir + "/run.log");

  Captured frames;
  std::string error;
  ASSERT_TRUE(frames.Read(dir + "/out/frames.bin", &error)) << error;
  // Its font, off SHOW.COM's screen of all 256 codes, the first picture at 720x400.
  host::raster::Font font{};
  size_t i = 0;
  while (i < frames.Count() && !screens::ShowsGlyphScreen(frames.Dots(i), &font)) ++i;
  ASSERT_LT(i, frames.Count()) << "SHOW.COM's screen of all 256 codes did not show";
  std::cout << "DOSBox-X's font draws "
            << screens::DifferentGlyphs(font, host::raster::DefaultFont())
            << " glyphs unlike the raster's\n";

  const native::Pictures pictures(run.record, font);
  const std::vector<int>& rests = pictures.Rests();
  // title, menu, page 1, menu, menu on entry 2, page 2, menu, menu on 3, page 3, menu,
  // the black of the music fade, the closing line.
  ASSERT_EQ(rests.size(), size_t(kStepCount + 2)) << "screens at rest in the native run";

  int matched = 0, mid_fade = 0, with_cursor = 0, torn = 0, last_id = -1, backwards = 0;
  std::vector<int> seen_rests, fade_ids;
  std::vector<std::string> unmatched;
  screens::Dots end;  // the prompt's screen
  for (++i; i < frames.Count(); ++i) {
    const screens::Dots dots = frames.Dots(i);
    ASSERT_FALSE(dots.empty()) << "picture " << i << " does not inflate to 720x400";
    int id = pictures.Find(dots, std::max(last_id, 0));
    if (id < 0) {
      // After the closing line the program ends at the DOS prompt, below it.
      if (seen_rests.size() + 1 >= rests.size() &&
          screens::ReadText(dots, font).find("C:\\>") != std::string::npos) {
        end = dots;
        break;
      }
      if (last_id < 0) continue;  // SHOW.COM's screen, and DOSBox-X's before the title
      int cells = 0, x = 0, y = 0;
      const int near = pictures.Nearest(dots, last_id - 8, last_id + 160, &cells);
      const screens::Dots want = pictures.Draw(near, true);
      if (cells == 1 && screens::FirstDifferingCell(want, dots, &x, &y) &&
          pictures.ShowsWithCursor(near, dots, x, y)) {
        ++with_cursor;
        id = near;
      } else if (pictures.Torn(near - 1, dots) || pictures.Torn(near, dots)) {
        ++torn;
        continue;
      } else {
        if (unmatched.size() < 4) {
          // Kept as a screenshot beside the native records.
          const std::string kept = dir + "/unmatched-" + std::to_string(unmatched.size()) + ".png";
          std::vector<uint8_t> rgb;
          if (!frames.Rgb(i, &rgb) ||
              !host::raster::WriteScreenshot(kept, rgb.data(), false, &error))
            ADD_FAILURE() << kept << ": " << error;
          // and the native frame nearest to it, as the raster draws it with DOSBox-X's font
          const screens::Screen s = native::ScreenOf(run.record.frames[near]);
          host::raster::Picture p{};
          p.text = s.text;
          p.dac = s.dac;
          p.blink_on = true;
          p.cursor_x = p.cursor_y = -1;
          host::raster::Draw(p, font, rgb.data());
          if (!host::raster::WriteScreenshot(kept + ".native.png", rgb.data(), false, &error))
            ADD_FAILURE() << error;
          unmatched.push_back(kept + " (" + std::to_string(frames.Ms(i)) +
                              " ms): nearest native frame " +
                              std::to_string(run.record.frames[near].number) + ", cells " +
                              screens::DifferingCells(want, dots));
        }
        continue;
      }
    }
    if (id < last_id) ++backwards;
    last_id = std::max(last_id, id);
    ++matched;
    if (!pictures.IsRest(id)) {
      ++mid_fade;
      fade_ids.push_back(id);
    }
    if (seen_rests.size() < rests.size() && id == rests[seen_rests.size()])
      seen_rests.push_back(id);
  }
  std::cout << frames.Count() << " pictures, " << matched << " equal to native frames ("
            << with_cursor << " with the cursor, which the record does not hold), " << mid_fade
            << " of them in the middle of a fade; " << torn
            << " drawn while the program changed the screen\n";
  EXPECT_TRUE(unmatched.empty()) << "pictures unlike every native frame:\n"
                                 << [&] {
                                      std::string s;
                                      for (const std::string& u : unmatched) s += u + "\n";
                                      return s;
                                    }();
  EXPECT_EQ(backwards, 0) << "pictures that came before the native frame shown last";
  // Every screen at rest; the closing line only may be missed, as the prompt follows it at
  // once.
  EXPECT_GE(seen_rests.size(), rests.size() - 1);
  // The steps of every change of screen: between each two screens at rest that the native
  // run fades between, two pictures in the middle of the fades at least (DOSBox-X hands
  // over every picture while it keeps up, which it does on an idle machine: see
  // docs/dos.md). A move of the menu's highlight changes the screen at once.
  for (size_t r = 1; r < seen_rests.size(); ++r) {
    const int from = seen_rests[r - 1], to = seen_rests[r];
    const long steps = std::count_if(fade_ids.begin(), fade_ids.end(),
                                     [&](int id) { return id > from && id < to; });
    EXPECT_GE(steps, std::min(2, to - from - 1))
        << "pictures in the middle of the fades between the screens at rest " << r - 1 << " and "
        << r << " (native frames " << run.record.frames[from].number << " and "
        << run.record.frames[to].number << ")";
  }

  ASSERT_FALSE(end.empty()) << "the session did not reach the DOS prompt";
  const screens::Dots closing = pictures.Draw(rests.back(), true);
  EXPECT_TRUE(std::equal(closing.begin(), closing.begin() + 720 * 16, end.begin()))
      << "the closing line";
  const std::string end_text = screens::ReadText(end, font);
  EXPECT_EQ(end_text.substr(0, end_text.find('\n')), "Tarvok") << end_text;

  // The sound: DOSBox-X's mixer from its start, the native card's from the program's.
  // Aligned by cross-correlation over the music up to Esc, then window by window; after
  // Esc the music fades out as long as natively (from each run's own Esc).
  sound::Wave dosx_wave, native_wave;
  ASSERT_TRUE(sound::ReadWave(dir + "/out/sound.wav", &dosx_wave, &error)) << error;
  ASSERT_TRUE(sound::ReadWave(run.wav, &native_wave, &error)) << error;
  const sound::Level dosx(dosx_wave), native_level(native_wave);
  // Esc in DOSBox-X's own time: the sound it had made when the key went in.
  double dosx_esc = -1;
  {
    std::istringstream typed(Text(dir + "/out/keys.txt"));
    std::string name;
    double clock_ms = 0, sound_ms = 0;
    while (typed >> name >> clock_ms >> sound_ms) dosx_esc = sound_ms;
  }
  double native_esc = 0;
  for (const Step& s : kSteps) native_esc += s.pause_ms;
  const double music = FirstSound(dosx), native_music = FirstSound(native_level);
  ASSERT_GE(music, 0) << "DOSBox-X's sound is silent";
  ASSERT_GT(dosx_esc - music, 20000) << "too little music before Esc";
  const sound::Alignment a =
      sound::Align(dosx, native_level, music, dosx_esc, 500, native_music - music);
  std::cout << "up to Esc: " << dosx_esc - music << " ms of music, level correlation "
            << a.correlation << " (native time = DOSBox-X's " << std::showpos << a.lag_ms
            << std::noshowpos << " ms)\n";
  EXPECT_GE(a.correlation, 0.9);
  const std::vector<double> gaps = sound::Gaps(dosx, native_level, a.lag_ms, music, dosx_esc);
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " windows of 20 ms without sound, the first at "
                            << (gaps.empty() ? 0 : gaps[0]) << " ms";
  // The music fade, measured without the keys' times (DOSBox-X's own time runs behind the
  // clock on a busy machine): in each recording, from where its level falls below half of
  // the song's unfaded level (a native run with Esc 10 s later, the same song up to then)
  // to the end of the sound. Both are counted in the fade's own rows, so wherever Esc
  // fell in a row, the two lengths agree to a window or two.
  std::string unfaded_keys;
  for (int k = 0; k < kStepCount; ++k) {
    const int pause = kSteps[k].pause_ms + (k + 1 == kStepCount ? 10000 : 0);
    unfaded_keys += Pause(pause) + ' ' + kSteps[k].script + ' ';
  }
  const native::Run unfaded_run = native::Start(unfaded_keys, dir, "unfaded");
  ASSERT_TRUE(unfaded_run.ok) << unfaded_run.error;
  sound::Wave unfaded_wave;
  ASSERT_TRUE(sound::ReadWave(unfaded_run.wav, &unfaded_wave, &error)) << error;
  const sound::Level unfaded(unfaded_wave);
  constexpr double kSpan = 360;  // three rows
  const auto half = [&](const sound::Level& l, double lag, double from, double to) {
    std::vector<double> ratios;  // the recording's level for an unfaded level of 1
    for (double t = from; t + kSpan < to; t += kSpan)
      if (unfaded.At(t + lag, kSpan) > 0.01)
        ratios.push_back(l.At(t, kSpan) / unfaded.At(t + lag, kSpan));
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    const double scale = ratios.empty() ? 1 : ratios[ratios.size() / 2];
    for (double t = to; t < l.LengthMs(); t += sound::kWindowMs)
      if (l.At(t, kSpan) < unfaded.At(t + lag, kSpan) * scale / 2) return t;
    return -1.0;
  };
  const double dosx_half = half(dosx, a.lag_ms, music, dosx_esc);
  const double native_half = half(native_level, 0, native_music, native_esc - run.first_block_ms);
  ASSERT_GE(dosx_half, 0) << "DOSBox-X's music does not fade";
  ASSERT_GE(native_half, 0) << "the native music does not fade";
  const double dosx_fade = LastSound(dosx) - dosx_half;
  const double native_fade = LastSound(native_level) - native_half;
  std::cout << "the music fade: from half its level to its end " << dosx_fade << " ms, natively "
            << native_fade << " ms; half its level " << dosx_half - dosx_esc
            << " ms after Esc (in DOSBox-X's time)\n";
  EXPECT_NEAR(dosx_fade, native_fade, 2 * sound::kWindowMs) << "the music fade's length";
  const double before = dosx.At(dosx_esc - 2000, 2000);
  EXPECT_LT(dosx.At(LastSound(dosx) - 500, 500), before / 4)
      << "the music's last half second against the two before Esc";
}

}  // namespace
