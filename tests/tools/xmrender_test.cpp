// xmrender: its WAV is the engine's blocks one after another, the same on every run, and
// it stops where it is told or where the song starts again.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "machine/pc.h"
#include "sb/sb.h"
#include "tools/xmwrite/xmwrite.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Files of the running test: ctest runs the tests of this program side by side.
std::string Path(const std::string& name) {
  return std::string(WORK_DIR) + "/xmrender_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32At(const Bytes& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
         static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Runs xmrender with `args`; its exit status, and what it wrote on standard error. Bounded
// in time, so that an input that blocks fails a test instead of hanging it.
// `before`: shell commands run first, in the same shell (limits that xmrender inherits).
int Render(const std::string& args, std::string* errors = nullptr, const std::string& before = "") {
  std::string err = Path("xmrender.err");
  std::string command =
      before + std::string("timeout 60 '") + XMRENDER + "' " + args + " 2>'" + err + "'";
  int status = std::system(command.c_str());
  if (errors != nullptr) {
    Bytes e = ReadAll(err);
    errors->assign(e.begin(), e.end());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sound of a WAV file from xmrender, after checking its header.
Bytes WavData(const Bytes& wav, uint32_t rate) {
  EXPECT_GE(wav.size(), 44u);
  if (wav.size() < 44) return {};
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U32At(wav, 20) & 0xFFFF, 1u);  // PCM
  EXPECT_EQ(U32At(wav, 22) & 0xFFFF, 1u);  // mono
  EXPECT_EQ(U32At(wav, 24), rate);
  EXPECT_EQ(U32At(wav, 34) & 0xFFFF, 8u);  // bits
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  uint32_t size = U32At(wav, 40);
  EXPECT_EQ(U32At(wav, 4), 36 + size + (size & 1));
  EXPECT_EQ(wav.size(), 44 + size + (size & 1));
  return Bytes(wav.begin() + 44, wav.begin() + 44 + std::min<size_t>(size, wav.size() - 44));
}

// Four channels; pattern 0 of 16 rows turns to speed 3 at row 8, pattern 1 sets speed 6
// and breaks at row 5. Order 0, 1, 0: 38 rows before it starts again, 79380 samples at
// 22050 Hz.
xmw::Song TestSong() {
  xmw::Song song;
  song.channels = 4;
  song.tempo = 6;
  song.orders = {0, 1, 0};
  xmw::Instrument bell;
  xmw::Sample s;
  for (int i = 0; i < 64; ++i) s.data.push_back(static_cast<int16_t>((i * 7 % 64) * 3 - 96));
  s.loop = 1;
  s.loop_start = 16;
  s.loop_length = 48;
  s.volume = 50;
  bell.samples.push_back(s);
  xmw::Instrument hit;
  xmw::Sample h;
  for (int i = 0; i < 900; ++i) h.data.push_back(static_cast<int16_t>(((i * 131) % 255) - 127));
  h.relnote = -12;
  hit.samples.push_back(h);
  song.instruments = {bell, hit};

  xmw::Pattern p0;
  p0.rows = 16;
  p0.cells.resize(16 * 4);
  auto cell = [](xmw::Pattern& p, int row, int ch) -> xmw::Cell& { return p.cells[row * 4 + ch]; };
  cell(p0, 0, 0) = {49, 1, 0, 0, 0};
  cell(p0, 0, 1) = {53, 2, 0x40, 0, 0};
  cell(p0, 4, 2) = {56, 1, 0, 0xA, 0x02};
  cell(p0, 8, 0) = {0, 0, 0, 0xF, 3};
  cell(p0, 12, 3) = {61, 2, 0, 0x1, 0x10};
  xmw::Pattern p1;
  p1.rows = 8;
  p1.cells.resize(8 * 4);
  cell(p1, 0, 3) = {37, 1, 0x30, 0xF, 6};
  cell(p1, 2, 1) = {0, 0, 0x65, 0, 0};
  cell(p1, 5, 2) = {0, 0, 0, 0xD, 0};
  song.patterns = {p0, p1};
  return song;
}

constexpr size_t kSongSamples = 2 * (8 * 2646 + 8 * 1323) + 6 * 2646;

class XmRender : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(xmw::WriteFile(TestSong(), song_)); }
  const std::string song_ = Path("render_song.xm");
};

