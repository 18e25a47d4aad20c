// The terminal's capabilities: its answers to the start-up query, its terminfo entry, and
// the choice of colour mode and features made from them.
#include "host/terminal/caps.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/command.h"

namespace {

using host::terminal::AnswerParser;
using host::terminal::Answers;
using host::terminal::Capabilities;
using host::terminal::Decide;
using host::terminal::Environment;
using host::terminal::Rgb16;
using host::terminal::TermInfo;

// Runs one string of terminal output through a fresh parser and returns what it has gathered.
// Feeding a byte at a time stands for a read that can cut an answer anywhere, so the parser has to
// keep its place between calls to Feed.
Answers Parse(const std::string& bytes, bool one_at_a_time) {
  AnswerParser parser;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (one_at_a_time) {
    for (size_t i = 0; i < bytes.size(); i++) parser.Feed(p + i, 1);
  } else {
    parser.Feed(p, bytes.size());
  }
  // No end of input is signalled: an answer still open at this point has to count as not given, as
  // in the "half an answer" case below.
  return parser.Get();
}

// The 16 colour answers of a terminal that tells its palette, each ended by `end`.
std::string PaletteAnswers(const std::string& end) {
  std::string s;
  for (int i = 0; i < 16; i++) {
    // Entry 4 gets a colour the other fifteen do not have, so a parser that mixed up the entry
    // numbers would fail the check of entries 4 and 15.
    s += "\x1b]4;" + std::to_string(i) + ";rgb:" + (i == 4 ? "0000/0000/aaaa" : "1111/2222/3333") +
         end;
  }
  return s;
}

// Each string is parsed whole and again in single bytes, and both must give the same result. A
// string counts as complete only when it holds the device attributes reply (ESC [ ? ... c), and
// the palette counts as told as soon as one valid entry among the 16 was read, even if nothing
// else has come.
TEST(TerminalAnswers, WhatEachTerminalSaysIsRead) {
  struct Case {
    const char* name;
    std::string bytes;
    bool complete, palette;
    // The number in the reply about mode 2026, so "?2026;2$y" gives 2. It is 0 both when the
    // terminal answers 0 and when it does not answer, and the two cannot be told apart from this
    // field.
    int sync_mode;
    std::string version;
    int told;  // entries told
    bool background_told;
    // The mark for "not told" is -1, since 0 is a real answer: the "xterm" case tells a black
    // foreground, 0x000000.
    int64_t foreground = -1;  // the default foreground told, as 0xRRGGBB
  };
  // The later rows are the hard ones. A lone ESC both ends one colour answer and opens the next.
  // Typed keys such as ESC [ A and ESC O P stand among the answers and must not spoil the mode
  // reply between them. One answer may hold several number and colour pairs, so three entries come
  // from one string. A colour with two parts, a colour name and an entry number of 99 are each
  // passed over without counting as told.
  const Case kCases[] = {
      {"tmux 3.3a", "\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c", true, false, 0, "tmux 3.3a", 0, false},
      {"xterm",
       PaletteAnswers("\x1b\\") +
           "\x1b]10;rgb:0000/0000/0000\x1b\\\x1b]11;rgb:ffff/ffff/ffff\x1b\\" +
           "\x1bP>|XTerm(379)\x1b\\\x1b[?2026;0$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       true, true, 0, "XTerm(379)", 16, true, 0x000000},
      {"OSC answered with BEL, sync known",
       PaletteAnswers("\a") + "\x1b]11;rgb:0000/0000/0000\a\x1b[?2026;2$y\x1b[?62;22c", true, true,
       2, "", 16, true},
      // urxvt: each OSC answer ends with an ESC alone, the next answer right after it.
      {"answers ended by a lone ESC",
       PaletteAnswers("\x1b") +
           "\x1b]10;rgb:ffff/ffff/ffff\x1b\x1b]11;rgb:0000/0000/0000\x1b\x1b[?1;2c",
       true, true, 0, "", 16, true, 0xffffff},
      {"Konsole", PaletteAnswers("\x1b\\") + "\x1bP>|Konsole 22.12.3\x1b\\\x1b[?62;22c", true, true,
       0, "Konsole 22.12.3", 16, false},
      {"Linux console", "\x1b[?6c", true, false, 0, "", 0, false},
      {"keys typed meanwhile", "ab\x1b[A\x1bOP\x1b[?2026;1$y q\x1b[?1;2c", true, false, 1, "", 0,
       false},
      {"nothing yet but a palette colour", "\x1b]4;0;rgb:0/0/0\x1b\\", false, true, 0, "", 1,
       false},
      {"several entries in one answer", "\x1b]4;0;rgb:0/0/0;1;#aa0000;2;rgb:00/aa/00\a", false,
       true, 0, "", 3, false},
      {"colours no terminal means", "\x1b]4;0;rgb:0/0\a\x1b]4;1;gray\a\x1b]4;99;rgb:0/0/0\a", false,
       false, 0, "", 0, false},
      {"half an answer", "\x1b[?2026;1$", false, false, 0, "", 0, false},
      {"silence", "", false, false, 0, "", 0, false},
  };
  for (const Case& c : kCases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (split ? ", a byte at a time" : ", at once"));
      const Answers a = Parse(c.bytes, split);
      EXPECT_EQ(a.complete, c.complete);
      EXPECT_EQ(a.palette, c.palette);
      EXPECT_EQ(a.sync_mode, c.sync_mode);
      EXPECT_EQ(a.version, c.version);
      int told = 0;
      for (bool t : a.told) told += t;
      EXPECT_EQ(told, c.told);
      EXPECT_EQ(a.background_told, c.background_told);
      EXPECT_EQ(a.foreground_told, c.foreground >= 0);
      if (c.foreground >= 0) {
        EXPECT_EQ(a.foreground.Rgb8(), c.foreground);
      }
      // Only strings built with PaletteAnswers tell 16 entries, and only there are these two
      // colours known. The case with three entries told leaves both of them unset.
      if (c.told == 16) {
        EXPECT_EQ(a.colours[4], (Rgb16{0, 0, 0xaaaa}));
        EXPECT_EQ(a.colours[15], (Rgb16{0x1111, 0x2222, 0x3333}));
      }
    }
  }
}

