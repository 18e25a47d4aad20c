#include "caps.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys.h"

namespace host::terminal {

const char kQuery[] =
    "\x1b]4;0;?\x1b\\\x1b]4;1;?\x1b\\\x1b]4;2;?\x1b\\\x1b]4;3;?\x1b\\"
    "\x1b]4;4;?\x1b\\\x1b]4;5;?\x1b\\\x1b]4;6;?\x1b\\\x1b]4;7;?\x1b\\"
    "\x1b]4;8;?\x1b\\\x1b]4;9;?\x1b\\\x1b]4;10;?\x1b\\\x1b]4;11;?\x1b\\"
    "\x1b]4;12;?\x1b\\\x1b]4;13;?\x1b\\\x1b]4;14;?\x1b\\\x1b]4;15;?\x1b\\"
    "\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b[>q\x1b[?2026$p\x1b[c";

namespace {

constexpr char kEsc = '\x1b';

// The length of the escape sequence at the start of `s`, or 0 while it is unfinished.
// Keys and other bytes outside a sequence count as a sequence of one byte. An OSC or DCS
// string ends at BEL (OSC only), at ST, or at an ESC followed by anything but a backslash:
// that ESC is its end, and what follows it is read anew.
size_t SequenceLength(std::string_view s) {
  if (s[0] != kEsc) return 1;
  if (s.size() < 2) return 0;
  const char kind = s[1];
  if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
    for (size_t i = 2; i < s.size(); i++) {
      if (s[i] >= 0x40 && s[i] <= 0x7E) return i + 1;
    }
    return 0;
  }
  if (kind == ']' || kind == 'P') {
    for (size_t i = 2; i < s.size(); i++) {
      if (kind == ']' && s[i] == '\a') return i + 1;
      if (s[i] == kEsc) {
        if (i + 1 == s.size()) return 0;
        return s[i + 1] == '\\' ? i + 2 : i + 1;
      }
    }
    return 0;
  }
  return 2;  // an Esc with one byte after it: a key
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The text of a string sequence: after its opening of `skip` bytes, before its end.
std::string_view Body(std::string_view s, size_t skip) {
  size_t end = s.size();
  if (end > 0 && s[end - 1] == '\a') {
    end--;
  } else if (end > 1 && s[end - 2] == kEsc && s[end - 1] == '\\') {
    end -= 2;
  } else if (end > 0 && s[end - 1] == kEsc) {
    end--;
  }
  return end > skip ? s.substr(skip, end - skip) : std::string_view();
}

// "tmux 3.3a" -> 3.3 as 303; 0 for another terminal.
int TmuxVersion(const std::string& version) {
  if (!StartsWith(version, "tmux ")) return 0;
  const char* p = version.c_str() + 5;
  char* end = nullptr;
  // "tmux 3.3a": major stops at the dot with 3, minor stops at the "a" with 3, giving 303. Text
  // with no number after "tmux " gives 0.
  const long major = std::strtol(p, &end, 10);
  if (end == p) return 0;
  long minor = 0;
  if (*end == '.') minor = std::strtol(end + 1, nullptr, 10);
  return static_cast<int>(major * 100 + minor);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 4 hex digits, scaled to 16 bits (f -> ffff, 80 -> 8080).
bool Channel(std::string_view digits, uint16_t* out) {
  if (digits.empty() || digits.size() > 4) return false;
  uint32_t v = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  const uint32_t top = (1u << (4 * digits.size())) - 1;
  *out = static_cast<uint16_t>((v * 0xFFFFu + top / 2) / top);
  return true;
}

void AppendChannel(std::string* out, uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  out->append(buf);
}

// "rgb:RRRR/GGGG/BBBB": the form every terminal reads.
std::string ColourText(const Rgb16& c) {
  std::string s = "rgb:";
  AppendChannel(&s, c.r);
  s += '/';
  AppendChannel(&s, c.g);
  s += '/';
  AppendChannel(&s, c.b);
  return s;
}

std::string SetEntry(int entry, const Rgb16& c) {
  return "\x1b]4;" + std::to_string(entry) + ";" + ColourText(c) + "\x1b\\";
}

// Terminals known to repeat any character with REP, by the name they answer XTVERSION with.
bool RepeatsAnyCharacter(const std::string& version) {
  return StartsWith(version, "XTerm(") || StartsWith(version, "kitty(") ||
         StartsWith(version, "foot(");
}

// Terminals known to tell their palette and ignore every change of it, by that name too
// (the round trip finds them anyway, when it is answered in time).
bool IgnoresPaletteChanges(const std::string& version) {
  return StartsWith(version, "Konsole");
}

}  // namespace

bool ParseColour(std::string_view text, Rgb16* colour) {
  Rgb16 c;
  if (StartsWith(text, "rgb:")) {
    text.remove_prefix(4);
    const size_t a = text.find('/');
    if (a == std::string_view::npos) return false;
    const size_t b = text.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    if (!Channel(text.substr(0, a), &c.r) || !Channel(text.substr(a + 1, b - a - 1), &c.g) ||
        !Channel(text.substr(b + 1), &c.b)) {
      return false;
    }
  } else if (StartsWith(text, "#")) {
    text.remove_prefix(1);
    if (text.empty() || text.size() % 3 != 0 || text.size() > 12) return false;
    const size_t n = text.size() / 3;
    uint16_t v[3];
    for (size_t i = 0; i < 3; i++) {
      // #RGB and the like are the high bits of each channel, not scaled.
      uint32_t x = 0;
      for (char ch : text.substr(i * n, n)) {
        const int d = HexDigit(ch);
        if (d < 0) return false;
        x = x * 16 + static_cast<uint32_t>(d);
      }
      v[i] = static_cast<uint16_t>(x << (16 - 4 * n));
    }
    c = {v[0], v[1], v[2]};
  } else {
    return false;
  }
  *colour = c;
  return true;
}

bool AnswerParser::Feed(const uint8_t* bytes, size_t count) {
  pending_.append(reinterpret_cast<const char*>(bytes), count);
  size_t at = 0;
  while (at < pending_.size() && !answers_.complete) {
    const std::string_view rest = std::string_view(pending_).substr(at);
    const size_t n = SequenceLength(rest);
    if (n == 0) break;
    Sequence(std::string(rest.substr(0, n)));
    at += n;
  }
  pending_.erase(0, at);
  return answers_.complete;
}

void AnswerParser::Sequence(const std::string& s) {
  if (StartsWith(s, kPaletteAnswer)) {
    // 4;N;COLOUR (some terminals tell several entries in one: 4;N;COLOUR;M;COLOUR).
    std::string_view body = Body(s, 4);
    while (!body.empty()) {
      const size_t a = body.find(';');
      if (a == std::string_view::npos) break;
      const size_t b = body.find(';', a + 1);
      const std::string_view number = body.substr(0, a);
      const std::string_view colour =
          body.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
      const int entry = number.size() <= 2 ? std::atoi(std::string(number).c_str()) : -1;
      Rgb16 c;
      if (entry >= 0 && entry < 16 && !number.empty() && ParseColour(colour, &c)) {
        answers_.palette = true;
        answers_.told[entry] = true;
        answers_.colours[entry] = c;
      }
      if (b == std::string_view::npos) break;
      body.remove_prefix(b + 1);
    }
  } else if (StartsWith(s, kForegroundAnswer)) {
    Rgb16 c;
    if (ParseColour(Body(s, 5), &c)) {
      answers_.foreground_told = true;
      answers_.foreground = c;
    }
  } else if (StartsWith(s, kBackgroundAnswer)) {
    Rgb16 c;
    if (ParseColour(Body(s, 5), &c)) {
      answers_.background_told = true;
      answers_.background = c;
    }
  } else if (StartsWith(s, kVersionAnswer)) {
    answers_.version = std::string(Body(s, 4));
  } else if (StartsWith(s, "\x1b[?2026;") && s.size() > 10 &&
             s.compare(s.size() - 2, 2, "$y") == 0) {
    answers_.sync_mode = std::atoi(s.c_str() + 8);
  } else if (StartsWith(s, "\x1b[?") && s.back() == 'c') {
    answers_.complete = true;
  }
}

Rgb16 RoundTripColour(const Rgb16& own) {
  // One step of 8-bit blue away: too little to see, enough for any terminal to keep.
  Rgb16 c = own;
  c.b = static_cast<uint16_t>(((own.b >> 8) ^ 1) * 0x101);
  return c;
}

std::string RoundTrip(const Rgb16& own) {
  return SetEntry(0, RoundTripColour(own)) + "\x1b]4;0;?\x1b\\\x1b]11;?\x1b\\\x1b[c";
}

std::string RoundTripEnd(const Rgb16& own) {
  return SetEntry(0, own);
}

void ReadRoundTrip(const Answers& round_trip, Answers* answers) {
  if (!answers->told[0] || !round_trip.complete || !round_trip.told[0]) return;
  const Rgb16 asked = RoundTripColour(answers->colours[0]);
  answers->palette_set = round_trip.colours[0].Rgb8() == asked.Rgb8() ? 1 : 0;
  answers->background_is_entry0 = answers->palette_set == 1 && answers->background_told &&
                                  round_trip.background_told &&
                                  !(round_trip.background == answers->background);
}

namespace {

// Writes `bytes` on `out_fd`, waiting for a slow terminal a little.
void WriteSome(int out_fd, std::string_view bytes) {
  for (int waits = 0; !bytes.empty() && waits < 20;) {
    const ssize_t k = write(out_fd, bytes.data(), bytes.size());
    if (k > 0) {
      bytes.remove_prefix(static_cast<size_t>(k));
    } else if (k < 0 && errno == EAGAIN) {
      struct pollfd pfd = {out_fd, POLLOUT, 0};
      poll(&pfd, 1, 10);
      waits++;
    } else if (!(k < 0 && errno == EINTR)) {
      return;
    }
  }
}

// Writes `query` on `out_fd` and feeds what comes back on `in_fd` to `parser` until its
// answers are complete or `deadline` passes. False when the terminal is gone.
bool Exchange(int in_fd, int out_fd, std::string_view query,
              std::chrono::steady_clock::time_point deadline, AnswerParser* parser) {
  const char* p = query.data();
  size_t left = query.size();
  while (left > 0) {
    const ssize_t k = write(out_fd, p, left);
    if (k > 0) {
      p += k;
      left -= static_cast<size_t>(k);
    } else if (k < 0 && errno == EAGAIN) {
      struct pollfd pfd = {out_fd, POLLOUT, 0};
      poll(&pfd, 1, 10);
    } else if (!(k < 0 && errno == EINTR)) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  for (;;) {
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
    if (left_ms <= 0) break;
    struct pollfd pfd = {in_fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t buf[256];
    const ssize_t n = read(in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    if (parser->Feed(buf, static_cast<size_t>(n))) break;
  }
  return true;
}

}  // namespace

Answers QueryTerminal(int in_fd, int out_fd, int timeout_ms) {
  AnswerParser parser;
  if (in_fd < 0) return parser.Get();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool alive =
      Exchange(in_fd, out_fd, std::string_view(kQuery, sizeof kQuery - 1), deadline, &parser);
  Answers answers = parser.Get();
  if (!answers.complete) {
    answers.unfinished = parser.Unfinished();
    return answers;
  }
  // Bytes after the DA1 answer (a key typed meanwhile) are left for the round trip's parser.
  if (alive && answers.told[0]) {
    AnswerParser second;
    const std::string rest = parser.Unfinished();
    second.Feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    Exchange(in_fd, out_fd, RoundTrip(answers.colours[0]), deadline, &second);
    // Entry 0 set back only once the answers are in (or the time is up): Alacritty tells
    // a colour as it is when it gets round to the answer, after what came with the query.
    const std::string end = RoundTripEnd(answers.colours[0]);
    WriteSome(out_fd, end);
    ReadRoundTrip(second.Get(), &answers);
    if (!second.Get().complete) answers.unfinished = second.Unfinished();
  }
  return answers;
}

bool ShowsPicture(const Environment& env, const TermInfo& info) {
  if (env.term == "dumb") return false;
  return !info.found || info.cup;
}

Capabilities Decide(const Environment& env, const TermInfo& info, const Answers& answers) {
  Capabilities caps;
  caps.picture = ShowsPicture(env, info);
  const int tmux = TmuxVersion(answers.version);
  // What answered is what the program talks to: a tmux that answered is the innermost,
  // whatever the environment says; else TMUX or STY tell.
  const bool in_tmux = tmux > 0 || (env.tmux && !env.screen && answers.version.empty());
  const bool in_screen = tmux == 0 && (env.screen || StartsWith(answers.version, "screen"));
  // An entry of fewer than 256 colours is believed: the terminal (or screen) turns more
  // into those.
  const bool few_colours = info.found && info.colors > 0 && info.colors < 256;
  // GNU screen (4.9) keeps no 24-bit colours: COLORTERM there is the outside terminal's.
  caps.true_colour =
      !few_colours && ((env.colorterm_true_colour && !in_screen) || info.rgb || in_tmux);
  // A terminal whose default background is palette entry 0 would show the window's
  // margin in the picture's black, fading with it: it is drawn in explicit colours.
  caps.settable_palette = (answers.palette_set == 1 && !answers.background_is_entry0 &&
                           !IgnoresPaletteChanges(answers.version)) ||
                          tmux >= 303 || env.linux_console;

  if (env.colour == "palette") {
    caps.mode = ColorMode::Indexed16;
  } else if (env.colour == "24bit") {
    caps.mode = ColorMode::TrueColor;
  } else if (env.colour == "256") {
    caps.mode = ColorMode::Palette256;
  } else if (caps.settable_palette) {
    caps.mode = ColorMode::Indexed16;
  } else if (few_colours) {
    caps.mode = info.colors >= 16 ? ColorMode::Nearest16 : ColorMode::Nearest8;
  } else if (caps.true_colour) {
    caps.mode = ColorMode::TrueColor;
  } else {
    caps.mode = ColorMode::Palette256;
  }

  Features& f = caps.features;
  f.sync = info.sync || (answers.sync_mode >= 1 && answers.sync_mode <= 3);
  if (in_tmux) {
    // tmux 3.3 and later repeat ASCII characters, whatever the entry says of the terminal.
    f.rep = tmux >= 303;
    f.rep_ascii_only = true;
  } else if (!in_screen) {
    f.rep = RepeatsAnyCharacter(answers.version);
  }
  f.ech = info.ech;
  // GNU screen erases in the default background unless its bce is set, whatever the entry.
  f.bce = info.bce && !in_screen;
  f.scroll = info.scroll;
  // The Linux console's syntax only on a Linux console that did not answer OSC 4.
  f.palette = env.linux_console && !answers.palette ? PaletteSyntax::kLinux : PaletteSyntax::kOsc4;
  if (caps.mode == ColorMode::Indexed16) {
    if (f.palette == PaletteSyntax::kLinux) {
      caps.reset_palette = "\x1b]R";
    } else {
      // Entry by entry: OSC 104 with the entry (st resets nothing with a bare OSC 104),
      // then the colour the terminal told at start-up, for a terminal that resets nothing
      // (mlterm). The told colour comes last, so that every terminal ends with the very
      // colours it had, also those a theme set after the terminal started.
      for (int i = 0; i < 16; i++) {
        caps.reset_palette += "\x1b]104;" + std::to_string(i) + "\x1b\\";
        if (answers.told[i]) caps.reset_palette += SetEntry(i, answers.colours[i]);
      }
      // Then the default colours, where the terminal told them, in the same way: reset,
      // then the told colour. After the palette, as a terminal may take its default
      // background from a palette entry once that entry has been set (mlterm follows
      // entry 7), and a reset of the default colours gives nothing back there.
      if (answers.foreground_told) {
        caps.reset_palette += "\x1b]110\x1b\\\x1b]10;" + ColourText(answers.foreground) + "\x1b\\";
      }
      if (answers.background_told) {
        caps.reset_palette += "\x1b]111\x1b\\\x1b]11;" + ColourText(answers.background) + "\x1b\\";
      }
    }
  }
  return caps;
}

std::string Describe(const Capabilities& caps) {
  std::string s = caps.mode == ColorMode::Indexed16   ? "palette"
                  : caps.mode == ColorMode::TrueColor ? "24bit"
                  : caps.mode == ColorMode::Nearest16 ? "16"
                  : caps.mode == ColorMode::Nearest8  ? "8"
                                                      : "256";
  const Features& f = caps.features;
  std::string with;
  if (f.sync) with += ", sync";
  if (f.rep) with += f.rep_ascii_only ? ", REP (ASCII)" : ", REP";
  if (f.ech && f.bce) with += ", ECH";
  if (f.scroll) with += ", scroll";
  if (!with.empty()) s += "; " + with.substr(2);
  return s;
}

}  // namespace host::terminal
