#include "host/terminal/keys.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "fuzz/key_stream.h"

namespace {

using host::terminal::Key;
using host::terminal::KeyDecoder;
using host::terminal::KeyQueue;

std::vector<Key> Decode(const std::string& bytes, bool timeout = true) {
  KeyDecoder d;
  std::vector<Key> keys;
  d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &keys);
  if (timeout) d.Timeout(&keys);
  return keys;
}

std::string Show(const std::vector<Key>& keys) {
  std::string s;
  char buf[16];
  for (const Key& k : keys) {
    std::snprintf(buf, sizeof buf, "%d/%02X ", k.ascii, k.scan);
    s += buf;
  }
  return s;
}

TEST(KeyDecoder, BytesAndSequencesGiveBiosKeys) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  const Case kCases[] = {
      {"a", {{'a', 0x1E}}},
      {"A", {{'A', 0x1E}}},
      {"1", {{'1', 0x02}}},
      {" ", {{' ', 0x39}}},
      {"?", {{'?', 0x35}}},
      {"\r", {{13, 0x1C}}},
      {"\x7f", {{8, 0x0E}}},
      {"\b", {{8, 0x0E}}},
      {"\t", {{9, 0x0F}}},
      {"\x01", {{1, 0x1E}}},
      {"\x03", {host::terminal::kCtrlC}},
      {"\x1b[A", {{0, 0x48}}},
      {"\x1b[B", {{0, 0x50}}},
      {"\x1b[C", {{0, 0x4D}}},
      {"\x1b[D", {{0, 0x4B}}},
      {"\x1bOA", {{0, 0x48}}},
      {"\x1bOB", {{0, 0x50}}},
      {"\x1b[1;5A", {{0, 0x48}}},
      {"\x1b[H", {{0, 0x47}}},
      {"\x1b[F", {{0, 0x4F}}},
      {"\x1bOH", {{0, 0x47}}},
      {"\x1bOF", {{0, 0x4F}}},
      {"\x1b[1~", {{0, 0x47}}},
      {"\x1b[4~", {{0, 0x4F}}},
      {"\x1b[7~", {{0, 0x47}}},
      {"\x1b[8~", {{0, 0x4F}}},
      {"\x1b[2~", {{0, 0x52}}},
      {"\x1b[3~", {{0, 0x53}}},
      {"\x1b[5~", {{0, 0x49}}},
      {"\x1b[6~", {{0, 0x51}}},
      {"\x1bOP", {{0, 0x3B}}},
      {"\x1bOS", {{0, 0x3E}}},
      {"\x1b[11~", {{0, 0x3B}}},
      {"\x1b[15~", {{0, 0x3F}}},
      {"\x1b[17~", {{0, 0x40}}},
      {"\x1b[21~", {{0, 0x44}}},
      {"\x1b[[A", {{0, 0x3B}}},
      {"\x1b[[E", {{0, 0x3F}}},
      {"\x1bOM", {{13, 0x1C}}},
      {"\x1b[Z", {{0, 0x0F}}},
      // Several keys in one read, as a fast typist or a paste gives them.
      {"\x1b[B\x1b[B\r", {{0, 0x50}, {0, 0x50}, {13, 0x1C}}},
      // Sequences that are no key are swallowed whole, not typed.
      {"\x1b[I\x1b[200~x", {{'x', 0x2D}}},
      {"\x1b[99~", {}},
      // Esc then a control byte, which cannot continue a sequence: two keys at once.
      {"\x1b\r", {{27, 0x01}, {13, 0x1C}}},
      {"\x1b\x7f", {{27, 0x01}, {8, 0x0E}}},
      {"\x1b\x1b[A", {{27, 0x01}, {0, 0x48}}},
      {"\x1b\x1b", {{27, 0x01}, {27, 0x01}}},
      // A control byte inside a sequence ends it: the byte after ESC was typed with Alt,
      // the rest as keys of their own.
      {"\x1b[\r", {{0, 0x1A}, {13, 0x1C}}},
      {"\x1b[1;\x1b[B", {{0, 0x1A}, {'1', 0x02}, {';', 0x27}, {0, 0x50}}},
      // Non-ASCII bytes and NUL give no key.
      {std::string("\xc3\xa9\x00", 3), {}},
  };
  for (const Case& c : kCases) {
    std::string printable;
    for (char ch : c.bytes) printable += ch == 27 ? std::string("ESC") : std::string(1, ch);
    EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << "bytes: " << printable;
  }
}