TEST_F(XmRender, SameBytesOnEveryRunAndAsTheEngineMakesThem) {
  ASSERT_EQ(Render("'" + song_ + "' '" + Path("a.wav") + "'"), 0);
  ASSERT_EQ(Render("'" + song_ + "' '" + Path("b.wav") + "'"), 0);
  Bytes a = ReadAll(Path("a.wav"));
  EXPECT_EQ(a, ReadAll(Path("b.wav")));
  Bytes sound = WavData(a, 22050);
  EXPECT_EQ(sound.size(), kSongSamples);

  // The same song played here, row by row, as the driver would run the engine.
  Freq = 22050;
  ModSpeed = 2646;
  LoadXm(song_.c_str());
  ASSERT_EQ(ModStatus.NrChannels, 4);
  ModStatus.Active = 1;
  GlobalVolume = 64;
  BuffToMix = 0;
  Mix1Addr = 0x2000;
  Bytes blocks;
  std::vector<size_t> row_ends;
  for (int row = 0; row < 38; ++row) {
    NextPos();
    const uint8_t* block = pc::Memory() + 0x2000 * 16;
    blocks.insert(blocks.end(), block, block + ModSpeed);
    row_ends.push_back(blocks.size());
  }
  EXPECT_EQ(ModStatus.CurrPattern, 2);
  ASSERT_EQ(sound, blocks);
  EXPECT_NE(sound, Bytes(sound.size(), 126));  // the song sounds

  // Told where to stop: whole rows, or exactly so many seconds.
  ASSERT_EQ(Render("--rows 5 '" + song_ + "' '" + Path("c.wav") + "'"), 0);
  EXPECT_EQ(WavData(ReadAll(Path("c.wav")), 22050),
            Bytes(blocks.begin(), blocks.begin() + row_ends[4]));
  ASSERT_EQ(Render("--seconds 1.5 '" + song_ + "' '" + Path("d.wav") + "'"), 0);
  EXPECT_EQ(WavData(ReadAll(Path("d.wav")), 22050), Bytes(blocks.begin(), blocks.begin() + 33075));
}

TEST_F(XmRender, RateSetsTheRowLength) {
  ASSERT_EQ(Render("--rate 11025 '" + song_ + "' '" + Path("e.wav") + "'"), 0);
  EXPECT_EQ(WavData(ReadAll(Path("e.wav")), 11025).size(), 2 * (8 * 1320 + 8 * 660) + 6 * 1320u);
  ASSERT_EQ(Render("--rate 11025 --rows 1 '" + song_ + "' '" + Path("f.wav") + "'"), 0);
  EXPECT_EQ(WavData(ReadAll(Path("f.wav")), 11025).size(), 1320u);
  // At the highest rate a row of speed 6 is longer than the engine's block (22000
  // samples): it is mixed in parts, and keeps its length.
  ASSERT_EQ(Render("--rate 192000 --rows 9 '" + song_ + "' '" + Path("g.wav") + "'"), 0);
  const Bytes high = WavData(ReadAll(Path("g.wav")), 192000);
  EXPECT_EQ(high.size(), 8 * 23040u + 11520u);  // 8 rows of speed 6, then one of speed 3
  EXPECT_NE(std::count(high.begin(), high.end(), 126), static_cast<long>(high.size()));
}

