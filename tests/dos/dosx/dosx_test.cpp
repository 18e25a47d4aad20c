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

// One picture of DOSBox-X's: the milliseconds since its start, the dots at 6 bits.
struct Frame {
  uint32_t ms;
  screens::Dots dots;
  size_t at;  // where its header is in frames.bin
};

std::string Text(const std::string& path) {
  const std::vector<uint8_t> b = testfiles::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

uint32_t U32(const uint8_t* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// The RGB dots of the 720x400 picture whose header is at `at` of frames.bin `f`.
bool Inflate(const std::vector<uint8_t>& f, size_t at, std::vector<uint8_t>* rgb) {
  rgb->resize(host::raster::kBytes);
  uLongf length = rgb->size();
  return uncompress(rgb->data(), &length, &f[at + 16], U32(&f[at + 12])) == Z_OK &&
         length == rgb->size();
}

// frames.bin, as run.mjs writes it; pictures of another size than 720x400 (DOSBox-X's
// own screen before the first mode set) are left out.
bool ReadFrames(const std::vector<uint8_t>& f, std::vector<Frame>* out, std::string* error) {
  std::vector<uint8_t> rgb;
  for (size_t at = 0; at + 16 <= f.size();) {
    const uint32_t ms = U32(&f[at]), w = U32(&f[at + 4]), h = U32(&f[at + 8]);
    const size_t next = at + 16 + U32(&f[at + 12]);
    if (next > f.size()) {
      *error = "frames.bin is cut short";
      return false;
    }
    if (w == uint32_t(host::raster::kWidth) && h == uint32_t(host::raster::kHeight)) {
      if (!Inflate(f, at, &rgb)) {
        *error = "frames.bin holds a picture that does not inflate to 720x400";
        return false;
      }
      out->push_back({ms, screens::Quantise(rgb.data()), at});
    }
    at = next;
  }
  if (out->empty()) *error = "frames.bin holds no 720x400 picture";
  return !out->empty();
}

// Whether `dots` is a picture drawn while the program changed the screen between native
// frames `i` and `i + 1`: DOSBox-X draws a frame line by line as emulated time passes, and
// the program writes the DAC (a fade's step) and then the text memory (the sinking
// picture's rows) after the retrace, so a line can show either frame's text memory in
// either frame's DAC. Each line of dots must be one of those four, and not all one frame.
bool DrawnMidChange(const host::record::Record& record, const host::raster::Font& font, int i,
                    const screens::Dots& dots) {
  if (i < 0 || i + 1 >= static_cast<int>(record.frames.size())) return false;
  const screens::Screen a = native::ScreenOf(record.frames[i]);
  const screens::Screen b = native::ScreenOf(record.frames[i + 1]);
  screens::Screen text_a = a, text_b = b;
  std::copy(std::begin(b.dac), std::end(b.dac), text_a.dac);
  std::copy(std::begin(a.dac), std::end(a.dac), text_b.dac);
  const screens::Dots ways[4] = {screens::Draw(a, font, true), screens::Draw(b, font, true),
                                 screens::Draw(text_a, font, true),
                                 screens::Draw(text_b, font, true)};
  constexpr long kLine = host::raster::kWidth;
  bool only_a = true, only_b = true;
  for (long line = 0; line < host::raster::kHeight; ++line) {
    bool is[4];
    for (int w = 0; w < 4; ++w)
      is[w] = std::equal(dots.begin() + line * kLine, dots.begin() + (line + 1) * kLine,
                         ways[w].begin() + line * kLine);
    if (!is[0] && !is[1] && !is[2] && !is[3]) return false;
    only_a &= is[0];
    only_b &= is[1];
  }
  return !only_a && !only_b;
}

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

  std::vector<Frame> frames;
  std::string error;
  const std::vector<uint8_t> frames_bin = testfiles::ReadBytes(dir + "/out/frames.bin");
  ASSERT_TRUE(ReadFrames(frames_bin, &frames, &error)) << error;
  // Its font, off SHOW.COM's screen of all 256 codes, the first picture at 720x400.
  host::raster::Font font{};
  size_t i = 0;
  while (i < frames.size() && !screens::ShowsGlyphScreen(frames[i].dots, &font)) ++i;
  ASSERT_LT(i, frames.size()) << "SHOW.COM's screen of all 256 codes did not show";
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
  const screens::Dots* end = nullptr;
  for (++i; i < frames.size(); ++i) {
    const screens::Dots& dots = frames[i].dots;
    int id = pictures.Find(dots, std::max(last_id, 0));
    if (id < 0) {
      // After the closing line the program ends at the DOS prompt, below it.
      if (seen_rests.size() + 1 >= rests.size() &&
          screens::ReadText(dots, font).find("C:\\>") != std::string::npos) {
        end = &dots;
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
      } else if (DrawnMidChange(run.record, font, near - 1, dots) ||
                 DrawnMidChange(run.record, font, near, dots)) {
        ++torn;
        continue;
      } else {
        if (unmatched.size() < 4) {
          // Kept as a screenshot beside the native records.
          const std::string kept = dir + "/unmatched-" + std::to_string(unmatched.size()) + ".png";
          std::vector<uint8_t> rgb;
          if (!Inflate(frames_bin, frames[i].at, &rgb) ||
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
          unmatched.push_back(kept + " (" + std::to_string(frames[i].ms) +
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
  std::cout << frames.size() << " pictures, " << matched << " equal to native frames ("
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

  ASSERT_NE(end, nullptr) << "the session did not reach the DOS prompt";
  const screens::Dots closing = pictures.Draw(rests.back(), true);
  EXPECT_TRUE(std::equal(closing.begin(), closing.begin() + 720 * 16, end->begin()))
      << "the closing line";
  const std::string end_text = screens::ReadText(*end, font);
  EXPECT_EQ(end_text.substr(0, end_text.find('\n')), "Tarvok") << end_text;

  // The sound: DOSBox-X's mixer from its start, the native card's from the program's.
  // Aligned by cross-correlation over the music up to Esc, then window by window; after
  // Esc the music fades out as long as natively (from each run's own Esc).
  sound::Wave dosx_wave, native_wave;
  ASSERT_TRUE(sound::ReadWave(dir + "/out/sound.wav", &dosx_wave, &error)) << error;
  ASSERT_TRUE(sound::ReadWave(run.wav, &native_wave, &error)) << error;
  const sound::Level dosx(dosx_wave), native_level(native_wave);
  double dosx_esc = -1;
  {
    std::istringstream typed(Text(dir + "/out/keys.txt"));
    std::string name;
    double ms = 0;
    while (typed >> name >> ms) dosx_esc = ms;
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
  const double dosx_end = LastSound(dosx) - dosx_esc;
  // The native WAV starts with the card's first block.
  const double native_end = LastSound(native_level) - (native_esc - run.first_block_ms);
  std::cout << "from Esc: the music ends after " << dosx_end << " ms, natively " << native_end
            << " ms\n";
  // The fade counts 32 row changes: a key just before or after a row moves it by one row.
  EXPECT_NEAR(dosx_end, native_end, 200) << "the music fade's length";
  const double before = dosx.At(dosx_esc - 2000, 2000);
  EXPECT_LT(dosx.At(dosx_esc + dosx_end - 500, 500), before / 4)
      << "the music's last half second against the two before Esc";
}

}  // namespace
