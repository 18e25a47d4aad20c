// xminfo SONG.xm: what the song holds, whether the music disk can play it, and what it
// plays differently from a tracker. Exit status 0 when the song loads, 1 when it does not
// (missing, broken or beyond the program's limits), 2 for a wrong command line.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/escape.h"
#include "machine/files.h"
#include "tools/cli/cli.h"
#include "tools/cli/options.h"
#include "tools/xm_problem.h"
#include "xm/check.h"
#include "xm/xm.h"

namespace {

// The check and every printed figure use this one rate, so they agree on the row length: 22050 /
// 50 = 441 samples per unit of tempo. By the limit of 22000 samples a row, tempo 49 (21609) passes
// and tempo 50 (22050) does not.
constexpr uint32_t kRate = 22050;  // the program's output rate
constexpr char kTool[] = "xminfo";
constexpr char kUsage[] =
    "usage: xminfo SONG.xm\n"
    "Prints what SONG.xm holds, whether the music disk plays it (\"fits: yes\", or each\n"
    "reason it does not), and what it plays differently from a tracker (\"warning:\").\n"
    "Exit status 0 when the song plays, 1 when it does not, 2 for a wrong command line.\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n";

// Upper-case hex without a prefix or padding. The buffer has room for seven digits; the effect
// numbers passed here stay below 256, so they need two at most.
std::string Hex(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "%X", v);
  return t;
}

// The tracker's name for an effect number: 0-9, then letters.
std::string EffectName(unsigned fx) {
  if (fx < 10) return std::string(1, static_cast<char>('0' + fx));
  // 10 gives A and 35 gives Z, so 0x21 (33) comes out as X. From 36 on the letters run out and the
  // number is shown in hex.
  if (fx < 36) return std::string(1, static_cast<char>('A' + fx - 10));
  return "0x" + Hex(fx);
}

// Names only the effects that EngineWarnings reports as ignored. 1, 2, A, C, D and F are handled
// there before this is called, so they would come out as "unknown" here.
const char* EffectMeaning(unsigned fx) {
  switch (fx) {
    case 0x0:
      return "arpeggio";
    case 0x3:
      return "tone portamento";
    case 0x4:
      return "vibrato";
    case 0x5:
      return "tone portamento and volume slide";
    case 0x6:
      return "vibrato and volume slide";
    case 0x7:
      return "tremolo";
    case 0x8:
      return "set panning";
    case 0x9:
      return "sample offset";
    case 0xB:
      return "position jump";
    case 0xE:
      return "extended command";
    case 0x10:
      return "set global volume";
    case 0x11:
      return "global volume slide";
    case 0x14:
      return "key off";
    case 0x15:
      return "envelope position";
    case 0x19:
      return "panning slide";
    case 0x1B:
      return "multi retrigger";
    case 0x1D:
      return "tremor";
    case 0x21:
      return "extra fine portamento";
    default:
      return "unknown";
  }
}

// Only the low two bits tell the loop kind. The other bits must be masked off first, since 0x10
// marks 16-bit data: type 0x12 is a 16-bit sample with a ping-pong loop.
const char* LoopKind(uint8_t type) {
  switch (type & 3) {
    case 0:
      return "no loop";
    case 1:
      return "forward loop";
    case 2:
      return "ping-pong loop";
    default:
      return "loop kind 3";
  }
}

std::string Cells(uint32_t n) {
  return std::to_string(n) + (n == 1 ? " cell" : " cells");
}

// Filled while PrintSong and EngineWarnings run and printed by main at the very end, so that the
// warnings follow the listing and the verdict in the order they were found.
std::vector<std::string> warnings;

void Warn(const std::string& line) {
  warnings.push_back(line);
}

// A name from inside the song, as it may be printed.
std::string Name(const char* name) {
  return host::Escaped(name);
}

// The bytes the file holds: a field past them was never read (the check reads those bytes
// as 0xFF), so it is not shown, nor is a problem found in it.
int64_t held = INT64_MAX;