// Every width of the colours terminals tell, and what is no colour.
TEST(TerminalAnswers, ColoursInEveryForm) {
  struct Case {
    const char* text;
    bool ok;
    Rgb16 colour;
  };
  // In the "rgb:" form each part is scaled from its own width to 16 bits by repeating its digits:
  // 8 becomes 8888, 80 becomes 8080 and 800 becomes 8008, and widths may be mixed in one colour.
  // In the "#" form the digits are the high bits and the rest is zero, so #f80 gives f000, 8000
  // and 0. Refused are a missing or empty part, a part of five digits, a digit that is not
  // hexadecimal, a "#" form whose digits do not split into three equal parts, and names.
  const Case kCases[] = {
      {"rgb:0000/8080/ffff", true, {0, 0x8080, 0xffff}},
      {"rgb:ABCD/ef01/2345", true, {0xabcd, 0xef01, 0x2345}},
      {"rgb:00/80/ff", true, {0, 0x8080, 0xffff}},
      {"rgb:f/8/0", true, {0xffff, 0x8888, 0}},
      {"rgb:fff/800/000", true, {0xffff, 0x8008, 0}},
      {"rgb:ff/8/0000", true, {0xffff, 0x8888, 0}},
      {"#f80", true, {0xf000, 0x8000, 0}},
      {"#ff8000", true, {0xff00, 0x8000, 0}},
      {"#fff888000", true, {0xfff0, 0x8880, 0}},
      {"#ffff88880000", true, {0xffff, 0x8888, 0}},
      {"rgb:00/80", false, {}},
      {"rgb:00000/0/0", false, {}},
      {"rgb:0g/0/0", false, {}},
      {"rgb://", false, {}},
      {"#ff80", false, {}},
      {"#", false, {}},
      {"red", false, {}},
      {"", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Starts with values that no row expects, so a parser that reports success without writing a
    // part, even one that should be 0, is caught. What the colour holds after a refusal is not
    // checked.
    Rgb16 colour{1, 2, 3};
    EXPECT_EQ(host::terminal::ParseColour(c.text, &colour), c.ok);
    if (c.ok) {
      EXPECT_EQ(colour, c.colour);
    }
  }
}

// The round trip: a terminal that takes the colour it is given answers with it, one that
// keeps its own answers with that; one whose default background is entry 0 says so in
// its OSC 11 answer.
TEST(TerminalAnswers, RoundTripTellsWhetherThePaletteCanBeSet) {
  const Rgb16 own{0x1111, 0x2222, 0x3333};
  // The probe colour differs from the terminal's own only in the lowest bit of 8-bit blue: 0x33
  // becomes 0x32, sent as 3232. That is enough to tell the two apart in an answer, even from a
  // terminal that answers with 8 bits a part.
  const Rgb16 near = host::terminal::RoundTripColour(own);
  EXPECT_NE(near.Rgb8(), own.Rgb8());
  EXPECT_EQ(near.Rgb8() ^ own.Rgb8(), 1u) << "one step of blue: nothing to see";
  const std::string trip = host::terminal::RoundTrip(own);
  EXPECT_EQ(trip.rfind("\x1b]4;0;rgb:1111/2222/3232\x1b\\", 0), 0u) << trip;
  // Setting the entry back has to be a separate string, RoundTripEnd. If it went out together with
  // the question, a terminal that answers only after handling its whole input would report the old
  // colour, and would look like one that keeps its own palette.
  EXPECT_EQ(trip.find("rgb:1111/2222/3333"), std::string::npos)
      << "entry 0 set back only after the answers: " << trip;
  EXPECT_EQ(host::terminal::RoundTripEnd(own), "\x1b]4;0;rgb:1111/2222/3333\x1b\\");
  auto text = [](const Rgb16& c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "rgb:%04x/%04x/%04x", c.r, c.g, c.b);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    std::string answer;  // to the round trip
    // 1 means the colour was taken, 0 that the terminal kept its own, and -1 that it cannot be
    // known.
    int palette_set;
    bool background_is_entry0;
  };
  // The 8-bit row answers 11/22/32, which widens to 1111/2222/3232 and so still equals the probe
  // colour. The last two rows give -1 for different reasons: in one the colour answer is cut off
  // before its end, in the other the device attributes reply came without any colour answer before
  // it.
  const Case kCases[] = {
      {"takes the colour", "\x1b]4;0;" + text(near) + "\x1b\\\x1b]11;rgb:0/0/0\x1b\\\x1b[?1c", 1,
       false},
      {"takes it, 8 bits", "\x1b]4;0;rgb:11/22/32\a\x1b[?1c", 1, false},
      {"keeps its own", "\x1b]4;0;" + text(own) + "\x1b\\\x1b]11;rgb:0/0/0\x1b\\\x1b[?1c", 0,
       false},
      {"background follows entry 0",
       "\x1b]4;0;" + text(near) + "\x1b\\\x1b]11;" + text(near) + "\x1b\\\x1b[?1c", 1, true},
      {"no answer in time", "\x1b]4;0;" + text(near), -1, false},
      {"no answer to the colour", "\x1b[?1c", -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // What the start-up query would have learnt: entry 0's own colour and a black default
    // background. Black differs from both the own and the probe colour, so the background can
    // match entry 0 only through the round trip's answer.
    Answers answers =
        Parse("\x1b]4;0;" + text(own) + "\x1b\\\x1b]11;rgb:0/0/0\x1b\\\x1b[?1c", false);
    ASSERT_TRUE(answers.told[0]);
    // Adds the verdict of the second exchange to the answers of the first, which are changed in
    // place.
    host::terminal::ReadRoundTrip(Parse(c.answer, false), &answers);
    EXPECT_EQ(answers.palette_set, c.palette_set);
    EXPECT_EQ(answers.background_is_entry0, c.background_is_entry0);
  }
}

// What is chosen for each terminal, from what it answers and what its environment and
// TERM say (the entries of this machine's terminfo).
TEST(TerminalCapabilities, ColourModeAndFeaturesFromEntryEnvironmentAndAnswers) {
  // Reads the machine's real entry. If that entry is not installed, the result has found unset,
  // which the loop over the cases reports by name.
  auto entry = [](const char* term) { return host::terminal::ReadTermInfo(term); };
  TermInfo none;
  TermInfo rgb;
  // Cursor addressing has to be set along with found. An entry that was found but lacks it rules
  // the picture out, while no entry at all does not: the rows using `none` still expect a picture.
  rgb.found = rgb.rgb = rgb.cup = true;
  TermInfo sync;
  sync.found = sync.sync = sync.cup = true;
  // A real entry with one flag taken away, so the row that uses it shows that only the picture is
  // lost and that ECH and scrolling are still reported.
  TermInfo no_cup = entry("xterm-256color");
  no_cup.cup = false;
  // Nothing came back at all, whereas `answered` below is a terminal that replied to the device
  // attributes request but told nothing more.
  Answers silent;
  Answers answered;
  answered.complete = true;
  // A terminal that tells its palette; `set` is what the round trip found.
  auto palette = [&](const char* version, int set) {
    Answers a = answered;
    a.palette = true;
    for (bool& t : a.told) t = true;
    a.palette_set = set;
    a.version = version;
    return a;
  };
  auto version = [&](const char* v) {
    Answers a = answered;
    a.version = v;
    return a;
  };
  // The four values are those of a mode report: 1 is set, 2 is reset, 3 is permanently set and 4
  // is permanently reset. Synchronised output is expected for 1, 2 and 3. With 4 the mode is known
  // to the terminal but can't be turned on, so it counts as missing.
  Answers knows_sync = answered;
  knows_sync.sync_mode = 2;
  Answers never_sync = answered;
  never_sync.sync_mode = 4;
  Answers sync_set = answered;
  sync_set.sync_mode = 1;
  Answers always_sync = answered;
  always_sync.sync_mode = 3;
  using host::terminal::PaletteSyntax;
  // Environment: COLORTERM truecolor, INTRO_TERMINAL_COLOUR, TERM, TMUX, STY, Linux console.
  struct Case {
    const char* name;
    Environment env;
    TermInfo info;
    Answers answers;
    const char* chosen;  // as the statistics line says it: the mode, then the features
    // Compared in each row, also where the mode chosen is not the palette, so the value must stay
    // at this default there.
    PaletteSyntax syntax = PaletteSyntax::kOsc4;
    bool picture = true;
  };
  // A mode asked for wins over the entry and COLORTERM. The palette is otherwise chosen when the
  // round trip found it settable; with 0 or -1 the choice falls back to 24bit where COLORTERM says
  // so, else to 256. Some terminals are decided by the version they tell: "Konsole" gets no
  // palette even when the round trip gave 1, and "tmux 3.3a" gets one without a round trip while
  // "tmux 3.2" does not. REP follows the version too, not the entry: the same xterm-256color entry
  // gives REP with "XTerm(379)" and none with an empty version.
  const Case kCases[] = {
      {"nothing known", {false, "", "", false, false, false}, none, silent, "256"},
      {"COLORTERM truecolor or 24bit", {true, "", "", false, false, false}, none, silent, "24bit"},
      {"entry has RGB or Tc", {false, "", "", false, false, false}, rgb, silent, "24bit"},
      {"xterm",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       palette("XTerm(379)", 1),
       "palette; REP, ECH, scroll"},
      {"kitty",
       {true, "", "xterm-kitty", false, false, false},
       entry("xterm-kitty"),
       palette("kitty(0.26.5)", 1),
       "palette; sync, REP, scroll"},
      {"Konsole: tells its palette, keeps it",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       palette("Konsole 22.12.3", 0),
       "24bit; ECH, scroll"},
      {"Konsole, round trip unanswered, known by name",
       {false, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       palette("Konsole 22.12.3", -1),
       "256; ECH, scroll"},
      {"Konsole by name though the colour seemed to take",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       palette("Konsole 22.12.3", 1),
       "24bit; ECH, scroll"},
      {"Alacritty: no version, the entry says REP",
       {true, "", "alacritty", false, false, false},
       entry("alacritty"),
       palette("", 1),
       "palette; ECH, scroll"},
      {"st",
       {false, "", "st-256color", false, false, false},
       entry("st-256color"),
       palette("", 1),
       "palette; ECH, scroll"},
      {"mlterm",
       {false, "", "mlterm", false, false, false},
       entry("mlterm"),
       palette("mlterm(3.9.3)", 1),
       "palette; ECH, scroll"},
      {"a terminal whose default background is entry 0",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       [&] {
         // The round trip succeeded here, yet the palette must not be used: the default background
         // follows entry 0, so setting that entry would also recolour whatever is shown in the
         // default background.
         Answers a = palette("", 1);
         a.background_is_entry0 = true;
         return a;
       }(),
       "24bit; ECH, scroll"},
      {"urxvt",
       {false, "", "rxvt-unicode-256color", false, false, false},
       entry("rxvt-unicode-256color"),
       palette("", 1),
       "palette; ECH, scroll"},
      {"VTE",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       palette("VTE(7006)", 1),
       "palette; ECH, scroll"},
      {"a palette told, the round trip not answered",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       palette("", -1),
       "24bit; ECH, scroll"},
      {"xterm's entry, no answer about the palette",
       {true, "", "xterm-256color", false, false, false},
       entry("xterm-256color"),
       answered,
       "24bit; ECH, scroll"},
      {"tmux 3.3, TERM=tmux-256color",
       {false, "", "tmux-256color", true, false, false},
       entry("tmux-256color"),
       version("tmux 3.3a"),
       "palette; REP (ASCII), scroll"},
      {"tmux 3.3, TERM=xterm-256color",
       {false, "", "xterm-256color", true, false, false},
       entry("xterm-256color"),
       version("tmux 3.3a"),
       "palette; REP (ASCII), ECH, scroll"},
      {"tmux 3.3, TERM=screen",
       {false, "", "screen", true, false, false},
       entry("screen"),
       version("tmux 3.3a"),
       "palette; REP (ASCII), scroll"},
      {"tmux 3.2, no COLORTERM",
       {false, "", "tmux-256color", true, false, false},
       entry("tmux-256color"),
       version("tmux 3.2"),
       "24bit; scroll"},
      {"tmux that does not answer, TERM=xterm-256color",
       {false, "", "xterm-256color", true, false, false},
       entry("xterm-256color"),
       answered,
       "24bit; ECH, scroll"},
      {"24bit asked for in tmux",
       {false, "24bit", "tmux-256color", true, false, false},
       entry("tmux-256color"),
       version("tmux 3.3a"),
       "24bit; REP (ASCII), scroll"},
      {"256 asked for",
       {true, "256", "", false, false, false},
       rgb,
       version("tmux 3.3a"),
       "256; REP (ASCII)"},
      {"palette asked for", {false, "palette", "", false, false, false}, none, silent, "palette"},
      {"screen, TERM=screen",
       {true, "", "screen", false, true, false},
       entry("screen"),
       answered,
       "8; scroll"},
      {"screen, TERM=screen-256color",
       {true, "", "screen-256color", false, true, false},
       entry("screen-256color"),
       answered,
       "256; scroll"},
      {"screen, TERM=xterm-256color: no REP, no bce",
       {true, "", "xterm-256color", false, true, false},
       entry("xterm-256color"),
       answered,
       "256; scroll"},
      {"tmux inside screen: tmux answers",
       {false, "", "tmux-256color", true, true, false},
       entry("tmux-256color"),
       version("tmux 3.3a"),
       "palette; REP (ASCII), scroll"},
      {"Linux console",
       {false, "", "linux", false, false, true},
       entry("linux"),
       answered,
       "palette; ECH, scroll",
       PaletteSyntax::kLinux},
      {"Linux console, no answer",
       {false, "", "linux", false, false, true},
       entry("linux"),
       silent,
       "palette; ECH, scroll",
       PaletteSyntax::kLinux},
      {"TERM=linux in xterm",
       {false, "", "linux", false, false, false},
       entry("linux"),
       palette("XTerm(379)", 1),
       "palette; REP, ECH, scroll"},
      {"TERM=linux in a terminal that tells nothing",
       {false, "", "linux", false, false, false},
       entry("linux"),
       answered,
       "8; ECH, scroll"},
      {"TERM=dumb",
       {false, "", "dumb", false, false, false},
       entry("dumb"),
       silent,
       "256",
       PaletteSyntax::kOsc4,
       false},
      {"an entry without cursor addressing",
       {false, "", "xterm-256color", false, false, false},
       no_cup,
       silent,
       "256; ECH, scroll",
       PaletteSyntax::kOsc4,
       false},
      {"entry has Sync", {false, "", "", false, false, false}, sync, silent, "256; sync"},
      {"terminal knows mode 2026",
       {false, "", "", false, false, false},
       none,
       knows_sync,
       "256; sync"},
      {"terminal does not know it", {false, "", "", false, false, false}, none, answered, "256"},
      {"terminal can never set it", {false, "", "", false, false, false}, none, never_sync, "256"},
      {"terminal has it set", {false, "", "", false, false, false}, none, sync_set, "256; sync"},
      {"terminal has it set for good",
       {false, "", "", false, false, false},
       none,
       always_sync,
       "256; sync"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A terminal named in TERM but missing from this machine's terminfo would otherwise fail with
    // a puzzling difference in modes. It is reported as a missing entry, and the loop goes on to
    // the other cases. Rows with an empty TERM use hand-made entries and are not held to this.
    if (!c.env.term.empty() && c.env.term != "dumb" && c.info.found == false) {
      ADD_FAILURE() << "no terminfo entry " << c.env.term;
      continue;
    }
    const Capabilities caps = Decide(c.env, c.info, c.answers);
    EXPECT_EQ(host::terminal::Describe(caps), c.chosen);
    EXPECT_EQ(caps.features.palette, c.syntax);
    EXPECT_EQ(caps.picture, c.picture);
  }
}

// The palette given back entry by entry: OSC 104 for the entry, then the colour the
// terminal told at start-up, which comes last; an entry not told is only reset. Then the
// default foreground and background, each where it was told, reset and set to the told
// colour: after the palette, which a terminal's default background may follow (mlterm).
// All of it fits the room the restore keeps for it.
TEST(TerminalCapabilities, PaletteGivenBackEntryByEntry) {
  struct Case {
    const char* name;
    bool foreground, background;  // told
    std::string after_palette;
  };
  // The foreground's colour is not set in the answers below, only marked as told, so the black
  // expected here is the default value of the field.
  const std::string fg = "\x1b]110\x1b\\\x1b]10;rgb:0000/0000/0000\x1b\\";
  const std::string bg = "\x1b]111\x1b\\\x1b]11;rgb:ffff/e5e5/0a0a\x1b\\";
  const Case kCases[] = {
      {"neither default colour told", false, false, ""},
      {"the background told", false, true, bg},
      {"both told", true, true, fg + bg},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Answers a;
    a.complete = a.palette = true;
    a.palette_set = 1;
    a.version = "XTerm(379)";
    for (int i = 0; i < 16; i++) {
      // Entry 5 is the one left untold, which gives the loop below a reset without a colour after
      // it.
      a.told[i] = i != 5;
      // Red runs from 0000 to ffff in steps of 1111, so each entry has its own colour. Green and
      // blue have unequal high and low bytes, so a colour cut to 8 bits on the way would show:
      // abcd would come back as abab.
      a.colours[i] = {static_cast<uint16_t>(i * 0x1111), 0x00ff, 0xabcd};
    }
    a.foreground_told = c.foreground;
    a.background_told = c.background;
    a.background = {0xffff, 0xe5e5, 0x0a0a};
    const Capabilities caps = Decide({}, host::terminal::ReadTermInfo("xterm-256color"), a);
    // The string to give back is built only when the palette mode was chosen, so a different mode
    // has to stop the test here and not appear as a wrong string. Only the first seven letters
    // count, since the features follow them.
    ASSERT_EQ(host::terminal::Describe(caps).substr(0, 7), "palette");
    std::string want;
    for (int i = 0; i < 16; i++) {
      want += "\x1b]104;" + std::to_string(i) + "\x1b\\";
      if (i == 5) continue;
      char buf[64];
      // Four digits with leading zeros are part of the expected text: entry 0 gives
      // rgb:0000/00ff/abcd.
      std::snprintf(buf, sizeof buf, "\x1b]4;%d;rgb:%04x/00ff/abcd\x1b\\", i, i * 0x1111);
      want += buf;
    }
    EXPECT_EQ(caps.reset_palette, want + c.after_palette);
  }
  // The longest: every entry and both default colours told.
  Answers all;
  all.complete = all.palette = all.foreground_told = all.background_told = true;
  all.palette_set = 1;
  for (bool& t : all.told) t = true;
  EXPECT_LE(Decide({}, host::terminal::ReadTermInfo("xterm-256color"), all).reset_palette.size(),
            host::terminal::kResetPaletteRoom);
  // The Linux console has one short sequence that resets its whole palette, so no colour needs to
  // have been told for it.
  Environment console;
  console.term = "linux";
  console.linux_console = true;
  Answers console_answers;
  console_answers.complete = true;
  EXPECT_EQ(Decide(console, host::terminal::ReadTermInfo("linux"), console_answers).reset_palette,
            "\x1b]R");
  Environment screen;
  screen.screen = true;
  EXPECT_EQ(Decide(screen, host::terminal::ReadTermInfo("screen"), Answers{}).reset_palette, "")
      << "no palette set, none given back";
}

// Entries of our own, compiled with tic into a folder that TERMINFO names: the flags and
// strings are read as the terminal's own database would give them.
TEST(TerminalCapabilities, EntryReadThroughTerminfo) {
  const std::string dir = testing::TempDir() + "intro-terminfo-" + std::to_string(getpid());
  const std::string source = dir + ".src";
  {
    // The stream lives in a block of its own so that it is closed, and its text written out,
    // before tic reads the file.
    std::ofstream f(source);
    // Each entry adds one capability to xterm-256color and inherits the rest. RGB is given once as
    // a flag and once as a number because either form has to count. The Sync string takes one
    // parameter: 1 makes the subtraction 0 and yields ESC [ ? 2026 h, and 2 yields the same with
    // l.
    f << "intro-rgb|flag RGB,\n\tRGB, use=xterm-256color,\n"
         "intro-rgbnum|numeric RGB,\n\tRGB#8, use=xterm-256color,\n"
         "intro-tc|Tc,\n\tTc, use=xterm-256color,\n"
         "intro-sync|Sync,\n\tSync=\\E[?2026%?%p1%{1}%-%tl%eh%;, use=xterm-256color,\n";
  }
  // Without -x, tic would drop RGB, Tc and Sync, which are not among its standard names. The
  // assertion comes before the environment is touched, so a failure here leaves TERMINFO as it
  // was.
  ASSERT_EQ(testcmd::Run("tic -x -o '" + dir + "' '" + source + "' 2>&1").status, 0);
  const char* old = std::getenv("TERMINFO");
  // Copied before setenv, which may invalidate the pointer that getenv gave. From then on `old`
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("TERMINFO", dir.c_str(), 1);
  struct Case {
    const char* term;
    bool found, rgb, sync, rep, ech, bce, scroll, set_palette, linux_palette;
    const char* reset;
  };
  // The entries not compiled above come from the system's database, which is still searched after
  // the folder in TERMINFO. The reset string is the entry's own, which clears the whole palette at
  // once, unlike the string Decide builds entry by entry.
  const Case kCases[] = {
      {"intro-rgb", true, true, false, true, true, true, true, true, false, "\x1b]104\a"},
      {"intro-rgbnum", true, true, false, true, true, true, true, true, false, "\x1b]104\a"},
      {"intro-tc", true, true, false, true, true, true, true, true, false, "\x1b]104\a"},
      {"intro-sync", true, false, true, true, true, true, true, true, false, "\x1b]104\a"},
      {"xterm-256color", true, false, false, true, true, true, true, true, false, "\x1b]104\a"},
      {"tmux-256color", true, false, false, false, false, false, true, false, false, ""},
      {"linux", true, false, false, false, true, true, true, true, true, "\x1b]R"},
      {"no-such-terminal", false, false, false, false, false, false, false, false, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.term);
    // One process reads these entries one after another, so nothing may be left over from the
    // previous one: the unknown name at the end follows "linux" and must still give only unset
    // flags and an empty string.
    const TermInfo info = host::terminal::ReadTermInfo(c.term);
    EXPECT_EQ(info.found, c.found);
    EXPECT_EQ(info.rgb, c.rgb);
    EXPECT_EQ(info.sync, c.sync);
    EXPECT_EQ(info.rep, c.rep);
    EXPECT_EQ(info.ech, c.ech);
    EXPECT_EQ(info.bce, c.bce);
    EXPECT_EQ(info.scroll, c.scroll);
    EXPECT_EQ(info.set_palette, c.set_palette);
    EXPECT_EQ(info.linux_palette, c.linux_palette);
    EXPECT_EQ(info.reset_palette, c.reset);
  }
  // getenv gives null when TERM is not set, so a null name must be taken as "no entry", as an
  // empty one is.
  EXPECT_FALSE(host::terminal::ReadTermInfo(nullptr).found);
  EXPECT_FALSE(host::terminal::ReadTermInfo("").found);
  // The environment belongs to the whole process, and other tests here read terminfo too. A
  // variable that was set but empty is put back as empty, not removed.
  if (old) {
    setenv("TERMINFO", saved.c_str(), 1);
  } else {
    unsetenv("TERMINFO");
  }
  testcmd::Run("rm -rf '" + dir + "' '" + source + "'");
}

// The query goes out in one piece and the answers are read from a real terminal device:
// a pseudo-terminal whose other side answers as tmux does, or not at all.
TEST(TerminalCapabilities, QueryAskedAndAnsweredOverATerminalDevice) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answered" : "silent");
    int side = -1, program = -1;
    ASSERT_EQ(openpty(&side, &program, nullptr, nullptr, nullptr), 0);
    struct termios raw;
    tcgetattr(program, &raw);
    // A terminal device starts in line mode with echo. The replies hold no newline, so they would
    // not reach the reader, and they would be echoed back to the side that plays the terminal.
    cfmakeraw(&raw);
    tcsetattr(program, TCSANOW, &raw);
    std::string asked;
    // Plays the terminal: it collects the query, which may arrive in several reads, and then
    // replies once. The poll limit of 5 seconds ends the thread if the query never arrives in
    // full, so that the join below can't hang.
    std::thread terminal([&] {
      const std::string want = host::terminal::kQuery;
      char buf[256];
      while (asked.size() < want.size()) {
        struct pollfd pfd = {side, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) break;
        const ssize_t n = read(side, buf, sizeof buf);
        if (n <= 0) break;
        asked.append(buf, static_cast<size_t>(n));
      }
      if (answers) {
        const std::string reply = "\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c";
        EXPECT_EQ(write(side, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      }
    });
    // Long enough that only the DA1 answer can end the wait early.
    const int timeout_ms = answers ? 20000 : 200;
    const auto start = std::chrono::steady_clock::now();
    const Answers a = host::terminal::QueryTerminal(program, program, timeout_ms);
    const auto took = std::chrono::steady_clock::now() - start;
    // `asked` is written by the thread without a lock, so it may be read only after this join. The
    // descriptors are closed later for the same reason: the thread uses one of them.
    terminal.join();
    EXPECT_EQ(asked, host::terminal::kQuery);
    EXPECT_EQ(a.complete, answers);
    EXPECT_EQ(a.version, answers ? "tmux 3.3a" : "");
    if (answers) {
      // The version and device attributes replies are there at once, so the query has to return
      // well before its 20 seconds; 10 seconds leaves room for a slow machine.
      EXPECT_LT(took, std::chrono::milliseconds(timeout_ms / 2));
    }
    close(side);
    close(program);
  }
}

// The round trip against terminals on the other side of a pseudo-terminal that tell their
// palette: one that takes a colour and one that keeps its own, each answering either at
// once or, as Alacritty does, with the colours as they are once it is done with all it
// has read. Each takes the colour only where it does, and entry 0 ends as it was.
TEST(TerminalCapabilities, RoundTripOverATerminalDevice) {
  struct Case {
    const char* name;
    bool takes, late;
    int palette_set;
  };
  const Case kCases[] = {
      {"takes colours, answers at once", true, false, 1},
      {"takes colours, answers late", true, true, 1},
      {"keeps its own, answers at once", false, false, 0},
      {"keeps its own, answers late", false, true, 0},
  };
  const Rgb16 own{0x1818, 0x1818, 0x1818};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int side = -1, program = -1;
    ASSERT_EQ(openpty(&side, &program, nullptr, nullptr, nullptr), 0);
    struct termios raw;
    tcgetattr(program, &raw);
    cfmakeraw(&raw);
    tcsetattr(program, TCSANOW, &raw);
    Rgb16 palette[16];
    for (Rgb16& e : palette) e = own;
    // Tells the thread that the program is done asking. Silence alone is no sign of that, as the
    // program may pause between its two exchanges.
    std::atomic<bool> asked{false};
    std::thread terminal([&] {
      std::string in;
      // Until the program is done asking and nothing more comes for a while.
      for (;;) {
        struct pollfd pfd = {side, POLLIN, 0};
        // After the program is done, one more quiet spell of 200 ms is needed before leaving, so
        // that the sequence that sets entry 0 back, which may still be unread, is handled first.
        if (poll(&pfd, 1, 200) <= 0) {
          if (asked) break;
          continue;
        }
        char buf[4096];
        const ssize_t n = read(side, buf, sizeof buf);
        if (n <= 0) break;
        // Kept across reads, since a sequence may be split between two of them; the unfinished
        // rest waits here for more bytes.
        in.append(buf, static_cast<size_t>(n));
        std::string reply;
        std::vector<std::string> late;  // what is answered once the whole read is done
        // "da1", or the entry whose colour is asked for.
        auto text = [&](const std::string& what) -> std::string {
          if (what == "da1") return "\x1b[?62;22c";
          // The palette is looked up when the text is made, not when the question was read. This
          // is what makes a late answer show colours that were set after the question in the same
          // read.
          const Rgb16& e = palette[std::stoi(what)];
          char b[64];
          std::snprintf(b, sizeof b, "\x1b]4;%s;rgb:%04x/%04x/%04x\x1b\\", what.c_str(), e.r, e.g,
                        e.b);
          return b;
        };
        auto answer = [&](const std::string& what) {
          if (c.late) {
            late.push_back(what);
          } else {
            reply += text(what);
          }
        };
        // Takes one sequence from the front each time round, dropping any bytes before its ESC. An
        // unfinished sequence breaks out and stays in `in`. A lone ESC at the end falls to the
        // second branch, where no final letter is found, and waits in the same way.
        for (size_t at; (at = in.find('\x1b')) != std::string::npos;) {
          size_t end;
          if (in.compare(at, 2, "\x1b]") == 0) {
            end = in.find("\x1b\\", at);
            if (end == std::string::npos) break;
            const std::string body = in.substr(at + 2, end - at - 2);
            end += 2;
            if (body.rfind("4;", 0) == 0) {
              // For the body "4;0;?" the search starts at the entry number and finds the semicolon
              // at index 3, so the entry is "0" and the colour is "?", which is a question.
              // Anything else is a colour to set.
              const size_t semi = body.find(';', 2);
              const std::string entry = body.substr(2, semi - 2);
              const std::string colour = body.substr(semi + 1);
              Rgb16 set;
              if (colour == "?") {
                answer(entry);
              } else if (c.takes && host::terminal::ParseColour(colour, &set)) {
                palette[std::stoi(entry)] = set;
              }
            }
          } else {
            // These are the final letters of the other requests this terminal expects. Only the
            // device attributes request is answered; the rest are consumed without a reply, as by
            // a terminal that does not know them.
            end = in.find_first_of("cpq", at);
            if (end == std::string::npos) break;
            if (in.compare(at, end + 1 - at, "\x1b[c") == 0) answer("da1");
            end += 1;
          }
          in.erase(0, end);
        }
        // Only now, with the whole read applied to the palette, are the late answers put into
        // words, in the order they were asked.
        for (const std::string& what : late) reply += text(what);
        if (!reply.empty()) {
          EXPECT_EQ(write(side, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        }
      }
    });
    const Answers a = host::terminal::QueryTerminal(program, program, 5000);
    asked = true;
    terminal.join();
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(a.palette_set, c.palette_set);
    // Read after the join, so the thread is done with the palette. In the cases that take colours,
    // the probe colour did replace this entry for a while, and the check shows that it was set
    // back.
    EXPECT_EQ(palette[0], own) << "entry 0 as it was";
    close(side);
    close(program);
  }
}

}  // namespace
