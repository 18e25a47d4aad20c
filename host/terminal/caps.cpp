#include "caps.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "keys.h"

namespace pc::term {

const char kQuery[] = "\x1b]4;0;?\x1b\\\x1b[>q\x1b[?2026$p\x1b[c";

namespace {

constexpr char kEsc = '\x1b';

// The length of the escape sequence at the start of `s`, or 0 while it is unfinished.
// Keys and other bytes outside a sequence count as a sequence of one byte.
size_t SequenceLength(const std::string& s) {
  if (s[0] != kEsc) return 1;
  if (s.size() < 2) return 0;
  const char kind = s[1];
  if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
    for (size_t i = 2; i < s.size(); i++) {
      if (s[i] >= 0x40 && s[i] <= 0x7E) return i + 1;
    }
    return 0;
  }
  if (kind == ']' || kind == 'P') {  // OSC and DCS: up to BEL (OSC only) or ST
    for (size_t i = 2; i < s.size(); i++) {
      if (kind == ']' && s[i] == '\a') return i + 1;
      if (s[i] == kEsc) {
        if (i + 1 == s.size()) return 0;
        if (s[i + 1] == '\\') return i + 2;
      }
    }
    return 0;
  }
  return 2;  // an Esc with one byte after it: a key
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// "tmux 3.3a" -> 3.3 as 303; 0 for another terminal.
int TmuxVersion(const std::string& version) {
  if (!StartsWith(version, "tmux ")) return 0;
  const char* p = version.c_str() + 5;
  char* end = nullptr;
  const long major = std::strtol(p, &end, 10);
  if (end == p) return 0;
  long minor = 0;
  if (*end == '.') minor = std::strtol(end + 1, nullptr, 10);
  return static_cast<int>(major * 100 + minor);
}

}  // namespace

bool AnswerParser::Feed(const uint8_t* bytes, size_t count) {
  pending_.append(reinterpret_cast<const char*>(bytes), count);
  size_t at = 0;
  while (at < pending_.size() && !answers_.complete) {
    const size_t n = SequenceLength(pending_.substr(at));
    if (n == 0) break;
    Sequence(pending_.substr(at, n));
    at += n;
  }
  pending_.erase(0, at);
  return answers_.complete;
}

void AnswerParser::Sequence(const std::string& s) {
  if (StartsWith(s, kPaletteAnswer)) {
    answers_.palette = true;
  } else if (StartsWith(s, kVersionAnswer)) {
    const size_t end = s.size() - 2;  // before ST
    answers_.version = s.substr(4, end > 4 ? end - 4 : 0);
  } else if (StartsWith(s, "\x1b[?2026;") && s.size() > 10 &&
             s.compare(s.size() - 2, 2, "$y") == 0) {
    answers_.sync_mode = std::atoi(s.c_str() + 8);
  } else if (StartsWith(s, "\x1b[?") && s.back() == 'c') {
    answers_.complete = true;
  }
}

Answers QueryTerminal(int in_fd, int out_fd, int timeout_ms) {
  AnswerParser parser;
  if (in_fd < 0) return parser.Get();
  const char* p = kQuery;
  size_t left = sizeof kQuery - 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (left > 0) {
    const ssize_t k = write(out_fd, p, left);
    if (k > 0) {
      p += k;
      left -= static_cast<size_t>(k);
    } else if (k < 0 && errno == EAGAIN) {
      struct pollfd pfd = {out_fd, POLLOUT, 0};
      poll(&pfd, 1, 10);
    } else if (!(k < 0 && errno == EINTR)) {
      return parser.Get();
    }
    if (std::chrono::steady_clock::now() >= deadline) return parser.Get();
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
    if (n <= 0) break;
    if (parser.Feed(buf, static_cast<size_t>(n))) break;
  }
  Answers answers = parser.Get();
  if (!answers.complete) answers.unfinished = parser.Unfinished();
  return answers;
}

Capabilities Decide(const Environment& env, const TermInfo& info, const Answers& answers) {
  Capabilities caps;
  const int tmux = TmuxVersion(answers.version);
  caps.true_colour = env.colorterm_true_colour || info.rgb || tmux > 0;
  const bool linux_console = info.set_palette && info.linux_palette && answers.complete;
  caps.settable_palette = answers.palette || tmux >= 303 || linux_console;

  if (env.colour == "palette") {
    caps.mode = ColorMode::Indexed16;
  } else if (env.colour == "24bit") {
    caps.mode = ColorMode::TrueColor;
  } else if (env.colour == "256") {
    caps.mode = ColorMode::Palette256;
  } else if (caps.settable_palette) {
    caps.mode = ColorMode::Indexed16;
  } else if (caps.true_colour) {
    caps.mode = ColorMode::TrueColor;
  } else {
    caps.mode = ColorMode::Palette256;
  }

  Features& f = caps.features;
  f.sync = info.sync || (answers.sync_mode >= 1 && answers.sync_mode <= 3);
  // tmux 3.3 and later repeat ASCII characters, though the tmux entries of terminfo leave
  // it out.
  f.rep = info.rep || tmux >= 303;
  f.rep_ascii_only = !info.rep && tmux >= 303;
  f.ech = info.ech;
  f.bce = info.bce;
  f.scroll = info.scroll;
  f.palette = info.linux_palette ? PaletteSyntax::kLinux : PaletteSyntax::kOsc4;
  if (caps.mode == ColorMode::Indexed16) {
    caps.reset_palette = !info.reset_palette.empty()          ? info.reset_palette
                         : f.palette == PaletteSyntax::kLinux ? "\x1b]R"
                                                              : "\x1b]104\x1b\\";
  }
  return caps;
}

std::string Describe(const Capabilities& caps) {
  std::string s = caps.mode == ColorMode::Indexed16   ? "palette"
                  : caps.mode == ColorMode::TrueColor ? "24bit"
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

}  // namespace pc::term
