// The terminal host on a pseudo-terminal, in-process: the composition root runs a test
// program with INTRO_DISPLAY=terminal on a terminal that the test types into and reads.
// What a person at a real terminal relies on: a lone Esc is the Esc key, the screen
// catches up after a slow terminal, and notices wait until the terminal is given back.
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "machine/pc.h"
#include "platform/platform.h"
#include "tests/support/boot.h"

namespace {

constexpr char kLeaveAlternateScreen[] = "\x1b[?1049l";

testpty::Terminal* terminal = nullptr;

// Runs `program` through the composition root on `pty` as the process's terminal.
int RunOn(testpty::Terminal* pty, int (*program)(), boot::Env env) {
  env["INTRO_DISPLAY"] = "terminal";
  boot::Machine run;
  run.env = env;
  terminal = pty;
  pty->Attach();
  run.Run(program);
  pty->Detach();
  pty->Settle();
  terminal = nullptr;
  return run.status;
}

// Waits in real time until a key is in the BIOS buffer or `ms` have passed.
bool KeyWithin(int ms) {
  const pc::Nanos until = pc::Now() + pc::Nanos{ms} * 1'000'000;
  while (pc::Now() < until) {
    if (KeyTest()) return true;
  }
  return false;
}

// What the terminal's keys became, as the program reads them; -1 for a key that never came.
std::vector<int> keys_read;
const char* typed = "";
size_t keys_expected = 0;

int ReadTypedKeys() {
  terminal->Type(typed);
  for (size_t i = 0; i < keys_expected; ++i) {
    // The scan code of an extended key follows its 0 at once.
    const bool scan = !keys_read.empty() && keys_read.back() == 0;
    keys_read.push_back(scan || KeyWithin(3000) ? KeyRead() : -1);
  }
  // Nothing more comes of what was typed.
  if (KeyWithin(100)) keys_read.push_back(KeyRead());
  return 0;
}

// Esc starts the terminal's key sequences, so an Esc alone is only known to be the Esc
// key when nothing follows it for a moment: and that is how a person at a terminal ends
// the program.
TEST(TerminalKeys, ALoneEscIsTheEscKeyOnceNothingFollowsIt) {
  struct Case {
    const char* name;
    const char* typed;
    std::vector<int> keys;  // as KeyRead gives them: extended keys as 0, then the scan code
  };
  const Case cases[] = {
      {"Esc alone", "\x1b", {27}},
      {"Up: Esc and its sequence at once", "\x1b[A", {0, 0x48}},
      {"a letter, then Esc alone", "q\x1b", {'q', 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpty::Terminal pty;
    ASSERT_TRUE(pty.Ok());
    keys_read.clear();
    typed = c.typed;
    keys_expected = c.keys.size();
    EXPECT_EQ(RunOn(&pty, ReadTypedKeys, {{"INTRO_CLOCK", "real"}}), 0);
    EXPECT_EQ(keys_read, c.keys);
  }
}

// The terminal answers the start-up query after the program stopped waiting for it, as
// over a slow link: the answers come in while the program reads keys, one of them begun
// within the wait and ended after it, and none of their bytes is a key; the key typed
// after them is.
TEST(TerminalKeys, AnswersToTheStartUpQueryThatComeLateAreNoKeys) {
  testpty::Terminal pty;
  ASSERT_TRUE(pty.Ok());
  // Before the run: there when the program asks, the rest not.
  pty.Type("\x1b]4;0;rgb:0000/00");
  keys_read.clear();
  typed =
      "00/aaaa\x1b\\\x1bP>|tmux 3.3a\x1b\\\x1b[?2026;2$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"
      "q";
  keys_expected = 1;
  EXPECT_EQ(RunOn(&pty, ReadTypedKeys, {{"INTRO_CLOCK", "real"}}), 0);
  EXPECT_EQ(keys_read, std::vector<int>{'q'});
}

// Every form of answer terminals give, arriving late: each palette entry ended by BEL, by
// ST or by a lone ESC as urxvt ends them, the default background, the version, several
// entries in one answer, and the first of them begun within the wait. None of it is a
// key; the key after it is.
TEST(TerminalKeys, NoFormOfAnswerBecomesAKey) {
  struct Case {
    const char* name;
    const char* before;  // there when the program asks
    std::string typed;   // the rest, while it reads keys
  };
  std::string lone_esc, bel;
  for (int i = 0; i < 16; i++) {
    lone_esc += "\x1b]4;" + std::to_string(i) + ";rgb:aaaa/5555/0000\x1b";
    bel += "\x1b]4;" + std::to_string(i) + ";rgb:aa/55/00\a";
  }
  const Case cases[] = {
      {"ended by a lone ESC", "\x1b]4;0;rgb:00",
       "00/0000/0000\x1b" + lone_esc + "\x1b]11;rgb:0000/0000/0000\x1b\x1b[?1;2cq"},
      {"ended by BEL, # colours", "\x1b]4;0;#00",
       "0000\a" + bel +
           "\x1b]11;#000000\a\x1b]4;0;rgb:0/0/0;1;"
           "rgb:a/0/0\a\x1b[?62;22cq"},
      {"ended by ST, the version", "\x1b]11;rgb:0",
       "/0/0\x1b\\\x1b]4;3;rgb:aaaa/5555/0000\x1b\\\x1bP>|XTerm(379)\x1b\\"
       "\x1b[?2026;2$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpty::Terminal pty;
    ASSERT_TRUE(pty.Ok());
    pty.Type(c.before);
    keys_read.clear();
    typed = c.typed.c_str();
    keys_expected = 1;
    EXPECT_EQ(RunOn(&pty, ReadTypedKeys, {{"INTRO_CLOCK", "real"}}), 0);
    EXPECT_EQ(keys_read, std::vector<int>{'q'});
  }
}

// A terminal that cannot address its cursor (TERM=dumb, as Emacs' shell has it) gets no
// control sequence at all when the terminal display is asked for there: only the line
// that says why nothing is shown. Its keys still reach the program.
TEST(TerminalKeys, ATerminalThatCannotShowThePictureGetsNoSequenceButGivesKeys) {
  testpty::Terminal pty;
  ASSERT_TRUE(pty.Ok());
  keys_read.clear();
  typed = "q";
  keys_expected = 1;
  EXPECT_EQ(RunOn(&pty, ReadTypedKeys, {{"INTRO_CLOCK", "real"}, {"TERM", "dumb"}}), 0);
  EXPECT_EQ(keys_read, std::vector<int>{'q'});
  const std::string out = pty.Output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("cannot show the picture (TERM=dumb)"), std::string::npos) << out;
}

// The last cell of the screen: the renderer draws it last, so once its glyph is out, the
// whole frame is.
constexpr uint8_t kLastMark = 0x02;
constexpr char kLastMarkGlyph[] = "\xE2\x98\xBB";  // U+263B
bool mark_seen = false;
bool blink_changed = false;

// The retrace the emulated clock is at, and the blink phase it shows (16 frames each).
uint64_t Retrace() {
  return pc::FrameAtTime(pc::Now());
}
uint64_t BlinkPhase() {
  return Retrace() / 16;
}

// In virtual time, so that what the terminal takes, and when, is up to the test alone.
int ChangeWhileTheTerminalIsSlow() {
  uint8_t* text = pc::Memory() + 0xB8000;
  terminal->StopReading();
  // Every cell changes at every retrace: far more than the terminal's buffer holds, so it
  // soon takes nothing and frames are dropped.
  for (int frame = 0; frame < 20; ++frame) {
    for (int cell = 0; cell < 2000; ++cell) {
      text[cell * 2] = static_cast<uint8_t>('A' + (frame + cell) % 26);
      text[cell * 2 + 1] = static_cast<uint8_t>(1 + frame % 7);
    }
    DelayMs(15);
  }
  // The last change, early in a blink phase, shown while the terminal still takes nothing.
  while (Retrace() % 16 != 2) DelayMs(1);
  const uint64_t phase = BlinkPhase();
  text[1999 * 2] = kLastMark;
  DelayMs(15);
  // From now on the screen stands still (the blink too, for the next dozen retraces),
  // and the terminal takes all it is sent.
  terminal->Read();
  for (int frame = 0; frame < 10 && !mark_seen; ++frame) {
    terminal->Settle();
    DelayMs(15);
    terminal->Settle();
    mark_seen = terminal->Holds(kLastMarkGlyph);
  }
  blink_changed = BlinkPhase() != phase;
  return 0;
}

// A frame the terminal could not take in time is dropped, and the screen it showed must
// still reach the terminal once the terminal takes output again, though nothing changes
// on the emulated screen after it.
TEST(TerminalDisplay, AScreenDroppedForASlowTerminalIsSentOnceItCatchesUp) {
  testpty::Terminal pty;
  ASSERT_TRUE(pty.Ok());
  mark_seen = blink_changed = false;
  EXPECT_EQ(RunOn(&pty, ChangeWhileTheTerminalIsSlow,
                  {{"INTRO_CLOCK", "virtual"}, {"INTRO_TERMINAL_STATS", "1"}}),
            0);
  EXPECT_FALSE(blink_changed) << "the blink changed the screen: no still screen to catch up on";
  EXPECT_TRUE(mark_seen) << "the last screen never reached the terminal while it was shown";
  // The terminal was slow indeed: the statistics line counts dropped frames.
  const std::string out = pty.Output();
  const size_t stats = out.find(" frames sent, ");
  ASSERT_NE(stats, std::string::npos) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  EXPECT_GT(std::atoi(out.c_str() + stats + 14), 0) << out.substr(stats, 40);
}

int StandStill() {
  DelayMs(1500);
  return 0;
}

// The screen held at a frame (the test hook the real-terminal tests take screenshots
// with) lets go only at a key. An answer to the start-up query that comes during the hold,
// as from the terminal outside GNU screen, which answers the device attributes itself but
// passes the colour queries on, is dropped as anywhere else: in any of its forms, however
// split, it does not let go of the hold, and the key after it does.
TEST(TerminalDisplay, AHoldLetsGoAtAKeyNotAtALateAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // typed during the first hold, a pause after each
  };
  const Case cases[] = {
      {"the default background, ended by ST", {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"}},
      {"a palette colour ended by a lone ESC, split",
       {"\x1b]4;7;rgb:e5e5/e5", "e5/e5e5\x1b", "\x1b]10;rgb:0/0/0\x1b"}},
      {"the device attributes", {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpty::Terminal pty;
    ASSERT_TRUE(pty.Ok());
    const std::string first = "intro held at frame 5 ", second = "intro held at frame 60 ";
    bool released_early = false, first_seen = false, second_seen = false;
    std::thread person([&] {
      const auto wait_for = [&](const std::string& title) {
        for (int i = 0; i < 500; i++) {
          if (pty.Holds(title)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
      };
      first_seen = wait_for(first);
      for (const std::string& r : c.reads) {
        pty.Type(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Long enough for a hold let go to reach the next one (virtual time runs fast).
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      released_early = pty.Holds(second);
      pty.Type("x");
      second_seen = wait_for(second);
      pty.Type("x");
    });
    EXPECT_EQ(
        RunOn(&pty, StandStill, {{"INTRO_CLOCK", "virtual"}, {"INTRO_TERMINAL_HOLD", "5,60"}}), 0);
    person.join();
    EXPECT_TRUE(first_seen) << "never held at frame 5";
    EXPECT_FALSE(released_early) << "the answer let go of the hold";
    EXPECT_TRUE(second_seen) << "the key did not let go of the hold";
  }
}

int NoticeDuringTheRun() {
  DosErrPrintf("a line on the program's standard error\n");
  DelayMs(100);
  return 0;
}

int WaitForAKeyThatNeverComes() {
  DelayMs(100);
  KeyRead();
  return 0;
}

// Lines for the user that are not part of the emulated screen are kept while the
// terminal shows it, and come after the terminal is given back: written on the
// alternate screen they would be lost with it.
TEST(TerminalDisplay, NoticesComeAfterTheTerminalIsGivenBack) {
  struct Case {
    const char* name;
    int (*program)();
    int status;
    const char* notice;
  };
  const Case cases[] = {
      {"the program's standard error", NoticeDuringTheRun, 0,
       "a line on the program's standard error"},
      {"the key script used up", WaitForAKeyThatNeverComes, 3, "the key script is used up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpty::Terminal pty;
    ASSERT_TRUE(pty.Ok());
    EXPECT_EQ(RunOn(&pty, c.program, {{"INTRO_CLOCK", "virtual"}}), c.status);
    const std::string out = pty.Output();
    const size_t restored = out.find(kLeaveAlternateScreen);
    const size_t notice = out.find(c.notice);
    ASSERT_NE(restored, std::string::npos);
    ASSERT_NE(notice, std::string::npos) << out;
    EXPECT_GT(notice, restored) << "the notice was written while the screen was shown";
  }
}

}  // namespace
