// xmrender: plays an XM song through the program's own engine, row by row as the card's
// interrupt would, and writes the mixed blocks one after another into a WAV file (8-bit
// unsigned mono, the engine's own format).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio/wav.h"
#include "host/escape.h"
#include "host/whole_file.h"
#include "machine/files.h"
#include "machine/pc.h"
#include "platform/platform.h"
#include "sb/mix.h"
#include "sb/sb.h"
#include "tools/cli/cli.h"
#include "tools/cli/options.h"
#include "tools/xm_problem.h"
#include "xm/check.h"

namespace {

constexpr unsigned kProgramRate = 22050;  // the rate the music disk plays at
constexpr unsigned kDefaultRate = kProgramRate;
constexpr unsigned kLowestRate = 4000;
constexpr unsigned kHighestRate = 192000;
constexpr double kSongSeconds = 30 * 60;      // a song that never ends is cut here
constexpr double kMostSeconds = 2 * 60 * 60;  // no render is longer
constexpr double kMostRows = 1e9;

const char kUsage[] =
    "usage: xmrender [--rate HZ] [--rows N | --seconds S] SONG.xm OUT.wav\n"
    "Renders SONG.xm through the music disk's engine into OUT.wav, 8-bit unsigned mono.\n"
    "  -r, --rate HZ      output rate, 4000 to 192000 (default 22050)\n"
    "  -n, --rows N       stop after N rows\n"
    "  -s, --seconds S    stop after S seconds of sound\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "Without --rows or --seconds the song plays once, up to where it starts again\n"
    "(at most 30 minutes). No render is longer than 2 hours.\n";

constexpr char kTool[] = "xmrender";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kTool, host::Escaped(what).c_str());
  std::exit(1);
}

[[noreturn]] void BadUsage(const std::string& what) {
  std::exit(tools::BadUsage(kTool, what, kUsage));
}