// True when the whole range lies inside the file; a range that ends exactly at the file's end
// counts as held. Until main lowers the limit for a truncated song, everything is held.
bool Held(int64_t at, int64_t bytes) {
  return at + bytes <= held;
}

// The module header's fields: where each lies in the file.
constexpr int64_t kIdAt = 0, kNameAt = 17, kTrackerAt = 38, kVersionAt = 58, kHeaderSizeAt = 60,
                  kLengthAt = 64, kRestartAt = 66, kChannelsAt = 68, kPatternsAt = 70,
                  kInstrumentsAt = 72, kFlagsAt = 74, kTempoAt = 76, kBpmAt = 78, kOrdersAt = 80;
// The order table always takes 256 bytes, whatever the song length, so the module header ends at
// byte 336.
constexpr int64_t kModuleHeaderEnd = kOrdersAt + 256;

// The text of a field of `size` bytes at `at` as far as the file holds it.
std::string HeldText(const char* text, int64_t at, int64_t size) {
  // The smaller of the field size and what is left of the file, and never negative. With a file of
  // 25 bytes, the name at 17 keeps 25 - 17 = 8 of its 20 bytes. The text then also ends at its
  // first zero byte, as Name takes a C string.
  const int64_t n = held <= at ? 0 : held - at < size ? held - at : size;
  return Name(std::string(text, static_cast<size_t>(n)).c_str());
}

// Whether `issue` is about bytes the file holds (those of the walk past the module header
// are: the walk stops where the bytes end).
bool AboutHeldBytes(const XmScan& s, const XmIssue& issue) {
  // Each header problem is tied to the field it was read from. A length cut off by the file's end
  // reads as 0xFFFF, and without this test it would be reported as a song length above 256.
  switch (issue.problem) {
    case XmProblem::kNoPositions:
    case XmProblem::kSongLength:
      return Held(kLengthAt, 2);
    case XmProblem::kNoChannels:
    case XmProblem::kChannels:
      return Held(kChannelsAt, 2);
    case XmProblem::kPatterns:
      return Held(kPatternsAt, 2);
    case XmProblem::kNoInstruments:
    case XmProblem::kInstruments:
      return Held(kInstrumentsAt, 2);
    case XmProblem::kTempo:
      return Held(kTempoAt, 2);
    case XmProblem::kOrder:
      // An order entry is checked only as far as the length reaches, so the problem is real only
      // if both the length and the entry itself were in the file.
      return Held(kLengthAt, 2) && Held(kOrdersAt + issue.index, 1);
    case XmProblem::kRows:
      // Offsets are kept only for the first kListedPatterns patterns. The index is compared first
      // so that the array is not read past its end; a later pattern's problem is taken as held.
      return issue.index >= XmScan::kListedPatterns ||
             Held(s.pattern[issue.index].offset + 5, 2);  // its row count
    default:
      return true;
  }
}

