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
using pc::term::ColorMode;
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

TEST(TerminalCapabilities, ColourModeAndSyncFromEntryEnvironmentAndAnswers) {
  TermInfo none;
  TermInfo rgb;
  rgb.found = rgb.rgb = true;
  TermInfo sync;
  sync.found = sync.sync = true;
  Answers silent;
  Answers tmux;
  tmux.complete = true;
  tmux.version = "tmux 3.3a";
  Answers knows_sync;
  knows_sync.complete = true;
  knows_sync.sync_mode = 2;
  Answers no_sync = knows_sync;
  no_sync.sync_mode = 0;
  Answers never_sync = knows_sync;
  never_sync.sync_mode = 4;
  struct Case {
    const char* name;
    Environment env;
    TermInfo info;
    Answers answers;
    ColorMode mode;
    bool sync;
  };
  const Case kCases[] = {
      {"nothing known", {false, ""}, none, silent, ColorMode::Palette256, false},
      {"COLORTERM truecolor or 24bit", {true, ""}, none, silent, ColorMode::TrueColor, false},
      {"entry has RGB or Tc", {false, ""}, rgb, silent, ColorMode::TrueColor, false},
      {"tmux, no COLORTERM", {false, ""}, none, tmux, ColorMode::TrueColor, false},
      {"256 asked for", {true, "256"}, rgb, tmux, ColorMode::Palette256, false},
      {"24bit asked for", {false, "24bit"}, none, silent, ColorMode::TrueColor, false},
      {"entry has Sync", {false, ""}, sync, silent, ColorMode::Palette256, true},
      {"terminal knows mode 2026", {false, ""}, none, knows_sync, ColorMode::Palette256, true},
      {"terminal does not know it", {false, ""}, none, no_sync, ColorMode::Palette256, false},
      {"terminal can never set it", {false, ""}, none, never_sync, ColorMode::Palette256, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Capabilities caps = Decide(c.env, c.info, c.answers);
    EXPECT_EQ(caps.mode, c.mode);
    EXPECT_EQ(caps.features.sync, c.sync);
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
    bool found, rgb, sync;
  };
  const Case kCases[] = {
      {"intro-rgb", true, true, false},          {"intro-rgbnum", true, true, false},
      {"intro-tc", true, true, false},           {"intro-sync", true, false, true},
      {"xterm-256color", true, false, false},    {"tmux-256color", true, false, false},
      {"no-such-terminal", false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.term);
    const TermInfo info = pc::term::ReadTermInfo(c.term);
    EXPECT_EQ(info.found, c.found);
    EXPECT_EQ(info.rgb, c.rgb);
    EXPECT_EQ(info.sync, c.sync);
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
