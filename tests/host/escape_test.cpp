// Text from outside as messages print it: nothing in it can act on the terminal, and
// what is printable stays as it is.
#include "host/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row pairs raw bytes with the exact text expected. The rows fix these rules: a rejected byte
// becomes \x and two lower-case hex digits, byte by byte, and a backslash is doubled, so a literal
// \x1b in the input can't be mistaken for an escape. After a broken sequence plain text resumes at
// once: e2 96 x gives \xe2\x96x, with the x kept.
TEST(Escaped, ControlsAndInvalidBytesAsHexEscapes) {
  struct Case {
    const char* name;
    // std::string, since a row may hold a NUL: the C0 row passes its length, 9, or the text would
    // end before \0.
    std::string text, shown;
  };
  // Literals are split where a hex digit follows an escape: "\x9b2J" unsplit would read the 2 as
  // part of the number.
  const Case kCases[] = {
      {"plain ASCII", "intro.xm A220 I7 D1", "intro.xm A220 I7 D1"},
      {"empty", "", ""},
      {"window title and clear screen", "\x1b]2;PWNED\a\x1b[2J", "\\x1b]2;PWNED\\x07\\x1b[2J"},
      {"C0 controls", std::string("a\tb\nc\rd\0e", 9), "a\\x09b\\x0ac\\x0dd\\x00e"},
      {"DEL", "x\x7fy", "x\\x7fy"},
      {"backslash", "C:\\INTRO", "C:\\\\INTRO"},
      {"valid UTF-8 stays", "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x8e\xb5",
       "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x8e\xb5"},
      {"C1 control (CSI) as UTF-8",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J"},
      {"C1 control as a lone byte",
       "\x9b"
       "2J",
       "\\x9b"
       "2J"},
      {"Latin-1 byte", "caf\xe9", "caf\\xe9"},
      {"code page 437 bytes", "\xb0\xb1\xb2\xdb", "\\xb0\\xb1\\xb2\\xdb"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a\\x80"
       "b"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "ab\xe2\x96", "ab\\xe2\\x96"},
      {"cut short by ASCII",
       "\xe2\x96"
       "x",
       "\\xe2\\x96"
       "x"},
      {"lead byte then an escape", "\xc3\x1b[m", "\\xc3\\x1b[m"},
      {"0xFF and 0xFE", "\xff\xfe", "\\xff\\xfe"},
      // Format characters show nothing and change how the text around them reads: a
      // right-to-left override would print "intro.xm" backwards as "mx.ortni".
      {"right-to-left override",
       "\xe2\x80\xae"
       "mx.ortni",
       "\\xe2\\x80\\xae"
       "mx.ortni"},
      {"bidi isolates and marks",
       "a\xe2\x81\xa6"
       "b\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
       "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9\\xe2\\x80\\x8f\\xd8\\x9c"},
      {"zero-width space and byte-order mark", "\xe2\x80\x8b\xef\xbb\xbf",
       "\\xe2\\x80\\x8b\\xef\\xbb\\xbf"},
      {"line separator", "a\xe2\x80\xa8z", "a\\xe2\\x80\\xa8z"},
      {"soft hyphen", "in\xc2\xadtro", "in\\xc2\\xadtro"},
      {"tag character", "\xf3\xa0\x80\x81", "\\xf3\\xa0\\x80\\x81"},
      {"neighbours of format characters stay", "\xe2\x80\x90\xe2\x80\xaf\xef\xbb\xbe",
       "\xe2\x80\x90\xe2\x80\xaf\xef\xbb\xbe"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(host::Escaped(c.text), c.shown) << c.name;
  }
}

TEST(Escaped, NoControlSurvivesAnyInput) {
  // Every pair of bytes, alone and after a lead byte of each length.
  for (const std::string lead : {"", "\xc3", "\xe2\x96", "\xf0\x9f\x8e"}) {
    for (int a = 0; a < 256; a++) {
      // Steps of 7 give 37 second bytes, 0 to 252; with 256 first bytes and four leads, 37,888
      // strings.
      for (int b = 0; b < 256; b += 7) {
        // Appending a char keeps a zero byte. Some pairs complete their lead: e2 96 with 88 is a
        // valid block character.
        const std::string text = lead + static_cast<char>(a) + static_cast<char>(b);
        const std::string shown = host::Escaped(text);
        for (char c : shown) {
          // Where char is signed, 0xc3 would be negative and fail the range test below.
          const auto u = static_cast<unsigned char>(c);
          // Bytes from 0x80 up pass, as valid UTF-8 is kept; C1 controls are covered by the table
          // above.
          ASSERT_TRUE(u >= 0x20 && u != 0x7F)
              << "byte " << int(u) << " in the escape of " << host::Escaped(text);
        }
      }
    }
  }
}

}  // namespace