TEST(KeyDecoder, LoneEscWaitsOnlyForTheTimeout) {
  KeyDecoder d;
  std::vector<Key> keys;
  d.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, &keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(d.Pending());
  d.Timeout(&keys);
  EXPECT_EQ(Show(keys), Show({{27, 0x01}}));
  EXPECT_FALSE(d.Pending());
  d.Timeout(&keys);
  EXPECT_EQ(keys.size(), 1u) << "a second timeout adds nothing";
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
  KeyDecoder d;
  std::vector<Key> keys;
  for (const char* part : {"\x1b", "[", "1", "5", "~"}) {
    d.Feed(reinterpret_cast<const uint8_t*>(part), 1, &keys);
  }
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Show(keys), Show({{0, 0x3F}}));
  // An unfinished sequence at the timeout: Esc and the bytes as keys of their own.
  keys.clear();
  d.Feed(reinterpret_cast<const uint8_t*>("\x1b["), 2, &keys);
  EXPECT_TRUE(keys.empty());
  d.Timeout(&keys);
  EXPECT_EQ(Show(keys), Show({{0, 0x1A}})) << "ESC [ alone is Alt+[";
}

// What terminals send for Alt with a key (ESC, then the key's character) is the PC's Alt
// key: 0, then the Alt scan code, and never the Esc key that ends the program on the menu.
TEST(KeyDecoder, AltKeysAsAPcKeyboardGivesThem) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  const Case kCases[] = {
      {"\x1bx", {{0, 0x2D}}},  // Alt+X
      {"\x1bX", {{0, 0x2D}}},  // Alt+Shift+X: the same key
      {"\x1b"
       "a",
       {{0, 0x1E}}},
      {"\x1bq", {{0, 0x10}}},
      {"\x1bm", {{0, 0x32}}},
      {"\x1b"
       "1",
       {{0, 0x78}}},  // the digit row has Alt codes of its own
      {"\x1b!", {{0, 0x78}}},
      {"\x1b"
       "0",
       {{0, 0x81}}},
      {"\x1b-", {{0, 0x82}}},
      {"\x1b=", {{0, 0x83}}},
      {"\x1b;", {{0, 0x27}}},
      {"\x1b,", {{0, 0x33}}},
      {"\x1b/", {{0, 0x35}}},
      {"\x1b`", {{0, 0x29}}},
      {"\x1b\\", {{0, 0x2B}}},
      {"\x1b]", {{0, 0x1B}}},
      {"\x1b ", {{' ', 0x39}}},  // Alt+Space types a space
      // ESC [ and ESC O start sequences; alone at the timeout they are Alt+[ and Alt+O.
      {"\x1b[", {{0, 0x1A}}},
      {"\x1bO", {{0, 0x18}}},
      // Several in one read, with plain keys and sequences between them.
      {"\x1bxq\x1b[A\x1bx", {{0, 0x2D}, {'q', 0x10}, {0, 0x48}, {0, 0x2D}}},
      {"\x1b\x1bx", {{27, 0x01}, {0, 0x2D}}},
  };
  for (const Case& c : kCases) {
    std::string printable;
    for (char ch : c.bytes) printable += ch == 27 ? std::string("ESC") : std::string(1, ch);
    EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys)) << "bytes: " << printable;
  }
}

