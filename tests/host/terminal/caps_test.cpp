// The terminal's capabilities: its answers to the start-up query, its terminfo entry, and
// the choice of colour mode and features made from them.
#include "host/terminal/caps.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/command.h"

namespace {

using pc::term::AnswerParser;
using pc::term::Answers;
using pc::term::Capabilities;
using pc::term::Decide;
using pc::term::Environment;
using pc::term::TermInfo;

Answers Parse(const std::string& bytes, bool one_at_a_time) {
  AnswerParser parser;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (one_at_a_time) {
    for (size_t i = 0; i < bytes.size(); i++) parser.Feed(p + i, 1);
  } else {
    parser.Feed(p, bytes.size());
  }
  return parser.Get();
}

TEST(TerminalAnswers, WhatEachTerminalSaysIsRead) {
  struct Case {
    const char* name;
    std::string bytes;
    bool complete, palette;
    int sync_mode;
    std::string version;
  };
  const Case kCases[] = {
      {"tmux 3.3a", "\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c", true, false, 0, "tmux 3.3a"},
      {"xterm",
       "\x1b]4;0;rgb:0000/0000/"
       "0000\x1b\\\x1bP>|XTerm(379)\x1b\\\x1b[?2026;0$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       true, true, 0, "XTerm(379)"},
      {"OSC answered with BEL, sync known",
       "\x1b]4;0;rgb:1111/2222/3333\a\x1b[?2026;2$y\x1b[?62;22c", true, true, 2, ""},
      {"Linux console", "\x1b[?6c", true, false, 0, ""},
      {"keys typed meanwhile", "ab\x1b[A\x1bOP\x1b[?2026;1$y q\x1b[?1;2c", true, false, 1, ""},
      {"nothing yet but a palette colour", "\x1b]4;0;rgb:0/0/0\x1b\\", false, true, 0, ""},
      {"half an answer", "\x1b[?2026;1$", false, false, 0, ""},
      {"silence", "", false, false, 0, ""},
  };
  for (const Case& c : kCases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (split ? ", a byte at a time" : ", at once"));
      const Answers a = Parse(c.bytes, split);
      EXPECT_EQ(a.complete, c.complete);
      EXPECT_EQ(a.palette, c.palette);
      EXPECT_EQ(a.sync_mode, c.sync_mode);
      EXPECT_EQ(a.version, c.version);
    }
  }
}

