// Console output at the BIOS cursor, and the video BIOS calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/core.h"
#include "tests/support/boot.h"

namespace {

uint8_t* Cell(int x, int y) {
  return pc::Memory() + 0xB8000 + (y * 80 + x) * 2;
}
int CursorX() {
  return pc::Memory()[0x450];
}
int CursorY() {
  return pc::Memory()[0x451];
}

void Bios(uint8_t ah, uint8_t al, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  RmRegs r{};
  r.h.ah = ah;
  r.h.al = al;
  r.x.bx = bx;
  r.x.cx = cx;
  r.x.dx = dx;
  RealModeInt(0x10, &r);
}

void SetCursor(int x, int y) {
  Bios(0x02, 0, 0, 0, static_cast<uint16_t>(y << 8 | x));
}

std::string RowText(int y, int from = 0, int count = 80) {
  std::string s;
  for (int x = from; x < from + count; ++x) s += static_cast<char>(*Cell(x, y));
  return s;
}

// The teletype at the last row: a character in the last column wraps, the wrap scrolls the
// screen up one row, and every written cell keeps the attribute it had.
TEST(Console, TeletypeScrollsAtTheBottomAndKeepsAttributes) {
  int status = boot::Run([] {
    for (int x = 0; x < 80; ++x) {
      Cell(x, 23)[0] = 'y';
      Cell(x, 23)[1] = 0x2F;
      Cell(x, 24)[0] = 'x';
      Cell(x, 24)[1] = static_cast<uint8_t>(0x10 + x % 16);
    }
    SetCursor(78, 24);
    DosPrintf("AB");
    // Written in place, attributes kept, then the wrap scrolled everything up.
    EXPECT_EQ(RowText(23, 76, 4), "xxAB");
    EXPECT_EQ(Cell(78, 23)[1], 0x10 + 78 % 16);
    EXPECT_EQ(Cell(79, 23)[1], 0x10 + 79 % 16);
    EXPECT_EQ(RowText(22), std::string(80, 'y'));
    EXPECT_EQ(Cell(5, 22)[1], 0x2F);
    EXPECT_EQ(RowText(24), std::string(80, ' '));
    EXPECT_EQ(CursorX(), 0);
    EXPECT_EQ(CursorY(), 24);

    // A line feed on the last row scrolls too; CR returns to the left edge.
    for (int x = 0; x < 80; ++x) Cell(x, 24)[1] = 0x4E;
    DosPrintf("one\ntwo\rT");
    EXPECT_EQ(RowText(23, 0, 3), "one");
    EXPECT_EQ(Cell(0, 23)[1], 0x4E);
    EXPECT_EQ(RowText(24, 0, 3), "Two");
    EXPECT_EQ(RowText(22, 76, 4), "xxAB");
    EXPECT_EQ(CursorX(), 1);
    EXPECT_EQ(CursorY(), 24);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Console, BackspaceAndHighBytes) {
  int status = boot::Run([] {
    SetCursor(10, 3);
    Cell(10, 3)[1] = 0x9C;
    DosPrintf("ab\b\bc%c%c", 0xB0, 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(*Cell(10, 3)), 'c');
    EXPECT_EQ(Cell(10, 3)[1], 0x9C);
    EXPECT_EQ(static_cast<uint8_t>(*Cell(11, 3)), 0xB0);
    EXPECT_EQ(static_cast<uint8_t>(*Cell(12, 3)), 0xFF);
    EXPECT_EQ(CursorX(), 13);
    // Backspace stops at the left edge.
    SetCursor(0, 4);
    DosPrintf("\bq");
    EXPECT_EQ(*Cell(0, 4), 'q');
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A cursor the program put off the screen: the text still lands on page 0's screen, and
// nothing past it is written.
TEST(Console, OffScreenCursorWritesNothingPastTheScreen) {
  int status = boot::Run([] {
    uint8_t* m = pc::Memory();
    for (uint32_t a = 0xB8000 + 4000; a < 0xC0000; ++a) m[a] = 0xA5;
    SetCursor(200, 200);
    DosPrintf("Z");
    int changed = 0;
    for (uint32_t a = 0xB8000 + 4000; a < 0xC0000; ++a) changed += m[a] != 0xA5;
    EXPECT_EQ(changed, 0);
    bool found = false;
    for (int y = 0; y < 25; ++y) found |= RowText(y).find('Z') != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_LT(CursorX(), 80);
    EXPECT_LT(CursorY(), 25);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The standard 16-colour palette as the BIOS loads it: low-intensity components at 42,
// the intensity bit adds 21 to all three, and colour 6 is brown (green halved).
uint8_t StandardLevel(int colour, int component) {
  int bit = component == 0 ? 4 : component == 1 ? 2 : 1;
  int level = (colour & bit) ? 42 : 0;
  if (colour == 6 && component == 1) level = 21;
  if (colour & 8) level += 21;
  return static_cast<uint8_t>(level);
}

TEST(VideoBios, ModeSetClearsHomesAndReloadsThePalette) {
  int status = boot::Run([] {
    for (uint32_t a = 0xB8000; a < 0xC0000; ++a) pc::Memory()[a] = 0x4F;
    PortOut(0x3C8, 0);
    for (int i = 0; i < 64 * 3; ++i) PortOut(0x3C9, 63);
    PortIn(0x3DA);
    for (uint8_t i = 0; i < 0x15; ++i) {
      PortOut(0x3C0, i);
      PortOut(0x3C0, 0x3F);
    }
    PortOut(0x3C0, 0x20);
    Bios(0x01, 0, 0, 0x2000);  // hidden cursor
    Bios(0x05, 1);             // page 1
    Bios(0x02, 0, 0x0100, 0, 0x0505);
    SetCursor(7, 9);

    Bios(0x00, 0x03);

    int not_blank = 0;
    for (uint32_t a = 0xB8000; a < 0xC0000; a += 2) {
      not_blank += pc::Memory()[a] != 0x20 || pc::Memory()[a + 1] != 0x07;
    }
    EXPECT_EQ(not_blank, 0) << "cells of the eight pages not blank in grey on black";
    EXPECT_EQ(CursorX(), 0);
    EXPECT_EQ(CursorY(), 0);
    EXPECT_EQ(pc::Memory()[0x452], 0);  // page 1's cursor
    EXPECT_EQ(pc::MemWord(0x460), 0x0607);
    EXPECT_EQ(pc::Memory()[0x462], 0);
    EXPECT_EQ(pc::Memory()[0x449], 3);
    // The attribute registers of the mode, read back through the ports.
    const uint8_t attributes[0x15] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14,
                                      0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                      0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
    PortIn(0x3DA);
    for (uint8_t i = 0; i < 0x15; ++i) {
      PortOut(0x3C0, static_cast<uint8_t>(0x20 | i));
      EXPECT_EQ(PortIn(0x3C1), attributes[i]) << "attribute register " << int{i};
      PortOut(0x3C0, attributes[i]);
    }
    // The DAC's 64 entries: bits rgbRGB, R G B at 42 and r g b at 21.
    PortOut(0x3C7, 0);
    for (int entry = 0; entry < 64; ++entry) {
      const int bits[3][2] = {{4, 32}, {2, 16}, {1, 8}};
      for (const auto& b : bits) {
        const int level = (entry & b[0] ? 42 : 0) + (entry & b[1] ? 21 : 0);
        EXPECT_EQ(PortIn(0x3C9), level) << "DAC entry " << entry;
      }
    }
    // Through the two, the screen shows the standard 16 colours.
    for (int colour = 0; colour < 16; ++colour) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(pc::ShownColours()[colour * 3 + c], StandardLevel(colour, c))
            << colour << " " << c;
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// INT 10h function 10h: palette registers and the overscan set and read through the BIOS,
// one at a time (00h, 01h, 07h, 08h) or all 17 from memory (02h, 09h); DAC entries (10h,
// 15h). The screen follows: colour n is shown from the entry its register names.
TEST(VideoBios, PaletteFunctionsSetAndReadTheAttributeRegistersAndTheDac) {
  int status = boot::Run([] {
    DosBlock block{2, 0, 0};
    if (DosAlloc(&block) != 0) {
      ADD_FAILURE() << "no conventional memory for the table";
      return 1;
    }
    uint8_t* table = pc::Memory() + block.rm_segment * 16;
    auto call = [&](uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
      RmRegs r{};
      r.x.ax = ax;
      r.x.bx = bx;
      r.x.cx = cx;
      r.x.dx = dx;
      r.x.es = block.rm_segment;
      RealModeInt(0x10, &r);
      return r;
    };
    auto shown = [](int colour) { return pc::ShownColours() + colour * 3; };

    call(0x1000, 0x0606);  // colour 6 from DAC entry 6, not 14h
    EXPECT_EQ(pc::AttributeRegister(6), 6);
    EXPECT_EQ(call(0x1007, 0x0006).h.bh, 6);
    EXPECT_EQ(shown(6)[1], 42) << "DAC entry 6 is 42, 42, 0";

    // All 16 as the identity, the overscan 0x3F.
    for (int i = 0; i < 16; ++i) table[i] = static_cast<uint8_t>(i);
    table[16] = 0x3F;
    call(0x1002);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pc::AttributeRegister(i), i) << i;
    EXPECT_EQ(pc::AttributeRegister(0x11), 0x3F);
    EXPECT_EQ(call(0x1008).h.bh, 0x3F);
    EXPECT_EQ(shown(8)[2], 21) << "colour 8 from DAC entry 8: 0, 0, 21";
    call(0x1001, 0x0500);
    EXPECT_EQ(pc::AttributeRegister(0x11), 5);

    std::memset(table, 0xEE, 17);
    call(0x1009);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(table[i], i) << i;
    EXPECT_EQ(table[16], 5);

    // The BIOS gives the palette back to the display and leaves the flip-flop at "index".
    EXPECT_EQ(PortIn(0x3C0) & 0x20, 0x20);
    PortOut(0x3C0, 0x21);
    EXPECT_EQ(PortIn(0x3C1), 1);

    call(0x1010, 0x0009, 0x2A15, 0x3F00);  // entry 9: 63, 42, 21
    const RmRegs back = call(0x1015, 0x0009);
    EXPECT_EQ(back.h.dh, 63);
    EXPECT_EQ(back.h.ch, 42);
    EXPECT_EQ(back.h.cl, 21);
    EXPECT_EQ(shown(9)[0], 63);
    DosFree(&block);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// INT 10h function 01h in, the CRTC's cursor start (0Ah) and end (0Bh) out: shapes of the
// 8-line cells move to the same place in the 16-line cell; the BIOS data area keeps the
// caller's shape.
TEST(VideoBios, CursorShapesOfEightLineCellsMoveToTheSixteenLineCell) {
  int status = boot::Run([] {
    struct Case {
      uint8_t start, end, crtc_start, crtc_end;
    } cases[] = {
        {6, 7, 13, 14},  // the mode's default underline
        {0, 7, 1, 14},          {7, 7, 15, 15}, {0, 0, 1, 1},
        {3, 4, 7, 8},           {5, 3, 11, 6},                   // start after end: still none
        {13, 14, 13, 14},       {0, 15, 0, 15}, {2, 12, 2, 12},  // lines of a 16-line cell
        {0x26, 0x07, 0x2D, 14},                                  // hidden: bit 5 goes along
        {0x20, 0x00, 0x21, 1},                                   // the program's hidden cursor
    };
    for (const Case& c : cases) {
      Bios(0x01, 0, 0, static_cast<uint16_t>(c.start << 8 | c.end));
      PortOut(0x3D4, 0x0A);
      EXPECT_EQ(PortIn(0x3D5), c.crtc_start) << int{c.start} << "-" << int{c.end};
      PortOut(0x3D4, 0x0B);
      EXPECT_EQ(PortIn(0x3D5), c.crtc_end) << int{c.start} << "-" << int{c.end};
      EXPECT_EQ(pc::MemWord(0x460), c.start << 8 | c.end);
      RmRegs r{};
      r.h.ah = 0x03;
      RealModeInt(0x10, &r);
      EXPECT_EQ(r.x.cx, c.start << 8 | c.end) << "function 03h gives the shape as set";
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(VideoBios, CursorShapeAndPositionReachTheFrame) {
  static pc::Frame seen;
  static int frames;
  frames = 0;
  int status = boot::Run([] {
    pc::AddFrameSink([](const pc::Frame& f) {
      seen = f;
      ++frames;
    });
    SetCursor(12, 7);
    Bios(0x02, 0, 0x0300, 0, 0x0102);  // page 3: not the shown cursor
    Bios(0x01, 0, 0, 0x2607);
    DelayMs(20);
    EXPECT_GE(frames, 1);
    EXPECT_EQ(seen.cursor_x, 12);
    EXPECT_EQ(seen.cursor_y, 7);
    EXPECT_FALSE(seen.cursor_visible);
    Bios(0x01, 0, 0, 0x0607);
    DelayMs(20);
    EXPECT_TRUE(seen.cursor_visible);
    EXPECT_EQ(seen.cursor_start, 13) << "the CRTC's lines, not the BIOS's 6-7";
    EXPECT_EQ(seen.cursor_end, 14);
    EXPECT_EQ(pc::Memory()[0x456], 2);  // page 3 column
    EXPECT_EQ(pc::Memory()[0x457], 1);  // page 3 row

    // Console output moves the CRTC's cursor with the BIOS's.
    DosPrintf("ab");
    DelayMs(20);
    EXPECT_EQ(seen.cursor_x, 14);
    EXPECT_EQ(seen.cursor_y, 7);

    // The frame shows what the CRTC holds, however it got there; the registers read back.
    const uint8_t writes[][2] = {{0x0E, 0x01}, {0x0F, 0x43}, {0x0A, 0x02}, {0x0B, 0x05}};
    for (const auto& w : writes) {
      PortOut(0x3D4, w[0]);
      PortOut(0x3D5, w[1]);
    }
    for (const auto& w : writes) {
      PortOut(0x3D4, w[0]);
      EXPECT_EQ(PortIn(0x3D4), w[0]);
      EXPECT_EQ(PortIn(0x3D5), w[1]) << "CRTC register " << int{w[0]};
    }
    DelayMs(20);
    EXPECT_EQ(seen.cursor_x, 0x143 % 80);
    EXPECT_EQ(seen.cursor_y, 0x143 / 80);
    EXPECT_EQ(seen.cursor_start, 2);
    EXPECT_EQ(seen.cursor_end, 5);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
