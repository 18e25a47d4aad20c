// The BIOS type-ahead buffer, the DOS key read, and the key script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/core.h"
#include "machine/keyscript.h"
#include "tests/support/boot.h"

namespace {

// One script token and the single ScriptKey it must parse to. A pause_ms of -1 marks a key; zero
// or more marks a pause, whose ascii and scan are not compared.
struct Good {
  const char* token;
  int ascii, scan, pause_ms;
};

TEST(KeyScript, ParsesEveryKindOfToken) {
  // A lone "+" is the plus key, while "+0" is a pause of no length, so zero could not serve as the
  // mark for a key.
  const Good table[] = {
      {"Up", 0, 0x48, -1},     {"Down", 0, 0x50, -1},      {"Left", 0, 0x4B, -1},
      {"Right", 0, 0x4D, -1},  {"Home", 0, 0x47, -1},      {"End", 0, 0x4F, -1},
      {"PgUp", 0, 0x49, -1},   {"PgDn", 0, 0x51, -1},      {"Ins", 0, 0x52, -1},
      {"Del", 0, 0x53, -1},    {"F1", 0, 0x3B, -1},        {"F10", 0, 0x44, -1},
      {"Enter", 13, 0x1C, -1}, {"Esc", 27, 0x01, -1},      {"Space", 32, 0x39, -1},
      {"Tab", 9, 0x0F, -1},    {"Backspace", 8, 0x0E, -1}, {"a", 'a', 0x1E, -1},
      {"Q", 'Q', 0x10, -1},    {"1", '1', 0x02, -1},       {"+", '+', 0x0D, -1},
      {"/", '/', 0x35, -1},    {"+250", 0, 0, 250},        {"+0", 0, 0, 0},
  };
  for (const Good& g : table) {
    std::vector<pc::ScriptKey> keys;
    std::string bad;
    ASSERT_TRUE(pc::ParseKeyScript(g.token, &keys, &bad)) << g.token;
    ASSERT_EQ(keys.size(), 1u) << g.token;
    EXPECT_EQ(keys[0].pause_ms, g.pause_ms) << g.token;
    if (g.pause_ms < 0) {
      EXPECT_EQ(keys[0].ascii, g.ascii) << g.token;
      EXPECT_EQ(keys[0].scan, g.scan) << g.token;
    }
  }
}

TEST(KeyScript, RejectsBadTokensAndNamesThem) {
  const char* const table[] = {"F11", "F0",           "Upp",      "ab",          "+12a",
                               "+-5", "+99999999999", "\xC3\xA9", "Enter Escape"};
  // Matches the table above index by index. Only the last entry differs: "Enter" parses, so just
  // "Escape" is reported and not the whole script.
  const char* const named[] = {"F11", "F0",           "Upp",      "ab",    "+12a",
                               "+-5", "+99999999999", "\xC3\xA9", "Escape"};
  for (size_t i = 0; i < std::size(table); ++i) {
    std::vector<pc::ScriptKey> keys;
    std::string bad;
    EXPECT_FALSE(pc::ParseKeyScript(table[i], &keys, &bad)) << table[i];
    EXPECT_EQ(bad, named[i]);
  }
}

TEST(KeyScript, SplitsOnAnyBlanks) {
  std::vector<pc::ScriptKey> keys;
  std::string bad;
  ASSERT_TRUE(pc::ParseKeyScript("  Up\ta \n +100   Enter ", &keys, &bad));
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].scan, 0x48);
  EXPECT_EQ(keys[1].ascii, 'a');
  EXPECT_EQ(keys[2].pause_ms, 100);
  EXPECT_EQ(keys[3].ascii, 13);
  // The vector still holds the four keys parsed above, so an empty script must both succeed and
  // clear the output.
  ASSERT_TRUE(pc::ParseKeyScript("", &keys, &bad));
  EXPECT_TRUE(keys.empty());
}