TEST(TerminalCapabilities, ColourModeAndFeaturesFromEntryEnvironmentAndAnswers) {
  TermInfo none;
  TermInfo rgb;
  rgb.found = rgb.rgb = true;
  TermInfo sync;
  sync.found = sync.sync = true;
  TermInfo xterm;  // as xterm-256color has it
  xterm.found = xterm.rep = xterm.ech = xterm.bce = xterm.scroll = xterm.set_palette = true;
  xterm.reset_palette = "\x1b]104\a";
  TermInfo linux_console = xterm;
  linux_console.rep = false;
  linux_console.linux_palette = true;
  linux_console.reset_palette = "\x1b]R";
  TermInfo tmux_entry;  // tmux-256color: a scrolling region, nothing else of these
  tmux_entry.found = tmux_entry.scroll = true;
  Answers silent;
  Answers answered;
  answered.complete = true;
  Answers tmux = answered;
  tmux.version = "tmux 3.3a";
  Answers old_tmux = answered;
  old_tmux.version = "tmux 3.2";
  Answers told_palette = answered;
  told_palette.palette = true;
  Answers knows_sync = answered;
  knows_sync.sync_mode = 2;
  Answers never_sync = answered;
  never_sync.sync_mode = 4;
  Answers sync_set = answered;
  sync_set.sync_mode = 1;
  Answers always_sync = answered;
  always_sync.sync_mode = 3;
  // What is chosen, as the statistics line says it: the mode, then the features used.
  struct Case {
    const char* name;
    Environment env;
    TermInfo info;
    Answers answers;
    const char* chosen;
    const char* reset;  // what gives the palette back
  };
  const Case kCases[] = {
      {"nothing known", {false, ""}, none, silent, "256", ""},
      {"COLORTERM truecolor or 24bit", {true, ""}, none, silent, "24bit", ""},
      {"entry has RGB or Tc", {false, ""}, rgb, silent, "24bit", ""},
      {"tmux 3.3", {false, ""}, tmux_entry, tmux, "palette; REP (ASCII), scroll", "\x1b]104\x1b\\"},
      {"tmux 3.2, no COLORTERM", {false, ""}, tmux_entry, old_tmux, "24bit; scroll", ""},
      {"24bit asked for in tmux",
       {false, "24bit"},
       tmux_entry,
       tmux,
       "24bit; REP (ASCII), scroll",
       ""},
      {"256 asked for", {true, "256"}, rgb, tmux, "256; REP (ASCII)", ""},
      {"palette asked for", {false, "palette"}, none, silent, "palette", "\x1b]104\x1b\\"},
      {"xterm told a palette colour",
       {false, ""},
       xterm,
       told_palette,
       "palette; REP, ECH, scroll",
       "\x1b]104\a"},
      {"xterm's entry, no answer about the palette",
       {true, ""},
       xterm,
       answered,
       "24bit; REP, ECH, scroll",
       ""},
      {"Linux console", {false, ""}, linux_console, answered, "palette; ECH, scroll", "\x1b]R"},
      {"Linux console's entry, no terminal answering",
       {false, ""},
       linux_console,
       silent,
       "256; ECH, scroll",
       ""},
      {"entry has Sync", {false, ""}, sync, silent, "256; sync", ""},
      {"terminal knows mode 2026", {false, ""}, none, knows_sync, "256; sync", ""},
      {"terminal does not know it", {false, ""}, none, answered, "256", ""},
      {"terminal can never set it", {false, ""}, none, never_sync, "256", ""},
      {"terminal has it set", {false, ""}, none, sync_set, "256; sync", ""},
      {"terminal has it set for good", {false, ""}, none, always_sync, "256; sync", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Capabilities caps = Decide(c.env, c.info, c.answers);
    EXPECT_EQ(pc::term::Describe(caps), c.chosen);
    EXPECT_EQ(caps.reset_palette, c.reset);
    EXPECT_EQ(caps.features.palette == pc::term::PaletteSyntax::kLinux, c.info.linux_palette);
  }
}

// Entries of our own, compiled with tic into a folder that TERMINFO names: the flags and
// strings are read as the terminal's own database would give them.
TEST(TerminalCapabilities, EntryReadThroughTerminfo) {
  const std::string dir = testing::TempDir() + "intro-terminfo-" + std::to_string(getpid());
  const std::string source = dir + ".src";
  {
    std::ofstream f(source);
    f << "intro-rgb|flag RGB,\n\tRGB, use=xterm-256color,\n"
         "intro-rgbnum|numeric RGB,\n\tRGB#8, use=xterm-256color,\n"
         "intro-tc|Tc,\n\tTc, use=xterm-256color,\n"
         "intro-sync|Sync,\n\tSync=\\E[?2026%?%p1%{1}%-%tl%eh%;, use=xterm-256color,\n";
  }
  ASSERT_EQ(testcmd::Run("tic -x -o '" + dir + "' '" + source + "' 2>&1").status, 0);
  const char* old = std::getenv("TERMINFO");
  const std::string saved = old ? old : "";
  setenv("TERMINFO", dir.c_str(), 1);
  struct Case {
    const char* term;
    bool found, rgb, sync, rep, ech, bce, scroll, set_palette, linux_palette;
    const char* reset;
  };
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
    const TermInfo info = pc::term::ReadTermInfo(c.term);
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
  EXPECT_FALSE(pc::term::ReadTermInfo(nullptr).found);
  EXPECT_FALSE(pc::term::ReadTermInfo("").found);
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
    cfmakeraw(&raw);
    tcsetattr(program, TCSANOW, &raw);
    std::string asked;
    std::thread terminal([&] {
      const std::string want = pc::term::kQuery;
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
    const Answers a = pc::term::QueryTerminal(program, program, timeout_ms);
    const auto took = std::chrono::steady_clock::now() - start;
    terminal.join();
    EXPECT_EQ(asked, pc::term::kQuery);
    EXPECT_EQ(a.complete, answers);
    EXPECT_EQ(a.version, answers ? "tmux 3.3a" : "");
    if (answers) {
      EXPECT_LT(took, std::chrono::milliseconds(timeout_ms / 2));
    }
    close(side);
    close(program);
  }
}

}  // namespace