// Keys as the terminal types them: the decoder's keys into the queue, the queue into a
// BIOS buffer of 15 keys that the program empties at its pace. Whatever floods in, no
// more than the BIOS buffer and the queue's bound wait, the first keys typed are the ones
// kept, and nothing is lost while there is room.
TEST(KeyQueue, FloodsKeepOnlyWhatTheBiosBufferAndTheBoundHold) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t read;         // bytes the terminal hands on at a time
    int taken_per_read;  // keys the program takes after each read
    size_t kept;         // keys that reach the BIOS buffer in all
    Key first;
  };
  auto times = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
  };
  const size_t kHeld = 15 + KeyQueue::kBound;
  const Case kCases[] = {
      {"10 KB pasted", times("paste me ", 1200), 256, 0, kHeld, {'p', 0x19}},
      {"30 Enters", times("\r", 30), 256, 0, kHeld, {13, 0x1C}},
      {"30 Enters one by one", times("\r", 30), 1, 0, kHeld, {13, 0x1C}},
      {"a held arrow", times("\x1b[B", 400), 256, 0, kHeld, {0, 0x50}},
      {"Alt+X held", times("\x1bx", 400), 256, 0, kHeld, {0, 0x2D}},
      {"a few keys", "\x1b[B\x1b[B\r\x1b", 256, 0, 4, {0, 0x50}},
      {"exactly what fits", times("a", 19), 256, 0, 19, {'a', 0x1E}},
      // A program that keeps up with the typing gets every key.
      {"typing it keeps up with", times("abcd", 500), 8, 8, 2000, {'a', 0x1E}},
      // One that takes a key per read gets one more key per read.
      {"a slow program", times("z", 256 * 10), 256, 1, kHeld + 9, {'z', 0x2C}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    KeyQueue queue;
    std::deque<Key> bios;
    size_t kept = 0;
    Key first{};
    auto take = [&](const Key& k) {
      if (bios.size() >= 15) return false;
      if (kept++ == 0) first = k;
      bios.push_back(k);
      return true;
    };
    for (size_t at = 0; at < c.bytes.size(); at += c.read) {
      const size_t n = std::min(c.read, c.bytes.size() - at);
      std::vector<Key> keys;
      decoder.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data() + at), n, &keys);
      for (const Key& k : keys) {
        queue.Push(k);
        queue.Drain(take);
        EXPECT_LE(queue.Size(), KeyQueue::kBound);
      }
      for (int t = 0; t < c.taken_per_read && !bios.empty(); t++) bios.pop_front();
      queue.Drain(take);
    }
    std::vector<Key> keys;
    decoder.Timeout(&keys);
    for (const Key& k : keys) {
      queue.Push(k);
      queue.Drain(take);
    }
    // What the program takes after the flood: everything still waiting.
    while (!bios.empty()) {
      bios.clear();
      queue.Drain(take);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(Show({first}), Show({c.first}));
    EXPECT_EQ(queue.Size(), 0u);
  }
}

