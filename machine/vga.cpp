// The VGA as the program sees it in text mode 3: the attribute controller (which turns an
// attribute colour into a DAC entry), the DAC, the input status register with its retrace
// bit, the blink, the retraces that hand a frame to the display, and the video BIOS
// (INT 10h).
#include <cstring>
#include <vector>

#include "core.h"
#include "platform/platform.h"

namespace pc {
namespace {

// ---- Timing ----
// Frame n's vertical retrace starts at RetraceTime(n) (seams.h): the 28.322 MHz dot clock
// over 900 dots by 449 lines. A frame is 449 lines; the retrace pulse takes 2 of them, the
// vertical blanking around it 45 more (display disabled), and each line ends with its
// horizontal blanking.
constexpr int kLines = 449;
constexpr int kRetraceLines = 2;
constexpr int kBlankAfterRetrace = 33;   // back porch and top border
constexpr int kBlankBeforeRetrace = 12;  // bottom border and front porch

Nanos LineOf(Nanos t, uint64_t n) {
  Nanos start = RetraceTime(n);
  return (t - start) * kLines / (RetraceTime(n + 1) - start);
}

Nanos RetraceEnd(uint64_t n) {
  Nanos start = RetraceTime(n);
  Nanos period = RetraceTime(n + 1) - start;
  return start + (kRetraceLines * period + kLines - 1) / kLines;
}

// Input status 1 (0x3DA):
//   bit 3  vertical retrace in progress
//   bit 0  display disabled: horizontal or vertical blanking
//   other bits read 0
uint8_t StatusAt(Nanos t) {
  uint64_t n = FrameAtTime(t);
  Nanos start = RetraceTime(n);
  Nanos period = RetraceTime(n + 1) - start;
  Nanos line = LineOf(t, n);
  uint8_t value = 0;
  if (t < RetraceEnd(n)) value |= 0x08;
  if (line < kRetraceLines + kBlankAfterRetrace || line >= kLines - kBlankBeforeRetrace) {
    value |= 0x01;
  } else {
    // The last fifth of every line is its horizontal blanking.
    Nanos line_start = start + line * period / kLines;
    Nanos line_length = period / kLines;
    if ((t - line_start) * 5 >= line_length * 4) value |= 0x01;
  }
  return value;
}

// The next moment after `t` at which the retrace bit changes.
Nanos NextRetraceChange(Nanos t) {
  uint64_t n = FrameAtTime(t);
  if (t < RetraceEnd(n)) return RetraceEnd(n);
  return RetraceTime(n + 1);
}

// ---- DAC ----
uint8_t dac[256 * 3];
int write_index = 0;  // entry * 3 + component
int read_index = 0;
uint8_t dac_state = 0;  // what 0x3C7 reads: 0 after a write index was set, 3 after a read index

// ---- Attribute controller ----
// Registers 00h-0Fh are the palette: attribute colour n (after the colour plane enable)
// picks palette register n, a 6-bit DAC index.
//   10h mode control: bit 7 palette bits 5-4 come from colour select bits 1-0,
//       bit 3 attribute bit 7 blinks (0: it is the background's intensity),
//       bit 2 line graphics (9th column), bit 0 graphics mode
//   11h overscan: the DAC entry of the border
//   12h colour plane enable: bits 0-3 mask the attribute colour
//   13h horizontal pel panning
//   14h colour select: bits 3-2 are DAC index bits 7-6, bits 1-0 replace palette
//       bits 5-4 when mode control bit 7 is set
constexpr int kAttrRegisters = 0x15;
constexpr int kModeControl = 0x10, kOverscan = 0x11, kPlaneEnable = 0x12, kColourSelect = 0x14;
// The index byte: bits 0-4 the register, bit 5 the palette address source. While bit 5
// is 0 the CPU owns the palette and the screen shows the overscan colour everywhere.
constexpr uint8_t kPaletteSource = 0x20;
uint8_t attr[kAttrRegisters];
uint8_t attr_index = 0;
bool attr_data_next = false;  // the flip-flop: the next 0x3C0 write is a value

// The mode set's attribute registers for mode 3: the palette an EGA-compatible text mode
// uses (colour 6 is brown, entry 14h; colours 8-15 the bright entries 38h-3Fh), blink,
// line graphics, no border, all planes, the 9-dot panning of 8 (no shift).
constexpr uint8_t kMode3Attributes[kAttrRegisters] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14,
                                                      0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                                      0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

void WriteAttribute(uint8_t value) {
  if (!attr_data_next) {
    attr_index = value & 0x3F;
  } else if ((attr_index & 0x1F) < kAttrRegisters) {
    attr[attr_index & 0x1F] = value;
  }
  attr_data_next = !attr_data_next;
}

uint8_t ReadAttribute() {
  return (attr_index & 0x1F) < kAttrRegisters ? attr[attr_index & 0x1F] : 0;
}

// The DAC entry that attribute colour `colour` (0-15) is shown from.
uint8_t DacIndexOf(int colour) {
  const uint8_t palette = attr[colour & attr[kPlaneEnable] & 0x0F] & 0x3F;
  const uint8_t select = attr[kColourSelect];
  uint8_t index = palette;
  if (attr[kModeControl] & 0x80) index = static_cast<uint8_t>((palette & 0x0F) | (select & 3) << 4);
  return static_cast<uint8_t>(index | (select & 0x0C) << 4);
}

// ---- CRT controller ----
// 0x3D4 takes the index, 0x3D5 reads and writes the indexed register. Of its 25
// registers the display here follows:
//   0Ah cursor start: bit 5 hides the cursor, bits 0-4 its first scan line in the cell
//   0Bh cursor end: bits 0-4 its last scan line (bits 5-6, the skew, are not modelled)
//   0Ch/0Dh start address (high, low): the cell shown at the top left
//   0Eh/0Fh cursor location (high, low): the cell of the cursor, counted in the memory
// The others hold what was written, for reading back.
constexpr int kCrtcRegisters = 0x19;
constexpr int kCursorStart = 0x0A, kCursorEnd = 0x0B, kStartHigh = 0x0C, kCursorHigh = 0x0E;
constexpr uint8_t kCursorOff = 0x20;
uint8_t crtc[kCrtcRegisters];
uint8_t crtc_index = 0;

// Mode 3's registers, as the mode set loads them: 80x25 cells of 9x16 dots at 70.087 Hz, the
// cursor on lines 13-14 of its cell.
constexpr uint8_t kMode3Crtc[kCrtcRegisters] = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

uint16_t CrtcWord(int high) {
  return static_cast<uint16_t>(crtc[high] << 8 | crtc[high + 1]);
}

void SetCrtcWord(int high, uint16_t value) {
  crtc[high] = static_cast<uint8_t>(value >> 8);
  crtc[high + 1] = static_cast<uint8_t>(value);
}

// The 16 attribute colours as the screen shows them, 6-bit levels: a frame's colours.
uint8_t shown[48];

void UpdateShownColours() {
  for (int n = 0; n < 16; ++n) {
    const uint8_t entry = (attr_index & kPaletteSource) ? DacIndexOf(n) : attr[kOverscan];
    std::memcpy(&shown[n * 3], &dac[entry * 3], 3);
  }
}

uint8_t last_status = 0;
uint64_t last_status_access = 0;
bool status_read_before = false;

// ---- Frames ----
uint64_t frame_number = 0;
const int retrace_owner = 0;

// The DAC's first 64 entries as the mode set loads them for a text mode: entry i's bits
// are rgbRGB, R G B two thirds of full level (42) and r g b one third (21).
void LoadTextModeDac() {
  for (int i = 0; i < 64; ++i) {
    dac[i * 3] = static_cast<uint8_t>(42 * (i >> 2 & 1) + 21 * (i >> 5 & 1));
    dac[i * 3 + 1] = static_cast<uint8_t>(42 * (i >> 1 & 1) + 21 * (i >> 4 & 1));
    dac[i * 3 + 2] = static_cast<uint8_t>(42 * (i & 1) + 21 * (i >> 3 & 1));
  }
}

// A read of 0x3DA. Two reads in a row (no other port access between them) that find the
// retrace bit unchanged are a poll: the clock runs on to the bit's next change, and the
// read gives the status of that moment.
uint8_t ReadStatus() {
  Nanos t = Now();
  uint8_t value = StatusAt(t);
  bool poll = status_read_before && PortAccessCount() == last_status_access + 1;
  if (poll && (value & 0x08) == (last_status & 0x08) && MachineRunning()) {
    t = NextRetraceChange(t);
    while (Now() < t && WaitUntil(t)) {
    }
    value = StatusAt(t);
  }
  last_status = value;
  last_status_access = PortAccessCount();
  status_read_before = true;
  attr_data_next = false;  // the attribute controller's flip-flop back to "index"
  return value;
}

// Ports: 0x3C0 attribute index or value (alternately; reads the index), 0x3C1 the
// attribute register's value (read), 0x3D4 CRTC index, 0x3D5 CRTC data, 0x3C7 read index (write) or
// DAC state (read), 0x3C8 write index, 0x3C9 data (three accesses per entry: red, green, blue; then
// the index moves on), 0x3DA status (a read also resets the attribute flip-flop).
uint8_t VgaRead(void*, uint16_t port) {
  switch (port) {
    case 0x3C0:
      return attr_index;
    case 0x3C1:
      return ReadAttribute();
    case 0x3D4:
      return crtc_index;
    case 0x3D5:
      return crtc_index < kCrtcRegisters ? crtc[crtc_index] : 0xFF;
    case 0x3C7:
      return dac_state;
    case 0x3C8:
      return static_cast<uint8_t>(write_index / 3);
    case 0x3C9: {
      uint8_t v = dac[read_index];
      read_index = (read_index + 1) % (256 * 3);
      return v;
    }
    case 0x3DA:
      return ReadStatus();
    default:
      return 0xFF;
  }
}

void VgaWrite(void*, uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C0:
      WriteAttribute(value);
      break;
    case 0x3D4:
      crtc_index = value & 0x1F;
      break;
    case 0x3D5:
      if (crtc_index < kCrtcRegisters) crtc[crtc_index] = value;
      break;
    case 0x3C7:
      read_index = value * 3;
      dac_state = 3;
      break;
    case 0x3C8:
      write_index = value * 3;
      dac_state = 0;
      break;
    case 0x3C9:
      dac[write_index] = value & 0x3F;  // the DAC keeps 6 bits
      write_index = (write_index + 1) % (256 * 3);
      break;
    default:
      break;  // 0x3C1 is read-only; 0x3DA is the feature control register when written
  }
}

void Retrace(uint64_t n) {
  frame_number = n;
  EmitFrame(n, Now());
  Schedule(RetraceTime(n + 1), &retrace_owner, [n] { Retrace(n + 1); });
}

}  // namespace

