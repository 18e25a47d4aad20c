// What the terminal can do, decided at start-up from its terminfo entry, the environment
// and the terminal's own answers to one query, instead of from the name of the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen.h"

namespace pc::term {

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
  std::string reset_palette;   // oc: gives the palette back
};

// Reads the entry of `term`; found false when there is none (or no TERM).
TermInfo ReadTermInfo(const char* term);

// The start-up query, in one write: the colour of palette entry 0 (OSC 4), the terminal's
// name and version (XTVERSION), whether it knows synchronized updates (DECRQM 2026), and
// its device attributes (DA1), which every terminal answers and answers last.
extern const char kQuery[];

// The terminal's answers to the query.
struct Answers {
  bool complete = false;  // the DA1 answer came, so every other answer has too
  bool palette = false;   // it told the colour of a palette entry
  int sync_mode = 0;      // DECRQM's state of mode 2026 (0: not known to it)
  std::string version;    // XTVERSION's text, e.g. "tmux 3.3a", "XTerm(379)"
  // The start of an answer still under way when the time was up: the key decoder takes it
  // first, so that the rest, when it comes, is known as the answer it is.
  std::string unfinished;
};

// Reads the answers from the bytes the terminal sends back, in pieces as they come.
// Anything else (a key typed meanwhile) is skipped.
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

// Sends the query on `out_fd` and reads the answers from `in_fd` (raw mode) for at most
// `timeout_ms`, less when the DA1 answer comes sooner.
Answers QueryTerminal(int in_fd, int out_fd, int timeout_ms);

// What the settings say: whether COLORTERM announces 24-bit colour (truecolor or 24bit),
// and the INTRO_TERMINAL_COLOUR setting ("", "palette", "24bit" or "256").
struct Environment {
  bool colorterm_true_colour = false;
  std::string_view colour;
};

// The colour mode and the features the renderer is given.
struct Capabilities {
  ColorMode mode = ColorMode::Palette256;
  Features features;
  // The bytes that give the terminal its own palette back (palette mode only).
  std::string reset_palette;
  bool true_colour = false;       // 24-bit colours would be shown as sent
  bool settable_palette = false;  // the palette can be set and given back
};

// Palette mode where the palette can be set: the terminal told a palette colour (xterm,
// VTE, kitty, foot), or it is tmux 3.3 or later (which keeps a palette per pane and does
// not answer), or it is the Linux console (its entry sets the palette with ESC ] P, and it
// answered). Else 24-bit colour where COLORTERM says truecolor or 24bit, the entry has RGB
// or Tc, or the terminal is tmux (which keeps 24-bit colours and passes them on as the
// terminal outside it takes them); else the 256-colour palette. INTRO_TERMINAL_COLOUR
// overrides the choice. Synchronized updates where the entry has Sync or the terminal
// knows mode 2026; REP, ECH and scrolling where the entry has them (REP of ASCII
// characters for tmux 3.3 and later too, which has it though its entries leave it out).
Capabilities Decide(const Environment& env, const TermInfo& info, const Answers& answers);

// For the statistics line: "palette; sync, REP, ECH, scroll".
std::string Describe(const Capabilities& caps);

}  // namespace pc::term
