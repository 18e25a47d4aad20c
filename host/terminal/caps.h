// What the terminal can do, decided at start-up from its terminfo entry, the environment
// and the terminal's own answers to a query, instead of from the name of the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen.h"

namespace host::terminal {

// What the terminfo entry says (Debian's terminfo library, the entry named by TERM).
struct TermInfo {
  bool found = false;
  bool rgb = false;            // RGB or Tc: takes 24-bit colours
  bool sync = false;           // Sync: synchronized updates
  bool rep = false;            // rep: repeats the preceding character
  bool ech = false;            // ech: erases characters in place
  bool bce = false;            // bce: erased cells take the current background
  bool scroll = false;         // csr and il1: a scrolling region and a line inserted in it
  bool set_palette = false;    // ccc, initc and oc: its palette can be set and given back
  bool linux_palette = false;  // initc is the Linux console's ESC ] P form
  bool cup = false;            // cup: the cursor can be put anywhere
  int colors = 0;              // colors: how many colours SGR can give (0: not said)
  std::string reset_palette;   // oc: gives the palette back
};

// Reads the entry of `term`; found false when there is none (or no TERM).
TermInfo ReadTermInfo(const char* term);

// The start-up query, in one write: the colours of the 16 palette entries (OSC 4, one
// entry a sequence), the default foreground and background (OSC 10 and 11), the terminal's name and
// version (XTVERSION), whether it knows synchronized updates (DECRQM 2026), and its device
// attributes (DA1), which every terminal answers and answers last.
extern const char kQuery[];

// A colour as a terminal tells it: 16 bits a channel.
struct Rgb16 {
  uint16_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb16&) const = default;
  // The colour in 8 bits a channel, as 0xRRGGBB.
  uint32_t Rgb8() const { return (uint32_t{r} >> 8 << 16) | (uint32_t{g} >> 8 << 8) | (b >> 8); }
};

// Reads a colour of an OSC 4 or OSC 11 answer: rgb:R/G/B with 1 to 4 hex digits a channel
// (each scaled to 16 bits), or #RGB, #RRGGBB, #RRRGGGBBB, #RRRRGGGGBBBB. False for
// anything else.
bool ParseColour(std::string_view text, Rgb16* colour);

// The terminal's answers to the query.
struct Answers {
  bool complete = false;  // the DA1 answer came, so every other answer has too
  bool palette = false;   // it told the colour of a palette entry
  bool told[16] = {};     // which entries it told
  Rgb16 colours[16];      // ... and their colours
  bool foreground_told = false;
  Rgb16 foreground;  // the default foreground (OSC 10)
  bool background_told = false;
  Rgb16 background;     // the default background (OSC 11)
  int sync_mode = 0;    // DECRQM's state of mode 2026 (0: not known to it)
  std::string version;  // XTVERSION's text, e.g. "tmux 3.3a", "XTerm(379)"
  // The round trip that follows when the terminal told entry 0: entry 0 set to a colour
  // a step away from its own, asked for again, and set back. 1: it took the colour; 0:
  // it kept its own (it tells the palette but does not let it be set); -1: not tried or
  // not answered in time.
  int palette_set = -1;
  // The default background changed with entry 0 in the round trip: the two are one colour
  // in this terminal, and the window's margin would follow the picture's black.
  bool background_is_entry0 = false;
  // The start of an answer still under way when the time was up: the key decoder takes it
  // first, so that the rest, when it comes, is known as the answer it is.
  std::string unfinished;
};

// Reads the answers from the bytes the terminal sends back, in pieces as they come. A
// string answer ends at BEL, at ST, or at an ESC that no backslash follows (urxvt ends its
// OSC answers so). Anything else (a key typed meanwhile) is skipped.
class AnswerParser {
 public:
  // True once the answers are complete.
  bool Feed(const uint8_t* bytes, size_t count);
  const Answers& Get() const { return answers_; }
  // The bytes of a sequence begun and not yet ended.
  const std::string& Unfinished() const { return pending_; }