// Prints the listing in file order, header, orders, patterns, instruments, and queues the warnings
// that belong to a single pattern or sample. The limit in `held` must be set before the call, as
// it decides which header fields appear.
void PrintSong(const XmScan& s) {
  // A file cut inside the module header: only the fields it holds.
  const auto field = [](std::string* line, int64_t at, int64_t size, const std::string& text) {
    if (!Held(at, size)) return;
    if (!line->empty()) *line += ", ";
    *line += text;
  };
  if (Held(kNameAt, 1)) std::printf("name: \"%s\"\n", HeldText(s.name, kNameAt, 20).c_str());
  // Needs no test of its own: the id starts at byte 0, and main has already returned for an empty
  // file.
  std::string line = "id: \"" + HeldText(s.id, kIdAt, 17) + "\"";
  field(&line, kTrackerAt, 1, "tracker: \"" + HeldText(s.tracker, kTrackerAt, 20) + "\"");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", s.version);
  field(&line, kVersionAt, 2, std::string("version ") + hex);
  field(&line, kHeaderSizeAt, 4, "header " + std::to_string(s.header_size) + " bytes");
  std::printf("%s\n", line.c_str());
  // The second line starts afresh, so its first held field gets no comma. If the file ends before
  // all of these fields, the line stays empty and is not printed.
  line.clear();
  field(&line, kLengthAt, 2, "length " + std::to_string(s.length));
  field(&line, kRestartAt, 2, "restart " + std::to_string(s.restart));
  field(&line, kChannelsAt, 2, "channels " + std::to_string(s.channels));
  field(&line, kPatternsAt, 2, "patterns " + std::to_string(s.patterns));
  field(&line, kInstrumentsAt, 2, "instruments " + std::to_string(s.instruments));
  field(&line, kTempoAt, 2, "tempo " + std::to_string(s.tempo));
  field(&line, kBpmAt, 2, "BPM " + std::to_string(s.bpm));
  std::snprintf(hex, sizeof hex, "0x%04X", s.flags);
  field(&line, kFlagsAt, 2, std::string("flags ") + hex);
  if (!line.empty()) std::printf("%s\n", line.c_str());
  if (Held(kTempoAt, 2)) std::printf("row: %u samples at %u Hz\n", kRate / 50 * s.tempo, kRate);

  if (Held(kLengthAt, 2) && Held(kOrdersAt, 1)) {
    std::printf("orders:");
    // The length is printed above as stored, but the table has only 256 entries, so a larger
    // length must not drive the loop. The loop also stops at the first entry past the file's end.
    const int shown = s.length > 256 ? 256 : s.length;
    for (int k = 0; k < shown && Held(kOrdersAt + k, 1); ++k) std::printf(" %u", s.orders[k]);
    std::printf("\n");
  }

  // The walk may go through more patterns than the scan keeps details for; the rest are only
  // counted, in the line after the loop.
  const int patterns =
      s.patterns_walked < XmScan::kListedPatterns ? s.patterns_walked : XmScan::kListedPatterns;
  for (int p = 0; p < patterns; ++p) {
    const XmPatternInfo& i = s.pattern[p];
    std::printf("pattern %d: %u rows, ", p, i.rows);
    if (i.stored_empty) {
      std::printf("stored empty\n");
    } else {
      std::printf("%u cells used of %u, %u bytes of cells\n", i.cells_used,
                  static_cast<unsigned>(i.rows) * s.channels, i.data_bytes);
    }
    // The row count printed above is the one in use, not the one stored: 256 stored rows leave a
    // low byte of 0. This warning explains the difference.
    if (const std::string rows = XmRowsFieldText(p, i); !rows.empty()) Warn(rows);
  }
  if (s.patterns_walked > patterns)
    std::printf("(%d more patterns not listed)\n", s.patterns_walked - patterns);

  int panned = 0;
  const int instruments = s.instruments_walked < XmScan::kListedInstruments
                              ? s.instruments_walked
                              : XmScan::kListedInstruments;
  for (int k = 0; k < instruments; ++k) {
    const XmInstrumentInfo& in = s.instrument[k];
    // Instruments are numbered from 1 in the output, as cells name them, while the array starts at
    // 0.
    const std::string at = "instrument " + std::to_string(k + 1);
    std::printf("%s \"%s\": %u sample%s, header %u bytes", at.c_str(), Name(in.name).c_str(),
                in.samples, in.samples == 1 ? "" : "s", in.header_size);
    if (in.samples) std::printf(", sample headers %u bytes", in.sample_header_size);
    std::printf("\n");
    if (in.samples > 1)
      Warn(at + ": " + std::to_string(in.samples) +
           " samples; only the first is played, for every note");
    if (in.details) {
      std::string ignored;
      // Bit 0 of an envelope's type switches it on; an envelope that is stored but off changes
      // nothing and is not mentioned. Each entry brings its own leading ", ", and substr(2) drops
      // the first one.
      if (in.volume_envelope & 1) ignored += ", volume envelope";
      if (in.panning_envelope & 1) ignored += ", panning envelope";
      if (in.vibrato_depth) ignored += ", auto-vibrato";
      if (in.fadeout) ignored += ", fade-out";
      if (!ignored.empty()) Warn(at + ": " + ignored.substr(2) + " ignored");
    }
    const int listed =
        in.samples < XmInstrumentInfo::kListed ? in.samples : XmInstrumentInfo::kListed;
    for (int j = 0; j < listed; ++j) {
      const XmSampleInfo& sm = in.sample[j];
      const bool wide = sm.type & 0x10;
      // Lengths and loop bounds are stored in bytes and shown in points. A 16-bit sample of 1000
      // bytes with a loop start of 200 and a loop length of 400 prints as 500 points, loop 100 to
      // 300.
      const unsigned unit = wide ? 2 : 1;
      std::printf("  sample %d \"%s\": %u points (%s, %u bytes), %s", j + 1, Name(sm.name).c_str(),
                  sm.length / unit, wide ? "16-bit" : "8-bit", sm.length, LoopKind(sm.type));
      if (sm.type & 3)
        std::printf(" %u to %u", sm.loop_start / unit,
                    sm.loop_start / unit + sm.loop_length / unit);
      std::printf(", volume %u, finetune %d, relative note %d, panning %u, type 0x%02X\n",
                  sm.volume, sm.finetune, sm.relnote, sm.panning, sm.type);
      // Later samples are listed but never played, so how their data, loop or panning would be
      // treated is not worth a warning.
      if (j > 0) continue;
      const std::string where = at + " sample 1";
      if (wide) Warn(where + ": 16-bit data played as 8-bit points (the high bytes)");
      if ((sm.type & 3) == 2) Warn(where + ": ping-pong loop played as no loop");
      if ((sm.type & 3) == 3) Warn(where + ": loop kind 3 played as a forward loop");
      // 128 is the centre. Panned samples are counted here and reported once after the loop, not
      // once per instrument.
      if (sm.panning != 128) ++panned;
    }
    if (in.samples > listed) std::printf("  (%d more samples not listed)\n", in.samples - listed);
  }
  if (s.instruments_walked > instruments)
    std::printf("(%d more instruments not listed)\n", s.instruments_walked - instruments);
  if (panned)
    Warn(std::to_string(panned) +
         " samples are panned off centre; the output is mono and panning is ignored");
}