// A stop signal in the middle of a long render: the WAV file still gets its sizes, and
// holds the sound up to where it stopped; the process ends by the signal.
TEST_F(XmRender, StopSignalCompletesTheFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::string out = Path("stopped.wav");
    std::remove(out.c_str());
    std::string rate = "96000";    // rows of 11520 samples at speed 6
    std::string seconds = "7200";  // far longer than the test waits
    const char* argv[] = {XMRENDER,        "--rate",      rate.c_str(), "--seconds",
                          seconds.c_str(), song_.c_str(), out.c_str(),  nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, XMRENDER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Under way once its first buffer has gone to the file.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st {};
    int status = 0;
    pid_t ended = 0;
    while (std::chrono::steady_clock::now() < until &&
           (stat(out.c_str(), &st) != 0 || st.st_size < 2 * 1024 * 1024) &&
           (ended = waitpid(pid, &status, WNOHANG)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(ended, 0) << "ended by itself, status " << status;
    kill(pid, sig);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    Bytes sound = WavData(ReadAll(out), 96000);
    EXPECT_GE(sound.size(), 2u * 1024 * 1024);
    EXPECT_LT(sound.size(), 7200u * 96000) << "stopped early";
    // The same bytes as a render that was not stopped, as far as they go.
    ASSERT_EQ(Render("--rate 96000 --seconds 40 '" + song_ + "' '" + Path("whole.wav") + "'"), 0);
    Bytes whole = WavData(ReadAll(Path("whole.wav")), 96000);
    size_t common = std::min(sound.size(), whole.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + common, whole.begin()));
  }
}

TEST_F(XmRender, ErrorsAreClear) {
  std::string out = Path("never.wav");
  std::remove(out.c_str());
  std::string junk = Path("junk.xm");
  {
    std::ofstream f(junk, std::ios::binary);
    f << "this is not a module at all";
  }
  const std::string fifo = Path("fifo.xm"), dir = Path("dir.xm");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  mkdir(dir.c_str(), 0700);
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"'" + Path("missing.xm") + "' '" + out + "'", 1, "missing.xm: No such file or directory"},
      // Only a regular file is a song, seen at once: a FIFO with no writer does not block.
      {"'" + fifo + "' '" + out + "'", 1, fifo + ": not a regular file"},
      {"'" + dir + "' '" + out + "'", 1, dir + ": not a regular file"},
      // Text from outside is printed escaped.
      {"'" + Path("\x1b[2J.xm") + "' '" + out + "'", 1, "\\x1b[2J.xm"},
      {"'--loud\x1b]2;x\a' '" + song_ + "' '" + out + "'", 2, "--loud\\x1b]2;x\\x07"},
      {"'" + junk + "' '" + out + "'", 1, "not a song"},
      {"'" + song_ + "' '" + Path("no/such/dir/x.wav") + "'", 1, "x.wav"},
      {"'" + song_ + "'", 2, "usage"},
      {"--rate 10 '" + song_ + "' '" + out + "'", 2, "--rate"},
      {"--rows 2 --seconds 1 '" + song_ + "' '" + out + "'", 2, "exclude"},
      {"--rows 99999999999 '" + song_ + "' '" + out + "'", 2,
       "--rows takes a whole number of rows up to 1000000000"},
      {"--loud '" + song_ + "' '" + out + "'", 2, "--loud"},
  };
  for (const auto& c : cases) {
    std::string errors;
    EXPECT_EQ(Render(c.args, &errors), c.status) << c.args;
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.args << ": " << errors;
    EXPECT_EQ(errors.find('\x1b'), std::string::npos) << c.args << ": " << errors;
    EXPECT_FALSE(std::ifstream(out).good()) << c.args;
  }
  std::remove(fifo.c_str());
  rmdir(dir.c_str());
  EXPECT_EQ(Render("--help > '" + Path("help.txt") + "'"), 0);
  Bytes text = ReadAll(Path("help.txt"));
  EXPECT_NE(std::string(text.begin(), text.end()).find("--seconds"), std::string::npos);
}

