#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/keys.h"

namespace {

using pc::term::Key;
using pc::term::KeyDecoder;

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
      {"\x03", {pc::term::kCtrlC}},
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
      // Esc then a byte that cannot continue a sequence: two keys at once.
      {"\x1bx", {{27, 0x01}, {'x', 0x2D}}},
      {"\x1b\r", {{27, 0x01}, {13, 0x1C}}},
      {"\x1b\x1b[A", {{27, 0x01}, {0, 0x48}}},
      // A control byte inside a sequence ends it: what came so far is typed as is.
      {"\x1b[\r", {{27, 0x01}, {'[', 0x1A}, {13, 0x1C}}},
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
  EXPECT_EQ(Show(keys), Show({{27, 0x01}, {'[', 0x1A}}));
}

}  // namespace
