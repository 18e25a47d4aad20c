// The page's settings from its address: read with the native program's parsers and named
// in its words, whatever the address holds.
#include "host/web/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::web::PageSettings;
using host::web::ReadPageSettings;

TEST(PageSettings, MalformedAddressesAreReadOrRefusedInTheNativeProgramsWords) {
  const struct {
    const char* query;
    const char* line;  // the bad-setting line; null when the address is good
  } kCases[] = {
      // A '%' without two hex digits stands for itself, as browsers read a form: here a
      // key script of one key, '%'.
      {"?keys=%", nullptr},
      {"?keys=Up%2",
       "intro: bad setting keys=\"Up%2\": it accepts key names (Up Down Left "
       "Right Enter Esc Space Tab Backspace Home End PgUp PgDn Ins Del F1-F10), "
       "single characters and +MS pauses of up to 86400000 ms (a day), "
       "separated by blanks; \"Up%2\" is none of these"},
      // A NUL is part of the value, not its end.
      {"?clock=virtual%00x",
       "intro: bad setting clock=\"virtual\\x00x\": it accepts real or virtual"},
      {"?hold=5%00,6",
       "intro: bad setting hold=\"5\\x00,6\": it accepts frame numbers in "
       "ascending order, separated by commas"},
      // Control characters are shown escaped, as natively.
      {"?card=%1B%5D0%3Bpwned%07",
       "intro: bad setting card=\"\\x1b]0;pwned\\x07\": it accepts the card's jumpers as "
       "A<port> I<irq> D<dma> [H<hdma>], e.g. \"A220 I7 D1 H5\": port 210-280 (three hex "
       "digits, steps of 10), IRQ 2-7, 9-12, 14 or 15, DMA 0-3, high DMA 0-7 (one digit each), "
       "each of A, I, D and H once and only as its field's letter, within the first 25 characters"},
      // What the native program refuses in its frame lists.
      {"?hold=18446744073709551616",
       "intro: bad setting hold=\"18446744073709551616\": it "
       "accepts frame numbers in ascending order, separated by "
       "commas"},
      {"?hold=5,",
       "intro: bad setting hold=\"5,\": it accepts frame numbers in ascending "
       "order, separated by commas"},
      {"?hold=,5",
       "intro: bad setting hold=\",5\": it accepts frame numbers in ascending "
       "order, separated by commas"},
      {"?hold=5,,6",
       "intro: bad setting hold=\"5,,6\": it accepts frame numbers in ascending "
       "order, separated by commas"},
      {"?hold=5,3",
       "intro: bad setting hold=\"5,3\": it accepts frame numbers in ascending "
       "order, separated by commas"},
      {"?clock=sometimes", "intro: bad setting clock=\"sometimes\": it accepts real or virtual"},
      // Empty values are the defaults, as an empty variable is natively.
      {"?clock=&card=&hold=&keys=", nullptr},
      {"?&&clock=virtual&", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    PageSettings s;
    std::string line;
    EXPECT_EQ(ReadPageSettings(c.query, &s, &line), c.line == nullptr);
    EXPECT_EQ(line, c.line ? c.line : "");
  }
}

TEST(PageSettings, ValuesAreDecodedAndRead) {
  PageSettings s;
  std::string line;
  // '+' stays a plus (a pause); %20 is a blank; names are decoded too; the last of two
  // values counts; stats stands alone.
  ASSERT_TRUE(ReadPageSettings(
      "?keys=+100%20Space&%63lock=real&clock=virtual&card=A240%20I5%20D3&hold=5,6&stats", &s,
      &line))
      << line;
  ASSERT_EQ(s.keys.size(), 2u);
  EXPECT_EQ(s.keys[0].pause_ms, 100);
  EXPECT_EQ(s.keys[1].ascii, ' ');
  EXPECT_TRUE(s.virtual_clock);
  EXPECT_EQ(s.card, "A240 I5 D3");
  EXPECT_EQ(s.jumpers.port, 0x240);
  EXPECT_EQ(s.jumpers.irq, 5);
  EXPECT_EQ(s.jumpers.dma, 3);
  EXPECT_EQ(s.holds, (std::vector<uint64_t>{5, 6}));
  EXPECT_TRUE(s.stats);

  PageSettings d;
  ASSERT_TRUE(ReadPageSettings("", &d, &line));
  EXPECT_FALSE(d.virtual_clock);
  EXPECT_FALSE(d.stats);
  EXPECT_EQ(d.card, "A220 I7 D1 H5");
  EXPECT_EQ(d.jumpers.port, 0x220);
  EXPECT_TRUE(d.keys.empty());
  EXPECT_TRUE(d.holds.empty());

  ASSERT_TRUE(ReadPageSettings("?keys=%", &d, &line));
  ASSERT_EQ(d.keys.size(), 1u);
  EXPECT_EQ(d.keys[0].ascii, '%');
}

}  // namespace
