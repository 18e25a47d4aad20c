// makesong OUT.xm: writes the program's background tune. Every sample is computed here
// (additive and FM synthesis, filtered noise), and the notes are written out section by
// section from the chord lists, the melodies and the drum grids below.
//
// The tune is made for the program's own engine: one row per output block with no ticks,
// no envelopes or panning, one 8-bit sample per instrument, forward loops only. A channel's
// level is (channel volume / 4) + (instrument volume / 2) and the channels add without
// clipping, so every instrument's volume and peak are chosen to keep the sum of all
// channels inside the mix accumulator, and sounds are stopped by their samples ending or
// by a note on the silent instrument, never by a volume of 0 alone.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/escape.h"
#include "tools/cli/cli.h"
#include "tools/cli/options.h"
#include "tools/makesong/song.h"
#include "tools/xmwrite/xmwrite.h"
#include "xm/xm.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOutputRate = 22050;
constexpr int kNewNoteDividend = 37806;  // the engine starts a note with Step = this / period

// ---- Pitch --------------------------------------------------------------------------------

// Sample points the engine plays per second for a note at period-table entry `index`.
double PointRate(int index) {
  return (kNewNoteDividend / Fred[index]) * kOutputRate / 256;
}

double MidiHz(double midi) {
  return 440 * std::pow(2.0, (midi - 69) / 12);
}

// MIDI 60, middle C, is C-4: note 49 of the module format.
uint8_t XmNote(int midi) {
  return static_cast<uint8_t>(midi - 11);
}

// How an instrument is pitched: its relative note, which puts its notes on the stretch of
// the period table where the engine's whole-number steps keep semitones most even, and
// the frequency its sample must hold (in cycles per point) for those notes to be in tune.
struct Tuning {
  int8_t relnote;
  double cycles;     // the fundamental, in cycles per sample point
  double rate;       // points per second in the middle of the range, for envelope times
  double max_speed;  // points per output sample at the top of the range
};