namespace {

Frame MakeFrame(uint64_t number, Nanos time) {
  Frame frame;
  frame.number = number;
  frame.time = time;
  UpdateShownColours();
  frame.dac = shown;
  frame.text = Memory() + kTextMemory;
  // The cursor's cell counted from the shown one at the top left (before it: off the
  // screen, as is a cell past the last row).
  const int cell = CrtcWord(kCursorHigh) - CrtcWord(kStartHigh);
  frame.cursor_x = cell < 0 ? -1 : cell % 80;
  frame.cursor_y = cell < 0 ? -1 : cell / 80;
  frame.cursor_visible = (crtc[kCursorStart] & kCursorOff) == 0;
  frame.cursor_start = crtc[kCursorStart] & 0x1F;
  frame.cursor_end = crtc[kCursorEnd] & 0x1F;
  frame.blink_on = BlinkOn(number);
  frame.blink_enabled = (attr[kModeControl] & 0x08) != 0;
  return frame;
}

void Emit(const Frame& frame, bool last) {
  // Copied: a sink may add another.
  std::vector<VideoSink*> current = VideoSinks();
  SetInHostCall(true);
  for (VideoSink* sink : current) {
    if (last) {
      sink->OnLastFrame(frame);
    } else {
      sink->OnFrame(frame);
    }
  }
  SetInHostCall(false);
}

}  // namespace