 private:
  void Sequence(const std::string& s);
  std::string pending_;
  Answers answers_;
};

// The bytes of the round trip for a terminal that told entry 0 as `own`: entry 0 set to a
// colour one step of blue away, entry 0 and the default background asked for, and DA1 to
// know when it is all answered; then, once it is, RoundTripEnd sets entry 0 back to
// `own`. Nothing visible changes.
std::string RoundTrip(const Rgb16& own);
std::string RoundTripEnd(const Rgb16& own);
// The colour the round trip sets entry 0 to.
Rgb16 RoundTripColour(const Rgb16& own);
// What the round trip's answers say, added to the start-up query's.
void ReadRoundTrip(const Answers& round_trip, Answers* answers);

// Sends the query on `out_fd` and reads the answers from `in_fd` (raw mode), then the
// round trip where the terminal told entry 0, for at most `timeout_ms` in all, less when
// the DA1 answers come sooner.
Answers QueryTerminal(int in_fd, int out_fd, int timeout_ms);

// What the settings say: whether COLORTERM announces 24-bit colour (truecolor or 24bit),
// the INTRO_TERMINAL_COLOUR setting ("", "palette", "24bit" or "256"), TERM, whether the
// program runs inside tmux (TMUX set) or GNU screen (STY set), and whether the terminal
// is a Linux virtual console (TERM=linux and the tty is one).
struct Environment {
  bool colorterm_true_colour = false;
  std::string_view colour;
  std::string_view term;
  bool tmux = false;
  bool screen = false;
  bool linux_console = false;
};

// Whether the terminal can show the picture at all: not with TERM=dumb, nor with an entry
// that cannot put the cursor anywhere (no cup). Such a terminal can still show text.
bool ShowsPicture(const Environment& env, const TermInfo& info);

// The room the terminal's restore keeps for Capabilities::reset_palette: the restore is
// made at start-up in a fixed buffer, so that a signal handler can send it.
inline constexpr size_t kResetPaletteRoom = 960;

// The colour mode and the features the renderer is given.
struct Capabilities {
  // False: this terminal cannot show the picture (see ShowsPicture); the display shows
  // text instead, or nothing.
  bool picture = true;
  ColorMode mode = ColorMode::Palette256;
  Features features;
  // The bytes that give the terminal its own palette and default colours back (palette
  // mode only). At most kResetPaletteRoom bytes.
  std::string reset_palette;
  bool true_colour = false;       // 24-bit colours would be shown as sent
  bool settable_palette = false;  // the palette can be set and given back
};

// Palette mode where the palette can be set: the round trip showed that the terminal takes
// a palette colour (xterm, VTE, kitty, foot, st, urxvt, Alacritty; not Konsole, which
// tells its palette and ignores every change; not a terminal whose default background
// changed with entry 0, as the margin around the picture would), or it is tmux 3.3 or
// later (which
// keeps a palette per pane and does not answer), or it is a Linux virtual console (set
// with ESC ] P). Else, where the entry says fewer than 256 colours, the nearest of the
// terminal's own 8 or 16 (GNU screen with TERM=screen turns anything more into those);
// else 24-bit colour where COLORTERM says truecolor or 24bit (not in GNU screen, which
// keeps none: the variable is the outside terminal's), the entry has RGB or Tc, or
// the terminal is tmux (which keeps 24-bit colours and passes them on as the terminal
// outside it takes them); else the 256-colour palette. INTRO_TERMINAL_COLOUR overrides the
// choice. Synchronized updates where the entry has Sync or the terminal knows mode 2026.
// REP only where the terminal said it is one known to repeat any character (xterm, kitty,
// foot), of ASCII characters only in tmux 3.3 and later, never in GNU screen, whatever the
// entry says. ECH and scrolling where the entry has them; erased cells in the current
// background where it has bce, except in GNU screen, where that is off unless set.
Capabilities Decide(const Environment& env, const TermInfo& info, const Answers& answers);

// For the statistics line: "palette; sync, REP, ECH, scroll".
std::string Describe(const Capabilities& caps);

}  // namespace host::terminal