Tuning Tune(int lowest, int highest) {
  const int width = highest - lowest;
  Tuning best{};
  double best_spread = 1e9;
  // Past entry 76 the periods are too short and coarse to stay in tune.
  for (int start = 36; start + width <= 76; ++start) {
    double lo = 1e9, hi = -1e9;
    for (int m = lowest; m <= highest; ++m) {
      const double r = std::log(MidiHz(m) / PointRate(start + m - lowest));
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    if (hi - lo < best_spread - 1e-9) {
      best_spread = hi - lo;
      best.relnote = static_cast<int8_t>(start - XmNote(lowest) + 2);
      best.cycles = std::exp((lo + hi) / 2);
      best.rate = PointRate(start + width / 2);
      best.max_speed = PointRate(start + width) / kOutputRate;
    }
  }
  return best;
}

// A loop length of `min_len` to `max_len` points that holds a whole number of cycles
// closest to `cycles` per point.
int LoopLength(double cycles, int min_len, int max_len) {
  int best = min_len;
  double best_error = 1e9;
  for (int len = min_len; len <= max_len; ++len) {
    const double k = std::round(cycles * len);
    const double error = std::fabs(k / (cycles * len) - 1);
    if (k > 0 && error < best_error) {
      best_error = error;
      best = len;
    }
  }
  return best;
}

// ---- Synthesis ----------------------------------------------------------------------------

class Noise {
 public:
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_ = 0x1234567u;
};

// A gentle low-pass curve over harmonic numbers.
double LowPass(double n, double cutoff) {
  return 1 / std::sqrt(1 + std::pow(n / cutoff, 4));
}

// Highest harmonic that still lies below the output's Nyquist limit when the sample is
// played at its fastest.
int HarmonicLimit(double cycles, double max_speed) {
  return std::max(1, static_cast<int>(0.45 / (cycles * max_speed)));
}

// 1 at t = 0 falling to exactly 0 at t = end: an attack that has settled by the loop.
double Settle(double t, double end, double tau) {
  if (t >= end) return 0;
  const double floor = std::exp(-end / tau);
  return (std::exp(-t / tau) - floor) / (1 - floor);
}

// Scales to the wanted peak and rounds to 8-bit points.
std::vector<int16_t> Quantize(const std::vector<double>& wave, int peak) {
  double top = 1e-9;
  for (double v : wave) top = std::max(top, std::fabs(v));
  std::vector<int16_t> out(wave.size());
  for (size_t i = 0; i < wave.size(); ++i) {
    const long v = std::lround(wave[i] * peak / top);
    out[i] = static_cast<int16_t>(std::clamp(v, -128L, 127L));
  }
  return out;
}

// A fade over the last `points` points, so a sample without a loop ends without a click.
void FadeTail(std::vector<double>& wave, size_t points) {
  points = std::min(points, wave.size());
  for (size_t i = 0; i < points; ++i) wave[wave.size() - 1 - i] *= static_cast<double>(i) / points;
}

xmw::Sample OneShot(const std::string& name, std::vector<double> wave, int peak, int8_t relnote) {
  FadeTail(wave, 64);
  xmw::Sample s;
  s.name = name;
  s.data = Quantize(wave, peak);
  s.relnote = relnote;
  return s;
}

xmw::Sample Looped(const std::string& name, const std::vector<double>& wave, int peak,
                   int8_t relnote, uint32_t loop_start) {
  xmw::Sample s;
  s.name = name;
  s.data = Quantize(wave, peak);
  s.relnote = relnote;
  s.loop = 1;
  s.loop_start = loop_start;
  s.loop_length = static_cast<uint32_t>(s.data.size()) - loop_start;
  return s;
}

// Drums are played at one note; they are computed at the point rate of that note.
constexpr int kDrumNote = 61;   // C-5 in the file
constexpr int kDrumIndex = 65;  // the period-table entry it reaches
constexpr int8_t kDrumRelnote = kDrumIndex - kDrumNote + 2;

xmw::Sample Kick() {
  const double rate = PointRate(kDrumIndex);
  const int n = static_cast<int>(0.42 * rate);
  std::vector<double> w(n);
  Noise noise;
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double f = 46 + 125 * std::exp(-t / 0.035);
    phase += 2 * kPi * f / rate;
    w[i] = std::sin(phase) * std::exp(-t / 0.2) + 0.35 * noise.Next() * std::exp(-t / 0.002);
  }
  return OneShot("kick", w, 110, kDrumRelnote);
}

xmw::Sample Snare() {
  const double rate = PointRate(kDrumIndex);
  const int n = static_cast<int>(0.3 * rate);
  std::vector<double> w(n);
  Noise noise;
  double low = 0, previous = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double white = noise.Next();
    low += 0.5 * (white - low);  // softens the very top of the noise
    const double hiss = low - previous;
    previous = low;
    w[i] = 0.55 * std::sin(2 * kPi * 185 * t) * std::exp(-t / 0.045) +
           0.25 * std::sin(2 * kPi * 330 * t) * std::exp(-t / 0.03) +
           0.8 * (0.6 * hiss + 0.4 * low) * std::exp(-t / 0.075);
  }
  return OneShot("snare", w, 120, kDrumRelnote);
}

xmw::Sample Hat(const std::string& name, double seconds, double decay, int peak) {
  const double rate = PointRate(kDrumIndex);
  const int n = static_cast<int>(seconds * rate);
  std::vector<double> w(n);
  Noise noise;
  double a = 0, b = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double white = noise.Next();
    const double d1 = white - a;  // two differences: only the hiss is left
    a = white;
    const double d2 = d1 - b;
    b = d1;
    w[i] = d2 * std::exp(-t / decay);
  }
  return OneShot(name, w, peak, kDrumRelnote);
}

// Bass: a rounded saw with a strong fundamental, bright for its first moment.
constexpr int kBassLow = 38, kBassHigh = 60;