void EmitFrame(uint64_t number, Nanos time) {
  Emit(MakeFrame(number, time), false);
}

uint64_t FrameNumber() {
  return frame_number;
}

void EmitLastFrame() {
  Emit(MakeFrame(frame_number + 1, Now()), true);
}

const uint8_t* DacEntries() {
  return dac;
}

const uint8_t* ShownColours() {
  UpdateShownColours();
  return shown;
}

uint8_t AttributeRegister(int index) {
  return index >= 0 && index < kAttrRegisters ? attr[index] : 0;
}

uint8_t CrtcRegister(int index) {
  return index >= 0 && index < kCrtcRegisters ? crtc[index] : 0;
}

uint8_t VgaStatusAt(Nanos t) {
  return StatusAt(t);
}

Nanos VgaRetraceStart(uint64_t n) {
  return RetraceTime(n);
}

void ResetVga() {
  std::memset(dac, 0, sizeof dac);
  write_index = 0;
  read_index = 0;
  dac_state = 0;
  std::memset(attr, 0, sizeof attr);
  attr_index = 0;
  attr_data_next = false;
  std::memset(crtc, 0, sizeof crtc);
  crtc_index = 0;
  last_status = 0;
  last_status_access = 0;
  status_read_before = false;
  frame_number = 0;
  MapPorts(0x3C0, 2, VgaRead, VgaWrite);
  MapPorts(0x3C7, 3, VgaRead, VgaWrite);
  MapPorts(0x3D4, 2, VgaRead, VgaWrite);
  MapPorts(0x3DA, 1, VgaRead, VgaWrite);
}