// The terminal's answers to the start-up query, when they come after the program stopped
// waiting for them (a slow link), and a sequence longer than any key's: none of their
// bytes is typed, in one read or split across reads with the lone-Esc timer running out
// between them; the keys around them are. ESC ] and ESC P that open no answer are still
// Alt with ] or P.
TEST(KeyDecoder, LateAnswersAndOverlongSequencesAreNoKeys) {
  const Key a{'a', 0x1E}, q{'q', 0x10}, enter{13, 0x1C};
  const std::string palette = "\x1b]4;0;rgb:0000/0000/aaaa\x1b\\";
  struct Case {
    const char* what;
    std::vector<std::string> reads;  // the timer runs out after each
    std::vector<Key> keys;
  };
  const Case kCases[] = {
      {"palette colour, ended by ST", {"a" + palette + "q"}, {a, q}},
      {"palette colour, ended by BEL", {"\x1b]4;0;rgb:0000/0000/aaaa\aq"}, {q}},
      {"palette colour, split", {"a\x1b]4;0;rg", "b:0000/00", "00/aaaa\x1b", "\\q"}, {a, q}},
      {"the opening cut by the timer",
       {"\x1b]", "4;0q"},
       {{0, 0x1B}, {'4', 0x05}, {';', 0x27}, {'0', 0x0B}, q}},
      {"palette colour in # form, ended by BEL", {"\x1b]4;3;#aa5500\aq"}, {q}},
      {"palette colours, several in one", {"\x1b]4;0;rgb:0/0/0;1;rgb:a/0/0\x1b\\q"}, {q}},
      // urxvt ends each answer with a lone ESC.
      {"ended by a lone ESC, the next answer after it",
       {"a\x1b]4;0;rgb:0000/0000/0000\x1b\x1b]4;1;rgb:aaaa/0000/0000\x1b\x1b[?1;2cq"},
       {a, q}},
      {"ended by a lone ESC, a key after it", {"\x1b]4;0;rgb:0/0/0\x1bq"}, {q}},
      {"ended by a lone ESC, the timer out, then a key", {"\x1b]4;0;rgb:0/0/0\x1b", "q"}, {q}},
      {"ended by a lone ESC, the timer out, then Enter", {"\x1b]4;0;rgb:0/0/0\x1b", "\r"}, {enter}},
      {"ST split by the timer", {"\x1b]4;0;rgb:0/0/0\x1b", "\\q"}, {q}},
      {"default background", {"\x1b]11;rgb:0000/0000/0000\x1b\\q"}, {q}},
      {"default foreground, ended by a lone ESC", {"\x1b]10;rgb:ffff/ffff/ffff\x1bq"}, {q}},
      {"default background, ended by a lone ESC, split",
       {"\x1b]11;", "rgb:0/0", "/0\x1b", "\x1b[?1;2cq"},
       {q}},
      {"terminal version", {"\x1bP>|tmux 3.3a\x1b\\q"}, {q}},
      {"terminal version in UTF-8, split", {"\x1bP>|t\xc3", "\xa9rm 1\x1b\\"}, {}},
      {"synchronized updates mode", {"\x1b[?2026;2$yq"}, {q}},
      {"device attributes, longer than any key",
       {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29;30;31c", "q"},
       {q}},
      {"an overlong sequence split", {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;", "15;16;17~q"}, {q}},
      {"an overlong sequence cut by Enter",
       {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15\rq"},
       {enter, q}},
      {"an answer cut by Enter", {"\x1b]4;0;rgb\rq"}, {enter, q}},
      // ST split by the timer: an Esc there is ST's first half, not the Esc key.
      {"an answer cut by a sequence split", {"\x1b]4;0;rgb", "\x1b", "[Aq"}, {{0, 0x48}, q}},
      {"an answer cut by a sequence", {"\x1b]4;0;rgb\x1b[Aq"}, {{0, 0x48}, q}},
      {"Alt+]", {"\x1b]"}, {{0, 0x1B}}},
      {"Alt+] then a key", {"\x1b]q"}, {{0, 0x1B}, q}},
      {"Alt+P then a key", {"\x1bPq"}, {{0, 0x19}, q}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d;
    std::vector<Key> keys;
    for (const std::string& read : c.reads) {
      d.Feed(reinterpret_cast<const uint8_t*>(read.data()), read.size(), &keys);
      d.Timeout(&keys);
    }
    EXPECT_EQ(Show(keys), Show(c.keys));
  }
  // A string that opens as an answer and never ends is dropped for at most its bound.
  KeyDecoder d;
  std::vector<Key> keys;
  const std::string endless = "\x1b]4;" + std::string(KeyDecoder::kLongestAnswer - 4, '0') + "q";
  d.Feed(reinterpret_cast<const uint8_t*>(endless.data()), endless.size(), &keys);
  EXPECT_EQ(Show(keys), Show({q}));
}

// The fuzz target's properties on many random streams, made of the bytes sequences are
// built from: whatever came before, the next key is read as that key, and the queue
// never holds more than its bound.
TEST(KeyDecoder, RandomStreamsEndReadyForTheNextKey) {
  const char kAlphabet[] = "\x1b\x1b\x1b[[[OOO0123456789;;~~ABCDHFPQRSZMx \r\x7f\x03\x80\xff";
  std::mt19937 random(11);
  for (int round = 0; round < 20000; round++) {
    std::vector<uint8_t> stream(random() % 200);
    for (uint8_t& b : stream) {
      // Control bytes of the stream's framing are any byte; the rest mostly from the
      // alphabet, sometimes any byte at all.
      b = random() % 4 == 0 ? static_cast<uint8_t>(random())
                            : static_cast<uint8_t>(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    }
    const std::string fault = keystream::Check(stream.data(), stream.size());
    ASSERT_EQ(fault, "") << "round " << round;
  }
}

}  // namespace