TEST(Keyboard, BufferHoldsFifteenKeysAndExtendedKeysReadAsZeroThenScan) {
  int status = boot::Run([] {
    // Round the ring a few times so that the wrap at its end is crossed.
    for (int round = 0; round < 3; ++round) {
      // The ring has (0x3E - 0x1E) / 2 = 16 words and one stays free, so that head equal to tail
      // can only mean empty. Each round moves both on by 15, so the three rounds start at slots 0,
      // 15 and 14 relative to the first.
      for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc::KeyboardPush(static_cast<uint8_t>('a' + i), 0));
      EXPECT_FALSE(pc::KeyboardPush('z', 0)) << "the 16th key";
      EXPECT_NE(KeyTest(), 0);
      EXPECT_NE(KeyTest(), 0) << "a test consumes nothing";
      // Also proves that the refused 'z' overwrote nothing and that order survives the wrap.
      for (int i = 0; i < 15; ++i) EXPECT_EQ(KeyRead(), 'a' + i);
      // Head and tail stay inside the buffer's words.
      for (uint32_t at : {0x41Au, 0x41Cu}) {
        uint16_t p = pc::MemWord(at);
        EXPECT_GE(p, 0x1E);
        EXPECT_LT(p, 0x3E);
        EXPECT_EQ(p % 2, 0);
      }
    }
    EXPECT_TRUE(pc::KeyboardPush(0, 0x48));
    EXPECT_TRUE(pc::KeyboardPush(13, 0x1C));
    EXPECT_TRUE(pc::KeyboardPush(0xE0, 0x50));  // the grey keys of an enhanced keyboard
    // Three keys take five reads: an extended key gives 0 and then its scan code, whether its
    // character was pushed as 0 or 0xE0, while Enter gives 13 alone.
    EXPECT_EQ(KeyRead(), 0);
    EXPECT_EQ(KeyRead(), 0x48);
    EXPECT_EQ(KeyRead(), 13);
    EXPECT_EQ(KeyRead(), 0);
    EXPECT_EQ(KeyRead(), 0x50);
    // The BIOS layout: the word at the head is scan << 8 | character.
    pc::KeyboardPush('k', 0x25);
    // Must come before the read below, which moves the head past this word. The head is an offset
    // from 0x400, and 'k' is 0x6B, so the word is 0x256B.
    EXPECT_EQ(pc::MemWord(0x400 + pc::MemWord(0x41A)), 0x2500 | 'k');
    EXPECT_EQ(KeyRead(), 'k');
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// DOS's flush of the type-ahead (INT 21h AX=0C00h) empties the BIOS buffer, drops the
// scan code an extended key left for the next read, and keys typed after it read as usual.
TEST(Keyboard, DosFlushEmptiesTheTypeAhead) {
  int status = boot::Run([] {
    RmRegs flush{};
    for (int keys : {0, 1, 15}) {
      for (int i = 0; i < keys; ++i) pc::KeyboardPush(static_cast<uint8_t>('a' + i), 0);
      flush = RmRegs{};
      flush.x.ax = 0x0C00;
      RealModeInt(0x21, &flush);
      EXPECT_EQ(pc::KeyboardCount(), 0) << keys << " keys";
    }
    pc::KeyboardPush(0, 0x48);
    pc::KeyboardPush('q', 0x10);
    EXPECT_EQ(KeyRead(), 0);  // the extended key's first half
    flush = RmRegs{};
    flush.x.ax = 0x0C00;
    RealModeInt(0x21, &flush);
    pc::KeyboardPush('k', 0x25);
    EXPECT_EQ(KeyRead(), 'k') << "neither the scan code nor the key behind it is left";
    EXPECT_EQ(pc::KeyboardCount(), 0);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Keyboard, ScriptLongerThanTheBufferLosesNoKey) {
  // Static so that the lambda, which captures nothing, can reach it; cleared because a static
  // outlives one run of the test.
  static std::string got;
  got.clear();
  std::string script;
  for (char c = 'a'; c <= 't'; ++c) script += std::string(1, c) + " ";
  int status = boot::Run(
      [] {
        // Exactly the script's twenty keys, five more than the buffer holds. One more read would
        // end the run with status 3.
        for (int i = 0; i < 20; ++i) got += static_cast<char>(KeyRead());
        return 0;
      },
      {{"INTRO_KEYS", script}});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, "abcdefghijklmnopqrst");
}

TEST(Keyboard, PausesDelayTheNextKeyAndAUsedUpScriptEndsTheRun) {
  static std::vector<std::pair<int, pc::Nanos>> reads;
  static bool hook_ran;
  reads.clear();
  hook_ran = false;
  testing::internal::CaptureStderr();
  int status = boot::Run(
      [] {
        pc::OnExit([] { hook_ran = true; });
        // Needs no exit of its own: once the script is used up, KeyRead ends the run instead of
        // returning.
        for (;;) {
          int key = KeyRead();
          reads.emplace_back(key, pc::Now());
        }
        return 0;
      },
      {{"INTRO_KEYS", "a +100 b +250 Up"}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(hook_ran);
  EXPECT_NE(err.find("key script"), std::string::npos) << err;
  // Three keys but four reads, since Up is read as 0 and then 0x48. The assertion also guards the
  // indexing below.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0].first, 'a');
  EXPECT_LT(reads[0].second, 1'000'000);
  EXPECT_EQ(reads[1].first, 'b');
  EXPECT_GE(reads[1].second, 100'000'000);
  EXPECT_LT(reads[1].second, 115'000'000);  // within a frame of the pause's end
  EXPECT_EQ(reads[2].first, 0);
  // Pauses add up: 100 ms before b, then 250 ms more before Up.
  EXPECT_GE(reads[2].second, 350'000'000);
  EXPECT_EQ(reads[3].first, 0x48);
}

TEST(Keyboard, KeyTestPollLetsTimePassUntilTheScriptedKey) {
  static pc::Nanos seen_at;
  static int polls;
  seen_at = 0;
  polls = 0;
  int status = boot::Run(
      [] {
        while (!KeyTest()) ++polls;
        seen_at = pc::Now();
        EXPECT_EQ(KeyRead(), 'x');
        KeyTest();  // nothing more can come: the run ends here
        ADD_FAILURE() << "KeyTest returned with the script used up";
        return 0;
      },
      {{"INTRO_KEYS", "+500 x"}});
  // Status 3 shows that the last KeyTest ended the run; reaching the return would have given 0.
  EXPECT_EQ(status, 3);
  EXPECT_GE(seen_at, 500'000'000);
  // A frame lasts about 14.3 ms, so 15 ms covers one poll's overshoot.
  EXPECT_LT(seen_at, 515'000'000);
  // Each poll that found nothing ran to the next event (a retrace at most 14.3 ms away).
  EXPECT_LE(polls, 40);
}

}  // namespace