void StartRetraces() {
  Schedule(RetraceTime(1), &retrace_owner, [] { Retrace(1); });
}

// ---- Video BIOS ----
namespace {

constexpr uint32_t kBdaPageStart = 0x44E;     // word: byte offset of the shown page
constexpr uint32_t kBdaVideoControl = 0x487;  // bit 0 set: no cursor emulation

// The CRTC's cursor location from the BIOS cursor of page `page`, if that page is shown.
void PlaceCrtcCursor(int page) {
  if (page != Memory()[kBdaActivePage]) return;
  const uint8_t* pos = Memory() + kBdaCursorPos + 2 * page;
  const int cell = MemWord(kBdaPageStart) / 2 + pos[1] * MemWord(kBdaColumns) + pos[0];
  SetCrtcWord(kCursorHigh, static_cast<uint16_t>(cell));
}

// INT 10h function 01h's cursor emulation: a shape whose lines are both below 8 is taken
// as meant for the 8-line cells of older adapters and moved to the same place in the
// 16-line cell: start line s becomes 2s + 1 and end line e becomes 2e, or 2s + 1 when
// e = s (so the 6-7 of those adapters, an underline, becomes 13-14, and a start after the
// end still shows nothing). Other shapes, and every shape with the emulation turned off,
// go to the CRTC as they are. Bit 5 of the start (hidden) goes with it.
void SetCursorShape(uint8_t start, uint8_t end) {
  int first = start & 0x1F, last = end & 0x1F;
  if ((Memory()[kBdaVideoControl] & 1) == 0 && first < 8 && last < 8) {
    last = last == first ? 2 * first + 1 : 2 * last;
    first = 2 * first + 1;
  }
  crtc[kCursorStart] = static_cast<uint8_t>((start & kCursorOff) | first);
  crtc[kCursorEnd] = static_cast<uint8_t>(last);
}

}  // namespace

void BiosCursorMoved() {
  PlaceCrtcCursor(0);
}

void BiosSetMode3() {
  uint8_t* m = Memory();
  // Mode 3 clears all eight pages of the colour text memory to blanks in grey on black.
  for (uint32_t a = kTextMemory; a < 0xC0000; a += 2) {
    m[a] = 0x20;
    m[a + 1] = 0x07;
  }
  m[kBdaVideoMode] = 3;
  SetMemWord(kBdaColumns, 80);
  SetMemWord(0x44C, 4096);  // bytes per page
  SetMemWord(kBdaPageStart, 0);
  for (int page = 0; page < 8; ++page) SetMemWord(kBdaCursorPos + 2 * page, 0);
  SetMemWord(kBdaCursorShape, 0x0607);
  m[kBdaActivePage] = 0;
  SetMemWord(0x463, 0x3D4);    // CRT controller base
  m[0x484] = 24;               // rows - 1
  SetMemWord(0x485, 16);       // character height
  m[kBdaVideoControl] = 0x60;  // cursor emulation on
  m[0x489] = 0x11;             // 400 lines, VGA
  std::memcpy(crtc, kMode3Crtc, sizeof crtc);
  SetCursorShape(0x06, 0x07);  // the shape kept above, through the emulation, as function 01h
  // The attribute registers of the mode, then the palette back in the display's hands
  // (index 20h) and the flip-flop at "index"; the DAC's first 64 entries.
  std::memcpy(attr, kMode3Attributes, sizeof attr);
  attr_index = kPaletteSource;
  attr_data_next = false;
  LoadTextModeDac();
}