// xminfo and xmrender agree on whether a song plays, and give the same reason when it
// does not: the loader's check decides for both (and for the program).
TEST_F(XmRender, PlaysExactlyWhatXminfoSaysFits) {
  const auto song = [](const std::function<void(xmw::Song&)>& change) {
    xmw::Song s = TestSong();
    change(s);
    return xmw::Write(s);
  };
  const struct {
    const char* what;
    Bytes file;
    const char* why;  // empty: it plays
  } cases[] = {
      {"a plain song", song([](xmw::Song&) {}), ""},
      {"no instruments", song([](xmw::Song& s) { s.instruments.clear(); }),
       "no instruments: nothing sounds"},
      {"song length 0", song([](xmw::Song& s) { s.length = 0; }),
       "song length 0: no song position to play"},
      {"0 channels", song([](xmw::Song& s) { s.channels = 0; }), "0 channels"},
      {"a header alone", song([](xmw::Song& s) {
         s.patterns.clear();
         s.instruments.clear();
       }),
       "no instruments: nothing sounds"},
      {"40 channels", song([](xmw::Song& s) { s.channels = 40; }), "40 channels, more than 32"},
      {"an empty file", Bytes{}, "the file is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("agree.xm");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()),
               static_cast<std::streamsize>(c.file.size()));
    const bool plays = *c.why == '\0';
    std::string errors;
    EXPECT_EQ(Render("--rows 2 '" + path + "' '" + Path("agree.wav") + "'", &errors),
              plays ? 0 : 1);
    const std::string info = Path("xminfo.out");
    const int status =
        std::system(("'" + std::string(XMINFO) + "' '" + path + "' >'" + info + "' 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), plays ? 0 : 1);
    const Bytes said = ReadAll(info);
    const std::string out(said.begin(), said.end());
    if (plays) {
      EXPECT_EQ(errors, "");
      EXPECT_NE(out.find("\nfits: yes\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(errors, "xmrender: " + path + ": not a song the engine can play: " + c.why + "\n");
      EXPECT_NE(out.find(c.why), std::string::npos) << out;
      EXPECT_EQ(out.find("fits: yes"), std::string::npos) << out;
    }
  }
}

// A render that cannot be written whole (here a file-size limit of 1024 bytes, with the
// signal it sends ignored) fails and leaves the file that was there as it was, and no
// other file beside it; a new file is removed again.
TEST_F(XmRender, AFailedRenderDestroysNothing) {
  const std::string dir = Path("failed");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  const std::string old = dir + "/old.wav";
  std::ofstream(old) << "old sound";
  for (const std::string& out : {old, dir + "/new.wav"}) {
    std::string errors;
    const int status =
        Render("--rows 40 '" + song_ + "' '" + out + "'", &errors, "ulimit -f 2; trap '' XFSZ; ");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(errors.find(out + ": File too large"), std::string::npos) << errors;
  }
  Bytes kept = ReadAll(old);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old sound");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"old.wav"});
  std::filesystem::remove_all(dir);
}

// The options are read the standard way: `--name=value`, an unambiguous start of a long
// name, short options with their value attached or apart, options after the files, and
// `--` so that a file may be named like an option. Every spelling renders the same bytes.
TEST_F(XmRender, OptionsTakeEveryStandardSpelling) {
  ASSERT_EQ(Render("--rate 11025 --rows 3 '" + song_ + "' '" + Path("ref.wav") + "'"), 0);
  const Bytes reference = ReadAll(Path("ref.wav"));
  ASSERT_EQ(WavData(reference, 11025).size(), 3 * 1320u);
  // Files named like options, given relative to the work directory the command runs in.
  const std::string dir = WORK_DIR;
  const std::string dash_song = "-" + Path("song.xm").substr(dir.size() + 1);
  const std::string dash_out = "-" + Path("out.wav").substr(dir.size() + 1);
  const Bytes song = ReadAll(song_);
  std::ofstream(dir + "/" + dash_song, std::ios::binary)
      .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
  const struct {
    std::string args, out;
  } cases[] = {
      {"--rate=11025 --rows=3 '" + song_ + "' '" + Path("a.wav") + "'", Path("a.wav")},
      {"-r 11025 -n 3 '" + song_ + "' '" + Path("b.wav") + "'", Path("b.wav")},
      {"-r11025 -n3 '" + song_ + "' '" + Path("c.wav") + "'", Path("c.wav")},
      {"--ra=11025 --ro 3 '" + song_ + "' '" + Path("d.wav") + "'", Path("d.wav")},
      {"'" + song_ + "' '" + Path("e.wav") + "' --rows 3 --rate 11025", Path("e.wav")},
      {"-n 3 -r 11025 -- '" + dash_song + "' '" + dash_out + "'", dir + "/" + dash_out},
  };
  for (const auto& c : cases) {
    const std::string command = "cd '" + dir + "' && '" + XMRENDER + "' " + c.args;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.args;
    EXPECT_EQ(ReadAll(c.out), reference) << c.args;
  }
  const struct {
    std::string args;
    const char* says;
  } wrong[] = {
      {"--rate", "--rate needs a value"},
      {"'" + song_ + "' x.wav -s", "-s needs a value"},
      {"--help=yes", "--help takes no value"},
      {"--r 11025 '" + song_ + "' x.wav", "--r is ambiguous"},
      {"-x '" + song_ + "' x.wav", "unknown option -x"},
      {"-n 2 --seconds=1 '" + song_ + "' x.wav", "exclude"},
  };
  for (const auto& w : wrong) {
    std::string errors;
    EXPECT_EQ(Render(w.args, &errors), 2) << w.args;
    EXPECT_NE(errors.find(w.says), std::string::npos) << w.args << ": " << errors;
  }
}

}  // namespace