// The whole of `text` as a number in [lo, hi], or false.
bool ParseNumber(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

// Whether the next NextPos will leave the last song position for Restart: the same test
// of the row count as the engine's, with the engine's reading of a pattern number that
// has no grid (0 rows).
bool NextRowStartsAgain() {
  int position = ModStatus.CurrPattern;
  int p = position >= 0 && position < 256 ? PatternOrder[position] : 255;
  int rows = p < kMaxPatterns ? ModStatus.Rows[p] : 0;
  if (ModStatus.CurrRow < rows) return false;
  int next = position + 1;
  return static_cast<uint32_t>(next) >= ModStatus.NrPatt || next >= 256;
}

// A stop signal (Ctrl-C, a kill, the terminal going away) ends the render after the row
// in hand: the WAV file gets its sizes, then the signal ends the process as it would have.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t stop_signal = 0;

void OnStopSignal(int sig) {
  stop_signal = sig;
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

// Ends the process by the signal that stopped the render, with its default action.
void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
  std::exit(128 + sig);
}

class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) != 0) {}
  void Show(double fraction) {
    if (!shown_) return;
    int percent = static_cast<int>(fraction * 100);
    if (percent > 100) percent = 100;
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }
  void Done() {
    if (shown_ && last_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  bool shown_;
  int last_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned rate = kDefaultRate;
  long rows_wanted = -1;
  double seconds_wanted = -1;
  static const option kOptions[] = {
      {"rate", required_argument, nullptr, 'r'},    {"rows", required_argument, nullptr, 'n'},
      {"seconds", required_argument, nullptr, 's'}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":r:n:s:hV", kOptions, nullptr)) != -1;) {
    double v = 0;
    switch (c) {
      case 'h':
        return tools::Help(kTool, kUsage);
      case 'V':
        return tools::Version(kTool);
      case 'r':
        if (!ParseNumber(optarg, kLowestRate, kHighestRate, &v) || v != std::floor(v)) {
          BadUsage("--rate takes a whole number of Hz from 4000 to 192000");
        }
        rate = static_cast<unsigned>(v);
        break;
      case 'n':
        if (!ParseNumber(optarg, 0, kMostRows, &v) || v != std::floor(v)) {
          BadUsage("--rows takes a whole number of rows up to " +
                   std::to_string(static_cast<long>(kMostRows)));
        }
        rows_wanted = static_cast<long>(v);
        break;
      case 's':
        if (!ParseNumber(optarg, 0, kMostSeconds, &v)) {
          BadUsage("--seconds takes a number of seconds up to 7200");
        }
        seconds_wanted = v;
        break;
      default:
        BadUsage(tools::OptionError(c, argv, kOptions));
    }
  }
  const std::vector<const char*> files(argv + optind, argv + argc);
  if (files.size() != 2) BadUsage("needs a song and an output file");
  if (rows_wanted >= 0 && seconds_wanted >= 0) BadUsage("--rows and --seconds exclude each other");
  const char* song = files[0];
  const char* out_path = files[1];
  if (host::SameFile(song, out_path)) {
    std::fprintf(stderr, "%s: %s is the song itself: the WAV goes to another file\n", kTool,
                 host::Escaped(out_path).c_str());
    return tools::kBadUsage;
  }

  // Only a regular file is a song, seen without waiting (a FIFO would block an open).
  if (DosFile* f = FileOpen(song, "rb")) {
    FileClose(f);
  } else {
    Fail(std::string(song) + ": " + pc::LastFileOpenFailure());
  }
  // The song is loaded as the program loads it, at the program's rate, so that it plays
  // here exactly when it plays there (and xminfo says it fits). The loader checks the
  // whole song before it takes it; only a song it rejects is walked once more, for the
  // reason. Then the state the sound set-up and the start of playback leave: the render's
  // rate and its first row length, the engine running at full master volume.
  Freq = kProgramRate;
  LoadXm(song);
  if (ModStatus.NrChannels <= 0 || ModStatus.NrPatt == 0) {
    static XmScan scan;  // large: kept out of the stack
    const bool fits = CheckXm(song, kProgramRate, &scan);
    Fail(std::string(song) + ": not a song the engine can play" +
         (!fits && scan.issues > 0 ? ": " + XmWhyRejected(scan, kProgramRate) : std::string()));
  }
  Freq = rate;
  ModSpeed = static_cast<int32_t>((rate / 50) * static_cast<uint32_t>(ModStatus.DefTempo));
  ModStatus.Active = 1;
  GlobalVolume = 64;

  // The WAV takes the output's name only when complete (see host::WholeFile).
  host::WholeFile out;
  std::string error;
  if (!out.Begin(out_path, &error)) Fail(error);
  host::audio::WavWriter wav;
  if (!wav.Open(out.WritePath(), &error))
    Fail(std::string(out_path) + ": " + error + out.Abandon());
  wav.Write(nullptr, 0, rate);  // the header names the rate even when no sound follows

  CatchStopSignals();
  const double longest = seconds_wanted >= 0 ? seconds_wanted
                         : rows_wanted >= 0  ? kMostSeconds
                                             : kSongSeconds;
  const uint64_t sample_limit = static_cast<uint64_t>(longest * rate);
  const long row_limit = static_cast<long>(longest * 50) + 1;  // rows of speed 1, or speed 0
  uint64_t samples = 0;
  Progress progress;
  for (long row = 0;; ++row) {
    if (stop_signal != 0) break;
    if (rows_wanted >= 0) {
      if (row >= rows_wanted || samples >= sample_limit) break;
      progress.Show(static_cast<double>(row) / static_cast<double>(rows_wanted));
    } else {
      if (samples >= sample_limit || row >= row_limit) break;
      if (seconds_wanted < 0 && row > 0 && NextRowStartsAgain()) break;
      progress.Show(seconds_wanted >= 0
                        ? static_cast<double>(samples) / static_cast<double>(sample_limit)
                        : static_cast<double>(ModStatus.CurrPattern) / ModStatus.NrPatt);
    }
    // The row as NextPos plays it, mixed in blocks the engine's buffers hold: at a high
    // rate a row is longer than one (23040 samples at speed 6 and 192000 Hz).
    const int channels = StartRow();
    uint64_t n = ModSpeed > 0 ? static_cast<uint64_t>(ModSpeed) : 0;
    if (seconds_wanted >= 0) n = std::min(n, sample_limit - samples);  // cut at the time asked
    for (uint64_t done = 0; done < n;) {
      const int32_t block = static_cast<int32_t>(std::min<uint64_t>(n - done, kMaxBlock));
      MixBlock(block, channels);
      wav.Write(SampBuff1, static_cast<size_t>(block), rate);
      done += static_cast<uint64_t>(block);
    }
    ++ModStatus.CurrRow;
    samples += n;
  }
  if (stop_signal == 0) progress.Show(1.0);
  progress.Done();

  wav.Close();
  if (wav.Failed()) Fail(std::string(out_path) + ": " + std::strerror(wav.Error()) + out.Abandon());
  if (!out.Commit(&error)) Fail(error);
  if (stop_signal != 0) EndBySignal(stop_signal);
  return 0;
}