namespace {

// The byte at real-mode address ES:DX + i (addresses wrap at 1 MB, as with the A20 gate
// off).
uint8_t& RealModeByte(const RmRegs* regs, uint32_t i) {
  return Memory()[(regs->x.es * 16u + regs->x.dx + i) & (kMemorySize - 1)];
}

// INT 10h function 10h: the attribute registers and the DAC. The BIOS leaves the palette
// to the display (index 20h) and the flip-flop at "index", as after its own 0x3DA read.
void BiosPalette(RmRegs* regs) {
  auto done = [] {
    attr_index = kPaletteSource;
    attr_data_next = false;
  };
  switch (regs->h.al) {
    case 0x00:  // one register: BL the register, BH the value
      if (regs->h.bl < kAttrRegisters) attr[regs->h.bl] = regs->h.bh;
      done();
      break;
    case 0x01:  // the overscan colour from BH
      attr[kOverscan] = regs->h.bh;
      done();
      break;
    case 0x02:  // the 16 palette registers and the overscan from 17 bytes at ES:DX
      for (uint32_t i = 0; i < 16; ++i) attr[i] = RealModeByte(regs, i);
      attr[kOverscan] = RealModeByte(regs, 16);
      done();
      break;
    case 0x03:  // BL 1: attribute bit 7 blinks; 0: it is the background's intensity
      if (regs->h.bl <= 1) {
        attr[kModeControl] = static_cast<uint8_t>((attr[kModeControl] & ~0x08) | regs->h.bl << 3);
      }
      done();
      break;
    case 0x07:  // read one register into BH
      if (regs->h.bl < kAttrRegisters) regs->h.bh = attr[regs->h.bl];
      break;
    case 0x08:  // read the overscan into BH
      regs->h.bh = attr[kOverscan];
      break;
    case 0x09:  // read the 16 palette registers and the overscan to ES:DX
      for (uint32_t i = 0; i < 16; ++i) RealModeByte(regs, i) = attr[i];
      RealModeByte(regs, 16) = attr[kOverscan];
      break;
    case 0x10:  // one DAC entry: BX the entry, DH red, CH green, CL blue
      if (regs->x.bx < 256) {
        dac[regs->x.bx * 3] = regs->h.dh & 0x3F;
        dac[regs->x.bx * 3 + 1] = regs->h.ch & 0x3F;
        dac[regs->x.bx * 3 + 2] = regs->h.cl & 0x3F;
      }
      break;
    case 0x12:  // CX entries from BX on, from ES:DX (3 bytes each)
      for (uint32_t i = 0; i < regs->x.cx && regs->x.bx + i < 256; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
          dac[(regs->x.bx + i) * 3 + c] = RealModeByte(regs, i * 3 + c) & 0x3F;
        }
      }
      break;
    case 0x15:  // read one DAC entry: BX the entry; DH red, CH green, CL blue
      if (regs->x.bx < 256) {
        regs->h.dh = dac[regs->x.bx * 3];
        regs->h.ch = dac[regs->x.bx * 3 + 1];
        regs->h.cl = dac[regs->x.bx * 3 + 2];
      }
      break;
    case 0x17:  // read CX entries from BX on to ES:DX
      for (uint32_t i = 0; i < regs->x.cx && regs->x.bx + i < 256; ++i) {
        for (uint32_t c = 0; c < 3; ++c)
          RealModeByte(regs, i * 3 + c) = dac[(regs->x.bx + i) * 3 + c];
      }
      break;
    default:
      break;
  }
}

}  // namespace

void VideoBios(RmRegs* regs) {
  uint8_t* m = Memory();
  switch (regs->h.ah) {
    case 0x00:  // set mode (bit 7 of AL: keep the memory)
      if ((regs->h.al & 0x7F) == 3) BiosSetMode3();
      break;
    case 0x01:  // cursor shape: CH start line (bit 5: hidden), CL end line, kept as given
      SetMemWord(kBdaCursorShape, regs->x.cx);
      SetCursorShape(regs->h.ch, regs->h.cl);
      break;
    case 0x02:  // cursor position: BH page, DH row, DL column
      if (regs->h.bh < 8) {
        m[kBdaCursorPos + 2 * regs->h.bh] = regs->h.dl;
        m[kBdaCursorPos + 2 * regs->h.bh + 1] = regs->h.dh;
        PlaceCrtcCursor(regs->h.bh);
      }
      break;
    case 0x03:  // read the cursor of page BH: DH row, DL column; CX the shape as set
      if (regs->h.bh < 8) {
        regs->h.dl = m[kBdaCursorPos + 2 * regs->h.bh];
        regs->h.dh = m[kBdaCursorPos + 2 * regs->h.bh + 1];
      }
      regs->x.cx = MemWord(kBdaCursorShape);
      break;
    case 0x05:  // display page: the CRTC starts at it and shows its cursor
      if (regs->h.al < 8) {
        m[kBdaActivePage] = regs->h.al;
        SetMemWord(kBdaPageStart, static_cast<uint16_t>(regs->h.al * MemWord(0x44C)));
        SetCrtcWord(kStartHigh, static_cast<uint16_t>(MemWord(kBdaPageStart) / 2));
        PlaceCrtcCursor(regs->h.al);
      }
      break;
    case 0x10:
      BiosPalette(regs);
      break;
    case 0x1A:  // display combination: AL 00h reads it (AL 1Ah: the call is known)
      if (regs->h.al == 0x00) {
        regs->h.al = 0x1A;
        regs->h.bl = 0x08;  // the active display: a VGA with a colour monitor
        regs->h.bh = 0x00;  // no second display
      }
      break;
    default:
      break;
  }
}

}  // namespace pc
