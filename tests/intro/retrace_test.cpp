// The retrace wait on a scripted input status register, where time is what the script
// says: the card's interrupt can hold the processor across a retrace pulse, which the
// emulated PC (whose processor takes no time) never shows. palette.cpp is built here
// alone, on a port of this file's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "intro/intro.h"
#include "platform/platform.h"
#include "xm/xm.h"

unsigned char* VGA = nullptr;

namespace {

// The status register's readings, one character a read: 'a' the display enabled, 'b'
// disabled (a blanking) with no retrace, 'r' the retrace pulse; 'R' a pulse and 'E' a
// blanking reading at which a wait must end; '|' between two reads is the card's
// interrupt, which moves the song on by a row. Past its end the script reads as the pulse,
// so that a wait that overruns it ends.
std::string script;
size_t reads = 0;  // the readings taken

uint8_t Reading() {
  while (reads < script.size() && script[reads] == '|') {
    ++ModStatus.CurrRow;
    script.erase(reads, 1);
  }
  if (reads >= script.size()) return 0x09;
  const char c = script[reads++];
  return c == 'a' ? 0x00 : c == 'b' || c == 'E' ? 0x01 : 0x09;
}

std::string Repeat(char c, int n) {
  return std::string(static_cast<size_t>(n), c);
}

// Pieces of a frame: the blanking after the pulse, n lines of the display (each with its
// own short blanking first), the blanking before the pulse.
const std::string kAfter = Repeat('b', 200);
std::string Lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Repeat('b', 10) + Repeat('a', 40);
  return s;
}
const std::string kBefore = Repeat('b', 100);
// The 64th reading of the blanking before the pulse ends a wait there.
const std::string kBeforeEnding = Repeat('b', 63) + "E" + Repeat('b', 36);

struct Case {
  const char* what;
  std::string readings;
};

}  // namespace

uint8_t PortIn(uint16_t port) {
  return port == 0x3DA ? Reading() : 0xFF;
}
void PortOut(uint16_t, uint8_t) {}

namespace {

TEST(RetraceWait, CountsEachRetraceOnceAlsoWhenTheInterruptCoveredItsPulse) {
  const std::string frame = kAfter + Lines(20) + kBefore;
  const std::vector<Case> cases = {
      {"retraces", "rr" + frame + "R" + frame + "R"},
      // The interrupt covered the pulse and ended in the blanking after it: the wait counts
      // that retrace at its 64th reading of the blanking; the next wait lets the blanking
      // end before it looks for the next pulse.
      {"a pulse under the interrupt", "rr" + kAfter + Lines(19) + Repeat('a', 40) + "|" +
                                          Repeat('b', 63) + "E" + Repeat('b', 150) + Lines(20) +
                                          kBefore + "R"},
      // The interrupt ended in the display: the blanking before the pulse ends the wait at its
      // 64th reading, early, inside the blanking; the next wait lets the pulse and the
      // blanking after it pass.
      {"an interrupt inside the display",
       "rr" + kAfter + Lines(10) + "|" + Lines(10) + kBeforeEnding + "rr" + frame + "R"},
      // After the interrupt, a line's own blanking (10 readings) is not the frame's.
      {"a line's blanking after the interrupt", "rr" + kAfter + Lines(5) + "|" + Repeat('b', 10) +
                                                    Lines(5) + kBeforeEnding + "rr" + frame + "R"},
      // The interrupt in the blanking right after the pulse of the last step: that blanking is
      // the last retrace's, since the wait has not seen the display yet; the wait ends in
      // the blanking before the next pulse.
      {"an interrupt in the blanking after the step's retrace",
       "rr" + Repeat('b', 50) + "|" + Repeat('b', 150) + Lines(20) + kBeforeEnding + "rr" + frame +
           "R"},
      // Without an interrupt a long blanking is the one before the pulse.
      {"no interrupt", "rr" + kAfter + Lines(3) + Repeat('b', 300) + "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script = c.readings;
    reads = 0;
    ModStatus.CurrRow = 0;
    std::vector<size_t> ends;  // where the waits must end: after each marked reading
    size_t at = 0;
    for (char ch : script) {
      if (ch == '|') continue;
      ++at;
      if (ch == 'R' || ch == 'E') ends.push_back(at);
    }
    for (size_t w = 0; w < ends.size(); ++w) {
      WaitForRetrace();
      ASSERT_EQ(reads, ends[w]) << "wait " << w;
    }
  }
}

}  // namespace