// Compares the song's header and cell counts with what the engine does. It relies on the whole
// file having been walked, so main skips it for a truncated song.
void EngineWarnings(const XmScan& s) {
  if (std::strcmp(s.id, "Extended Module: ") != 0)
    Warn("the ID text is not \"Extended Module: \"; the loader does not look at it");
  // Bit 0 of the flags selects the linear frequency table.
  if (s.flags & 1)
    Warn("the song asks for the linear frequency table; every song plays with the period table");
  // At 125 BPM a tracker's tick lasts 2.5 / 125 = 0.02 seconds, which is the engine's fixed 1/50,
  // so only other values play at a different pace.
  if (s.bpm != 125)
    Warn("BPM " + std::to_string(s.bpm) + " is ignored: a row lasts tempo / 50 seconds");
  const XmCellUse& u = s.use;
  for (unsigned fx = 0; fx < 256; ++fx) {
    if (u.effects[fx] == 0) continue;
    const std::string cells = " (" + Cells(u.effects[fx]) + ")";
    // Three groups: effects played more coarsely than in a tracker, effects played without a
    // general warning, and all the rest, which are ignored. Parameters of D and F that play
    // differently have their own counts below.
    switch (fx) {
      case 0x1:
      case 0x2:
      case 0xA:
        Warn("effect " + EffectName(fx) + cells + " acts once per row, not on every tick");
        break;
      case 0xC:
      case 0xD:
      case 0xF:
        break;
      default:
        Warn("effect " + EffectName(fx) + ", " + EffectMeaning(fx) + cells + ", is ignored");
    }
  }
  if (u.break_with_param)
    Warn("pattern breaks with a row number (" + Cells(u.break_with_param) + ") continue at row 0");
  if (u.speed_bpm)
    Warn("set-speed 32 or above (" + Cells(u.speed_bpm) +
         ") sets the BPM in a tracker and is ignored");
  if (u.speed_zero)
    Warn("set-speed 0 (" + Cells(u.speed_zero) +
         ") makes rows of no samples instead of stopping the song");
  uint32_t slides = 0, others = 0;
  // The index is the high digit of the volume-column byte: 6 to 9 are the slides, A to F vibrato,
  // panning and tone portamento. Digits below 6 set a volume and need no warning.
  for (int h = 6; h <= 9; ++h) slides += u.volume_column[h];
  for (int h = 0xA; h <= 0xF; ++h) others += u.volume_column[h];
  if (slides)
    Warn("volume-column slides (" + Cells(slides) + ") move the volume by exactly 1 per row");
  if (others)
    Warn("volume-column vibrato, panning and tone portamento (" + Cells(others) + ") are ignored");
  if (u.key_off)
    Warn("key-off notes (" + Cells(u.key_off) +
         ") restart the sample instead of releasing the note");
  if (u.inst_beyond)
    Warn(Cells(u.inst_beyond) + " name instruments above the song's " +
         std::to_string(s.instruments) + " (up to " + std::to_string(u.max_inst) +
         "); they play no instrument of the song");
  // Position 0 is looked at even when the length is 0, and nothing past the 256 entries. With 10
  // patterns, an entry of 12 is warned about; numbers from kMaxPatterns up are left out, as the
  // check has a problem of its own for them. A pattern named at several positions is reported for
  // each.
  const int played = s.length == 0 ? 1 : s.length > 256 ? 256 : s.length;
  for (int k = 0; k < played; ++k)
    if (s.orders[k] >= s.patterns && s.orders[k] < kMaxPatterns)
      Warn("song position " + std::to_string(k) + " names pattern " + std::to_string(s.orders[k]) +
           ", which the file does not hold; it plays as one empty row");
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = 0; !tools::ReadHelpAndVersion(argc, argv, kTool, kUsage, &status)) return status;
  // Reading the options has moved optind to the first operand, so exactly one must be left.
  if (optind + 1 != argc) return tools::BadUsage(kTool, "needs one song", kUsage);
  const char* song = argv[optind];
  static XmScan scan;
  const bool fits = CheckXm(song, kRate, &scan);
  // Nothing in the scan describes a song when the file did not open, so this comes before any
  // printing.
  if (!scan.opened) {
    std::fprintf(stderr, "xminfo: cannot open %s: %s\n", host::Escaped(song).c_str(),
                 pc::LastFileOpenFailure().c_str());
    return 1;
  }
  if (scan.issues > 0 && scan.issue[0].problem == XmProblem::kEmpty) {
    std::fprintf(stderr, "xminfo: %s: the file is empty\n", host::Escaped(song).c_str());
    return 1;
  }
  struct stat st {};
  // Must run before PrintSong. If stat fails, the limit stays at its maximum and all fields are
  // shown as the check read them.
  if (scan.truncated && stat(song, &st) == 0) held = st.st_size;
  PrintSong(scan);
  if (fits) {
    std::printf("fits: yes\n");
  } else {
    const int listed = scan.issues < XmScan::kListedIssues ? scan.issues : XmScan::kListedIssues;
    for (int i = 0; i < listed; ++i) {
      // A problem found in bytes the file lacks is dropped; the truncation itself falls under the
      // default case and is still reported.
      if (AboutHeldBytes(scan, scan.issue[i]))
        std::printf("fits: no: %s\n", XmProblemText(scan.issue[i], kRate).c_str());
    }
    // Those not listed may all be about bytes the file does not hold.
    if (scan.issues > listed && Held(kModuleHeaderEnd, 0))
      std::printf("fits: no: (%d more problems not listed)\n", scan.issues - listed);
    std::printf("the song is rejected whole: the program plays silence\n");
  }
  // The warnings PrintSong queued are printed even for a truncated song; only the engine's are
  // left out.
  if (!scan.truncated) EngineWarnings(scan);
  for (const std::string& w : warnings) std::printf("warning: %s\n", w.c_str());
  // Warnings do not affect the exit status; only the verdict of the check does.
  return tools::Finish(kTool, fits ? 0 : 1);
}