xmw::Sample Bass() {
  const Tuning tune = Tune(kBassLow, kBassHigh);
  const int attack = static_cast<int>(0.09 * tune.rate);
  const int loop = LoopLength(tune.cycles, 1500, 3000);
  const double f = std::round(tune.cycles * loop) / loop;
  const int harmonics = std::min(24, HarmonicLimit(f, tune.max_speed));
  std::vector<double> w(attack + loop);
  for (size_t i = 0; i < w.size(); ++i) {
    const double e = Settle(static_cast<double>(i), attack, 0.03 * tune.rate);
    const double cutoff = 4.5 + 10 * e;
    double v = 0;
    for (int h = 1; h <= harmonics; ++h) {
      const double amp = (h == 1 ? 1.6 : 1.0 / h) * LowPass(h, cutoff);
      v += amp * std::sin(2 * kPi * h * f * i);
    }
    w[i] = v * (1 + 0.3 * e);
  }
  return Looped("bass", w, 110, tune.relnote, attack);
}

// Pad: three slightly detuned saws through a soft filter, one loop from the first point.
constexpr int kPadLow = 55, kPadHigh = 67;

xmw::Sample Pad() {
  const Tuning tune = Tune(kPadLow, kPadHigh);
  const int loop = LoopLength(tune.cycles, 11000, 14000);
  const double k = std::round(tune.cycles * loop);
  const double voices[] = {(k - 2) / loop, k / loop, (k + 3) / loop};
  const double phases[] = {0.0, 2.1, 4.4};
  const int harmonics = std::min(20, HarmonicLimit(voices[2], tune.max_speed));
  std::vector<double> w(loop);
  for (int i = 0; i < loop; ++i) {
    double v = 0;
    for (int o = 0; o < 3; ++o) {
      for (int h = 1; h <= harmonics; ++h) {
        v += LowPass(h, 5) / h * std::sin(2 * kPi * h * voices[o] * i + h * phases[o]);
      }
    }
    w[i] = v;
  }
  return Looped("pad", w, 127, tune.relnote, 0);
}

// Lead: a hollow square with some saw in it and a vibrato that sets in after the attack.
constexpr int kLeadLow = 76, kLeadHigh = 93;

xmw::Sample Lead() {
  const Tuning tune = Tune(kLeadLow, kLeadHigh);
  const int attack = static_cast<int>(0.3 * tune.rate);
  const int loop = LoopLength(tune.cycles, 5000, 9000);
  const double k = std::round(tune.cycles * loop);
  const double f = k / loop;
  const double cycles_per_vibrato = std::max(1.0, std::round(loop * 5.5 / tune.rate));
  const double vibrato = cycles_per_vibrato / loop;
  const double depth = 0.006 * f / vibrato;  // about a tenth of a semitone either way
  const int harmonics = std::min(16, HarmonicLimit(f * 1.01, tune.max_speed));
  std::vector<double> w(attack + loop);
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i);
    const double bright = Settle(t, attack, 0.04 * tune.rate);
    const double swell = std::min(1.0, t / attack);  // vibrato depth grows over the attack
    const double phase = 2 * kPi * f * t + swell * depth * std::sin(2 * kPi * vibrato * t);
    double v = 0;
    for (int h = 1; h <= harmonics; ++h) {
      const double square = (h % 2) ? 0.75 / h : 0;
      v += (square + 0.3 / h) * LowPass(h, 6 + 8 * bright) * std::sin(h * phase);
    }
    w[i] = v * (1 + 0.2 * bright);
  }
  return Looped("lead", w, 127, tune.relnote, attack);
}

// Bell: two-operator FM, a struck tone that rings out; no loop, it ends by itself.
constexpr int kBellLow = 64, kBellHigh = 84;

xmw::Sample Bell() {
  const Tuning tune = Tune(kBellLow, kBellHigh);
  const double rate = tune.rate;
  const int n = static_cast<int>(1.1 * rate);
  const double f = tune.cycles;
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double index = 0.5 + 2.0 * std::exp(-t / 0.12);
    const double body = std::sin(2 * kPi * f * i + index * std::sin(2 * kPi * 2 * f * i));
    const double glint = 0.2 * std::sin(2 * kPi * 4 * f * i) * std::exp(-t / 0.05);
    w[i] = (body + glint) * (1 - std::exp(-t / 0.002)) * std::exp(-t / 0.38);
  }
  return OneShot("bell", w, 127, tune.relnote);
}

