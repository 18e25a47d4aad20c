// Every setting of a run, read from the host's environment in one place (docs/settings.md lists
// them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/raster/raster.h"
#include "host/setting_parsers.h"
#include "host/window/geometry.h"
#include "machine/dsp.h"

namespace host {

struct Settings {
  enum class Display { Terminal, Window, Text, None };
  Display display = Display::None;     // INTRO_DISPLAY: terminal | window | text | none
  bool display_chosen = false;         // INTRO_DISPLAY was set, not left to the default
  bool virtual_clock = false;          // INTRO_CLOCK: real | virtual
  std::string keys;                    // INTRO_KEYS: key script
  std::string record_path;             // INTRO_RECORD: frame record file
  std::string portlog_path;            // INTRO_PORTLOG: port log file
  std::string card = kDefaultCard;     // INTRO_CARD: the card's jumpers, BLASTER syntax
  pc::CardJumpers jumpers;             // INTRO_CARD, parsed
  std::string audio = "device";        // INTRO_AUDIO: device | wav:PATH | none
  std::optional<std::string> blaster;  // BLASTER, when the host sets it (empty too)
  std::string audio_stats_path;        // INTRO_AUDIO_STATS: one line of figures at the end
  std::string audio_trace_path;        // INTRO_AUDIO_TRACE: the clock's steering
  std::string terminal_hold;           // INTRO_TERMINAL_HOLD: frames to hold the screen at
  std::vector<uint64_t> holds;         // INTRO_TERMINAL_HOLD, parsed
  bool terminal_stats = false;         // INTRO_TERMINAL_STATS: a line of counts at the end
  bool true_color = false;             // COLORTERM announces 24-bit colour
  std::string term;                    // TERM: the terminal's terminfo entry
  bool in_tmux = false;                // TMUX is set
  bool in_screen = false;              // STY is set (GNU screen)
  std::string terminal_colour;         // INTRO_TERMINAL_COLOUR: "", palette | 24bit | 256
  window::Aspect aspect = window::Aspect::kFourThree;  // INTRO_ASPECT: 4:3 | square | stretch
  window::Filter filter = window::Filter::kSharp;      // INTRO_SCALE: sharp | smooth
  std::shared_ptr<const raster::Font> font;  // INTRO_FONT, loaded; null: the built-in font
  std::string font_path;                     // INTRO_FONT
  int font_lacks = 0;  // the codes of code page 437 INTRO_FONT has no glyph of its own for
  std::string window_trace_path;  // INTRO_WINDOW_TRACE: a line per picture shown
  std::string video_path;         // INTRO_VIDEO: a .mkv, .avi or .mp4 file of the run
  int video_height = 0;           // INTRO_VIDEO_SIZE: 0 for the 720x400 dots, or lines
  bool video_ffv1 = false;        // INTRO_VIDEO_CODEC=ffv1: a .mkv's pictures as FFV1
  // Not a variable: the folder of the installed program's data (its song), where the DOS
  // file services look for a file the current directory lacks. Empty: none.
  std::string data_folder;
};

// The song the program loads, by the name it opens it with.
inline constexpr char kSongName[] = "intro.xm";

// The installed data folder of the program running: `configured` as it is when absolute,
// else as a path from the folder the running program is in (so that an install to any
// prefix finds its own data). Empty when `configured` is, or the program's place is not
// known.
std::string DataFolder(const std::string& configured);

// Reads and checks every setting before anything opens. A bad one gets one line (a notice)
// and false; the run must not start. Among them: two outputs that name the same file
// (also through a link or under another name).
bool ReadSettings(Settings* out);

// A bad setting found while the hosts open: one line naming it, its value and what it
// accepts, and the run ends with status 2 before the program starts.
void SettingError(const std::string& name, const std::string& accepts);

// INTRO_VIDEO_SIZE: "720x400" or empty (0: the dots as they are), or a height of plain
// digits that the video writer takes; false for anything else.
bool ParseVideoSize(const std::string& text, int* height);

}  // namespace host
