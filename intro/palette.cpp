// The 16 DAC colours, their model in 16.16 fixed point, and the 63-frame fades.
#include "../platform/platform.h"
#include "../xm/xm.h"
#include "intro.h"

// The standard text palette, entries 0-15: black, blue, green, cyan, red, magenta,
// brown, grey, then dark grey and the bright ones.
const int8_t OrgPal[48] = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42,  // 0-3
    42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,  // 4-7
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63,  // 8-11
    63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63,  // 12-15
};
int32_t Col[48];
int32_t Fade[48];

namespace {
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kDisplayDisabled = 0x01;  // horizontal or vertical blanking
constexpr int kBlankReads = 64;
constexpr int kSteps = 63;

// The increment that covers the distance from `from` to `level` in 64 steps, truncated
// toward zero.
int32_t Increment(int8_t level, int32_t from) {
  return (level * 65536 - from) / 64;
}

// Where the song is: the card's interrupt moves it on, a row at a time.
int32_t SongPlace() {
  return *reinterpret_cast<volatile int32_t*>(&ModStatus.CurrRow) +
         (*reinterpret_cast<volatile int32_t*>(&ModStatus.CurrPattern) << 8);
}
}  // namespace

void setpalette(int color, int red, int green, int blue) {
  PortOut(kDacWriteIndex, static_cast<uint8_t>(color));
  PortOut(kDacData, static_cast<uint8_t>(red));
  PortOut(kDacData, static_cast<uint8_t>(green));
  PortOut(kDacData, static_cast<uint8_t>(blue));
}

// Returns at the start of the next vertical retrace. The retrace bit is set for the
// retrace pulse alone, 2 of the frame's 449 lines; when the card's interrupt held the
// processor across it, the retrace has begun all the same, and the vertical blanking
// around it (47 lines with the display disabled) is still on when the processor comes
// back, or about to begin: a wait that saw the display enabled, then the song moved on
// (the interrupt ran), and finds the display disabled with no retrace for kBlankReads reads
// in a row, counts that retrace and returns, still inside the blanking. A line's own
// blanking (a fifth of its 32 µs) is over long before that many reads: a read of the
// status register takes about a microsecond on the ISA bus, no less than 0.2 µs on any
// bus.
//
// A wait that returned so is still inside that blanking, before the pulse or after it: the
// next wait first lets it end (the display enabled again), so that each frame gets one
// step.
void WaitForRetrace() {
  static bool inside_blanking = false;
  if (inside_blanking) {
    while (PortIn(kInputStatus) & kDisplayDisabled) {
    }
    inside_blanking = false;
  }
  while (PortIn(kInputStatus) & kVerticalRetrace) {
  }
  const int32_t place = SongPlace();
  bool shown = false;  // the display seen enabled since the retrace before
  int blank = 0;       // reads in a row with the display disabled and no retrace
  for (;;) {
    const uint8_t status = PortIn(kInputStatus);
    if (status & kVerticalRetrace) return;
    if (!(status & kDisplayDisabled)) {
      shown = true;
      blank = 0;
    } else if (shown && ++blank >= kBlankReads && SongPlace() != place) {
      inside_blanking = true;
      return;
    }
  }
}

// Moves all 16 colours 63/64 of the way to their targets, one step per frame: black for
// t = 1, otherwise the standard palette; entries 1 and 7 always go to the given levels.
// A fade to black also slides the rows below a rising boundary down by one each frame.
void FadeUp(int red, int gren, int blue, int red1, int gren1, int blue1, int t) {
  const int8_t r7 = static_cast<int8_t>(red), g7 = static_cast<int8_t>(gren),
               b7 = static_cast<int8_t>(blue);
  const int8_t r1 = static_cast<int8_t>(red1), g1 = static_cast<int8_t>(gren1),
               b1 = static_cast<int8_t>(blue1);
  const bool to_black = static_cast<int8_t>(t) == 1;

  for (int i = 0; i < 48; ++i) Fade[i] = Increment(to_black ? 0 : OrgPal[i], Col[i]);
  Fade[3] = Increment(r1, Col[3]);
  Fade[4] = Increment(g1, Col[4]);
  Fade[5] = Increment(b1, Col[5]);
  Fade[21] = Increment(r7, Col[21]);
  Fade[22] = Increment(g7, Col[22]);
  Fade[23] = Increment(b7, Col[23]);

  for (int s = 0; s < kSteps; ++s) {
    WaitForRetrace();
    for (int n = 0; n < 16; ++n) {
      int32_t* c = &Col[n * 3];
      const int32_t* f = &Fade[n * 3];
      c[0] += f[0];
      c[1] += f[1];
      c[2] += f[2];
      setpalette(n, c[0] >> 16, c[1] >> 16, c[2] >> 16);
    }
    if (to_black) {
      const int k = (63 - s) / 3;
      for (int y = 24; y > k; --y) {
        unsigned char* to = VGA + y * 160;
        const unsigned char* from = to - 160;
        for (int x = 0; x < 80; ++x) {
          to[x * 2] = from[x * 2];
          to[x * 2 + 1] = from[x * 2 + 1];
        }
      }
    }
  }
}