// ---- Instruments --------------------------------------------------------------------------

enum Instrument : uint8_t {
  kKick = 1,
  kSnare,
  kHat,
  kOpenHat,
  kBass,
  kPad,
  kLead,
  kBell,
  kSilence,
};

xmw::Instrument MakeInstrument(const std::string& name, xmw::Sample sample, uint8_t volume) {
  sample.volume = volume;
  xmw::Instrument inst;
  inst.name = name;
  inst.samples.push_back(std::move(sample));
  return inst;
}

std::vector<xmw::Instrument> Instruments() {
  // The instrument volume is each sound's level floor (half of it is added to every
  // channel's weight); the peaks and these volumes keep all nine channels together below
  // the accumulator's range: 48*110 + 32*120 + 24*80 + 40*110 + 3*16*127 + 28*127 +
  // 24*127 = 28140.
  xmw::Sample silent;
  silent.name = "silence";
  silent.data = {0};
  return {
      MakeInstrument("kick", Kick(), 64),
      MakeInstrument("snare", Snare(), 32),
      MakeInstrument("hat", Hat("hat", 0.08, 0.016, 80), 16),
      MakeInstrument("open hat", Hat("open hat", 0.35, 0.12, 70), 16),
      MakeInstrument("bass", Bass(), 48),
      MakeInstrument("pad", Pad(), 0),
      MakeInstrument("lead", Lead(), 24),
      MakeInstrument("bell", Bell(), 16),
      MakeInstrument("silence", silent, 0),
  };
}

// ---- Notes --------------------------------------------------------------------------------

constexpr int kRows = 64;
constexpr int kBar = 16;  // rows: four beats of four rows

enum Channel { kKickCh, kSnareCh, kHatCh, kBassCh, kPad1Ch, kPad2Ch, kPad3Ch, kLeadCh, kBellCh };

uint8_t SetVolume(int v) {
  return static_cast<uint8_t>(0x10 + v);
}

class PatternBuilder {
 public:
  PatternBuilder() { pattern_.cells.resize(kRows * song::kChannels); }

  xmw::Cell& At(int row, int channel) { return pattern_.cells[row * song::kChannels + channel]; }
  void Note(int row, int channel, uint8_t note, uint8_t inst, int volume = -1) {
    xmw::Cell& c = At(row, channel);
    c.note = note;
    c.inst = inst;
    if (volume >= 0) c.vol = SetVolume(volume);
  }
  void Effect(int row, uint8_t fx, uint8_t param) {
    xmw::Cell& c = At(row, kKickCh);  // the kick channel carries no effects of its own
    c.fx = fx;
    c.param = param;
  }
  xmw::Pattern Take() { return std::move(pattern_); }

 private:
  xmw::Pattern pattern_;
};

// Chords by name; the pad voicings move by step, the bass takes the root.
struct Chord {
  const char* name;
  int bass;      // MIDI
  int pad[3];    // MIDI, low to high
  int tones[3];  // pitch classes
};

constexpr Chord kChords[] = {
    {"Am", 45, {57, 60, 64}, {9, 0, 4}},  {"F", 41, {57, 60, 65}, {5, 9, 0}},
    {"C", 48, {55, 60, 64}, {0, 4, 7}},   {"G", 43, {55, 59, 62}, {7, 11, 2}},
    {"E", 40, {56, 59, 64}, {4, 8, 11}},  {"Dm", 38, {57, 62, 65}, {2, 5, 9}},
    {"Em", 40, {55, 59, 64}, {4, 7, 11}},
};

const Chord& ChordNamed(const std::string& name) {
  for (const Chord& c : kChords) {
    if (name == c.name) return c;
  }
  std::fprintf(stderr, "makesong: no chord %s\n", name.c_str());
  std::exit(1);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// "A5", "G#5": MIDI note number.
int NoteNamed(const std::string& name) {
  static const int kClasses[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int pc = kClasses[name[0] - 'A'];
  size_t i = 1;
  if (name[i] == '#') {
    ++pc;
    ++i;
  }
  return 12 * (name[i] - '0' + 1) + pc;
}

// A melody is "NOTE:ROWS ..." with "r:ROWS" for a rest; every note sounds until the next
// note or rest. A rest is a note on the silent instrument.
void Melody(PatternBuilder& p, int channel, uint8_t inst, const std::string& text, int volume) {
  int row = 0;
  for (const std::string& word : Words(text)) {
    const size_t colon = word.find(':');
    const std::string name = word.substr(0, colon);
    const int length = std::stoi(word.substr(colon + 1));
    if (row >= kRows) break;
    if (name == "r") {
      p.Note(row, channel, XmNote(60), kSilence);
    } else {
      p.Note(row, channel, XmNote(NoteNamed(name)), inst, row % kBar == 0 ? 64 : volume);
    }
    row += length;
  }
  if (row != kRows) {
    std::fprintf(stderr, "makesong: a melody of %d rows\n", row);
    std::exit(1);
  }
}

// Pad chords, one a bar; a voice that keeps its note is not struck again.
void Pads(PatternBuilder& p, const std::vector<std::string>& chords, int volume) {
  const int* previous = nullptr;
  for (size_t bar = 0; bar < chords.size(); ++bar) {
    const Chord& c = ChordNamed(chords[bar]);
    for (int v = 0; v < 3; ++v) {
      if (previous && previous[v] == c.pad[v]) continue;
      p.Note(static_cast<int>(bar) * kBar, kPad1Ch + v, XmNote(c.pad[v]), kPad);
    }
    previous = c.pad;
  }
  for (int v = 0; v < 3; ++v) {
    if (volume >= 0) p.At(0, kPad1Ch + v).vol = SetVolume(volume);
  }
}

// The pads rise from `from` to `top` one step a row. Each row sets its volume outright:
// a slide command would mean a different rise to a player that slides on every tick.
void PadSwell(PatternBuilder& p, int from, int top) {
  for (int v = 0; v < 3; ++v) {
    for (int row = 0; row <= top - from; ++row) p.At(row, kPad1Ch + v).vol = SetVolume(from + row);
  }
}

// Bass lines, one bar each: rows and intervals above the chord's root, -1 ends the list.
struct BassLine {
  int rows[9];
  int steps[9];
};
constexpr BassLine kBassHeld = {{0, -1}, {0}};
constexpr BassLine kBassDrive = {{0, 2, 4, 6, 8, 10, 12, 14, -1}, {0, 0, 12, 0, 0, 12, 0, 7}};
constexpr BassLine kBassSync = {{0, 3, 6, 8, 11, 14, -1}, {0, 0, 0, 12, 0, 7}};
constexpr BassLine kBassEighths = {{0, 2, 4, 6, 8, 10, 12, 14, -1}, {0, 0, 0, 0, 0, 0, 0, 0}};

void BassBar(PatternBuilder& p, int bar, const std::string& chord, const BassLine& line,
             int volume) {
  const Chord& c = ChordNamed(chord);
  for (int i = 0; line.rows[i] >= 0; ++i) {
    p.Note(bar * kBar + line.rows[i], kBassCh, XmNote(c.bass + line.steps[i]), kBass, volume);
  }
}

// Bell arpeggio in eighths over the chord's tones between E-4 and C-6.
void Arpeggio(PatternBuilder& p, int bar, const std::string& chord, int volume) {
  const Chord& c = ChordNamed(chord);
  std::vector<int> tones;
  for (int m = kBellLow; m <= kBellHigh; ++m) {
    for (int pc : c.tones) {
      if (m % 12 == pc) tones.push_back(m);
    }
  }
  // Start from the root's lowest place in range.
  size_t root = 0;
  while (tones[root] % 12 != c.tones[0]) ++root;
  static const int kWalk[] = {0, 1, 2, 3, 4, 3, 2, 1};
  for (int i = 0; i < 8; ++i) {
    const size_t k = std::min(tones.size() - 1, root + kWalk[i]);
    p.Note(bar * kBar + 2 * i, kBellCh, XmNote(tones[k]), kBell, volume);
  }
}

// Drum grids, one bar each, one character a row: 'x' a hit, 'o' a soft hit, 'O' an open
// hat on the hat channel, '.' nothing.
void Drums(PatternBuilder& p, int bar, const char* kick, const char* snare, const char* hat) {
  for (int r = 0; r < kBar; ++r) {
    const int row = bar * kBar + r;
    if (kick[r] == 'x') p.Note(row, kKickCh, kDrumNote, kKick, 64);
    if (snare[r] == 'x') p.Note(row, kSnareCh, kDrumNote, kSnare, 64);
    if (snare[r] == 'o') p.Note(row, kSnareCh, kDrumNote, kSnare, 20);
    if (hat[r] == 'x') p.Note(row, kHatCh, kDrumNote, kHat, 64);
    if (hat[r] == 'o') p.Note(row, kHatCh, kDrumNote, kHat, 24);
    if (hat[r] == 'O') p.Note(row, kHatCh, kDrumNote, kOpenHat, 56);
  }
}

constexpr const char* kFour = "x...x...x...x...";
constexpr const char* kFourPush = "x...x...x...x.x.";
constexpr const char* kNone = "................";
constexpr const char* kBackbeat = "....x.......x...";
constexpr const char* kBackbeatGhost = "....x.......x..o";
constexpr const char* kFill = "....x.....x.xoxx";
constexpr const char* kOffbeats = "o.x.o.x.o.x.o.x.";
constexpr const char* kSixteenths = "xoxoxoxoxoxoxoO.";

// The grooves: four bars, the last one a fill when `fill` is set.
void GrooveA(PatternBuilder& p, bool fill) {
  for (int bar = 0; bar < 4; ++bar) {
    const bool last = fill && bar == 3;
    Drums(p, bar, kFour, last ? kFill : kBackbeat, bar == 1 ? "o.x.o.x.o.x.o.O." : kOffbeats);
  }
}

void GrooveB(PatternBuilder& p, bool fill) {
  for (int bar = 0; bar < 4; ++bar) {
    const bool last = fill && bar == 3;
    Drums(p, bar, kFourPush, last ? kFill : kBackbeatGhost, kSixteenths);
  }
}

// ---- The melodies -------------------------------------------------------------------------

const char* const kThemeCallTune =
    "E5:3 A5:3 B5:2 C6:4 B5:2 A5:2  A5:6 G5:2 F5:4 E5:2 F5:2 "
    "G5:3 C6:3 D6:2 E6:4 D6:2 C6:2  D6:6 B5:2 G5:6 r:2";
const char* const kThemeAnswerTune =
    "E5:3 A5:3 B5:2 C6:4 B5:2 A5:2  F5:2 A5:2 C6:2 F6:4 E6:2 D6:2 C6:2 "
    "B5:3 D6:3 G6:2 F6:2 E6:2 D6:2 B5:2  E6:4 D6:2 B5:2 G#5:4 E5:4";
const char* const kVariationCallTune =
    "A5:2 C6:2 E6:2 A6:4 G6:2 E6:2 C6:2  F6:4 E6:2 C6:2 A5:4 C6:2 F6:2 "
    "E6:2 G6:2 E6:2 C6:2 G5:4 C6:2 E6:2  D6:8 B5:4 D6:4";
const char* const kVariationAnswerTune =
    "A5:2 C6:2 E6:2 A6:4 G6:2 A6:4  A6:4 G6:2 F6:2 E6:4 C6:4 "
    "D6:2 E6:2 F6:2 G6:4 F6:2 E6:2 D6:2  E6:4 D6:2 B5:2 G#5:4 B5:4";
const char* const kBridgeCallTune =
    "A5:4 C6:4 F6:6 E6:2  D6:8 B5:4 G5:4  B5:4 G5:4 E6:6 D6:2  C6:8 A5:4 E5:4";
const char* const kBridgeAnswerTune =
    "F5:4 A5:4 D6:6 C6:2  B5:4 G5:4 E6:6 D6:2  C6:4 A5:4 F6:4 E6:2 D6:2  E6:8 G#5:4 B5:4";
const char* const kTurnaroundTune = "E6:16 D6:12 B5:4 r:32";

const std::vector<std::string> kTheme = {"Am", "F", "C", "G"};
const std::vector<std::string> kAnswer = {"Am", "F", "G", "E"};
const std::vector<std::string> kBridge = {"F", "G", "Em", "Am"};
const std::vector<std::string> kBridgeEnd = {"Dm", "Em", "F", "E"};
const std::vector<std::string> kCalm = {"Am", "F", "Dm", "E"};
const std::vector<std::string> kBuild = {"F", "G", "E", "E"};

constexpr uint8_t kSetSpeed = 0x0F;
constexpr uint8_t kPatternBreak = 0x0D;

// One theme-like section: lead, pads, bass and drums over four chords.
xmw::Pattern ThemeSection(const std::vector<std::string>& chords, const char* tune,
                          const BassLine& bass, bool groove_b, bool fill, int bell_volume) {
  PatternBuilder p;
  Pads(p, chords, 36);
  Melody(p, kLeadCh, kLead, tune, 56);
  for (int bar = 0; bar < 4; ++bar) {
    BassBar(p, bar, chords[bar], bass, 60);
    if (bell_volume >= 0) Arpeggio(p, bar, chords[bar], bell_volume);
  }
  if (groove_b) {
    GrooveB(p, fill);
  } else {
    GrooveA(p, fill);
  }
  return p.Take();
}

xmw::Pattern Section(uint8_t section) {
  switch (section) {
    case song::kIntroSwell: {
      PatternBuilder p;
      Pads(p, kTheme, -1);
      PadSwell(p, 12, 48);
      for (int bar = 1; bar < 4; ++bar) Arpeggio(p, bar, kTheme[bar], 8 + 8 * bar);
      for (int bar = 2; bar < 4; ++bar) {
        Drums(p, bar, kNone, kNone, bar == 3 ? kOffbeats : "..o...o...o...o.");
      }
      return p.Take();
    }
    case song::kIntroBeat: {
      PatternBuilder p;
      Pads(p, kAnswer, 48);
      for (int bar = 0; bar < 4; ++bar) {
        Arpeggio(p, bar, kAnswer[bar], 48);
        BassBar(p, bar, kAnswer[bar], bar < 2 ? kBassHeld : kBassEighths, 48);
        Drums(p, bar, bar == 0 ? kNone : kFour, bar == 3 ? "........x.x.xoxx" : kNone, kOffbeats);
      }
      return p.Take();
    }
    case song::kThemeCall: {
      xmw::Pattern p = ThemeSection(kTheme, kThemeCallTune, kBassDrive, false, false, -1);
      // The speed is set where the loop comes back, whatever played before.
      p.cells[kKickCh].fx = kSetSpeed;
      p.cells[kKickCh].param = song::kSpeed;
      return p;
    }
    case song::kThemeAnswer:
      return ThemeSection(kAnswer, kThemeAnswerTune, kBassDrive, false, true, -1);
    case song::kVariationCall:
      return ThemeSection(kTheme, kVariationCallTune, kBassDrive, true, false, 32);
    case song::kVariationAnswer:
      return ThemeSection(kAnswer, kVariationAnswerTune, kBassDrive, true, true, 32);
    case song::kBridgeCall:
      return ThemeSection(kBridge, kBridgeCallTune, kBassSync, true, false, 28);
    case song::kBridgeAnswer:
      return ThemeSection(kBridgeEnd, kBridgeAnswerTune, kBassSync, true, true, 28);
    case song::kBreakCalm: {
      PatternBuilder p;
      Pads(p, kCalm, 56);
      p.Note(0, kLeadCh, XmNote(60), kSilence);
      for (int bar = 0; bar < 4; ++bar) {
        Arpeggio(p, bar, kCalm[bar], 64);
        BassBar(p, bar, kCalm[bar], kBassHeld, 32);
      }
      // Only an open hat on each bar's first beat keeps time.
      for (int bar = 0; bar < 4; ++bar) p.Note(bar * kBar, kHatCh, kDrumNote, kOpenHat, 32);
      return p.Take();
    }
    case song::kBreakBuild: {
      PatternBuilder p;
      Pads(p, kBuild, 48);
      for (int bar = 0; bar < 4; ++bar) {
        Arpeggio(p, bar, kBuild[bar], 56);
        BassBar(p, bar, kBuild[bar], bar < 2 ? kBassHeld : kBassEighths, 48);
        Drums(p, bar, bar == 0 ? kNone : kFour, kNone, bar < 2 ? kNone : kOffbeats);
      }
      // Snare rising from quarters to sixteenths, louder every row.
      for (int row = 2 * kBar; row < kRows; ++row) {
        const int every = row < 3 * kBar ? 4 : row < 3 * kBar + 8 ? 2 : 1;
        if (row % every == 0)
          p.Note(row, kSnareCh, kDrumNote, kSnare, 16 + (row - 2 * kBar) * 3 / 2);
      }
      // The last beat is held a little longer before the theme returns.
      p.Effect(kRows - 4, kSetSpeed, 8);
      return p.Take();
    }
    case song::kReturnCall: {
      xmw::Pattern p = ThemeSection(kTheme, kThemeCallTune, kBassDrive, true, false, 24);
      p.cells[kKickCh].fx = kSetSpeed;
      p.cells[kKickCh].param = song::kSpeed;
      return p;
    }
    case song::kReturnAnswer:
      return ThemeSection(kAnswer, kThemeAnswerTune, kBassDrive, true, true, 24);
    case song::kReturnVariationCall:
      return ThemeSection(kTheme, kVariationCallTune, kBassDrive, true, false, 36);
    case song::kReturnVariationAnswer:
      return ThemeSection(kAnswer, kVariationAnswerTune, kBassDrive, true, true, 36);
    case song::kTurnaround: {
      PatternBuilder p;
      const std::vector<std::string> chords = {"F", "G"};
      Pads(p, chords, 40);
      Melody(p, kLeadCh, kLead, kTurnaroundTune, 56);
      for (int bar = 0; bar < 2; ++bar) {
        BassBar(p, bar, chords[bar], kBassDrive, 60);
        Arpeggio(p, bar, chords[bar], 32);
        Drums(p, bar, kFour, bar == 1 ? kFill : kBackbeat, kSixteenths);
      }
      // Two bars are enough: the pattern ends here and the theme comes back.
      p.Effect(2 * kBar - 1, kPatternBreak, 0);
      return p.Take();
    }
  }
  std::fprintf(stderr, "makesong: no section %d\n", section);
  std::exit(1);
}

xmw::Song MakeSong() {
  xmw::Song s;
  s.name = "intro";
  s.channels = song::kChannels;
  s.tempo = song::kSpeed;
  s.bpm = song::kBpm;
  s.restart = song::kRestart;
  s.flags = 0;  // the period table, which is what the engine plays with
  for (uint8_t section = 0; section < song::kSectionCount; ++section) {
    s.patterns.push_back(Section(section));
  }
  s.orders.assign(std::begin(song::kOrder), std::end(song::kOrder));
  s.instruments = Instruments();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kTool[] = "makesong";
  static constexpr char kUsage[] =
      "usage: makesong OUT.xm\n"
      "Writes the music disk's song into OUT.xm.\n"
      "  -h, --help         this text\n"
      "  -V, --version      the version\n";
  if (int status = 0; !tools::ReadHelpAndVersion(argc, argv, kTool, kUsage, &status)) return status;
  if (optind + 1 != argc) return tools::BadUsage(kTool, "needs one output file", kUsage);
  std::string error;
  if (!xmw::WriteFile(MakeSong(), argv[optind], &error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, host::Escaped(error).c_str());
    return 1;
  }
  return 0;
}
