// The VGA as the program sees it in text mode 3: the DAC (the attribute colours map 1:1
// to DAC entries 0-15), the input status register with its retrace bit, the blink, the
// retraces that hand a frame to the display, and the video BIOS (INT 10h).
#include <cstring>
#include <vector>

#include "core.h"
#include "platform/platform.h"

namespace pc {
namespace {

// ---- Timing ----
// 70 frames a second; frame n's vertical retrace starts at n * 1e9 / 70 ns, worked out
// from n every time so that nothing drifts. A frame is 449 lines; the retrace pulse takes
// 2 of them, the vertical blanking around it 45 more (display disabled), and each line
// ends with its horizontal blanking.
constexpr Nanos kSecond = 1'000'000'000;
constexpr uint64_t kFramesPerSecond = 70;
constexpr int kLines = 449;
constexpr int kRetraceLines = 2;
constexpr int kBlankAfterRetrace = 33;   // back porch and top border
constexpr int kBlankBeforeRetrace = 12;  // bottom border and front porch

Nanos RetraceStart(uint64_t n) {
  return static_cast<Nanos>(n * static_cast<uint64_t>(kSecond) / kFramesPerSecond);
}

uint64_t FrameAt(Nanos t) {
  uint64_t n = static_cast<uint64_t>(t) * kFramesPerSecond / kSecond;
  while (RetraceStart(n + 1) <= t) ++n;
  while (n > 0 && RetraceStart(n) > t) --n;
  return n;
}

Nanos LineOf(Nanos t, uint64_t n) {
  Nanos start = RetraceStart(n);
  return (t - start) * kLines / (RetraceStart(n + 1) - start);
}

Nanos RetraceEnd(uint64_t n) {
  Nanos start = RetraceStart(n);
  Nanos period = RetraceStart(n + 1) - start;
  return start + (kRetraceLines * period + kLines - 1) / kLines;
}

// Input status 1 (0x3DA):
//   bit 3  vertical retrace in progress
//   bit 0  display disabled: horizontal or vertical blanking
//   other bits read 0
uint8_t StatusAt(Nanos t) {
  uint64_t n = FrameAt(t);
  Nanos start = RetraceStart(n);
  Nanos period = RetraceStart(n + 1) - start;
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
  uint64_t n = FrameAt(t);
  if (t < RetraceEnd(n)) return RetraceEnd(n);
  return RetraceStart(n + 1);
}

// ---- DAC ----
uint8_t dac[256 * 3];
int write_index = 0;  // entry * 3 + component
int read_index = 0;
uint8_t dac_state = 0;  // what 0x3C7 reads: 0 after a write index was set, 3 after a read index

uint8_t last_status = 0;
uint64_t last_status_access = 0;
bool status_read_before = false;

// ---- Frames ----
uint64_t frame_number = 0;
const int retrace_owner = 0;

constexpr uint8_t kStandardPalette[48] = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63};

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
  return value;
}

// Ports: 0x3C7 read index (write) or DAC state (read), 0x3C8 write index, 0x3C9 data
// (three accesses per entry: red, green, blue; then the index moves on), 0x3DA status.
uint8_t VgaRead(void*, uint16_t port) {
  switch (port) {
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
      break;  // 0x3DA is the feature control register when written: nothing to model
  }
}

void Retrace(uint64_t n) {
  frame_number = n;
  EmitFrame(n, Now());
  Schedule(RetraceStart(n + 1), &retrace_owner, [n] { Retrace(n + 1); });
}

}  // namespace

namespace {

Frame MakeFrame(uint64_t number, Nanos time) {
  Frame frame;
  frame.number = number;
  frame.time = time;
  frame.dac = dac;
  frame.text = Memory() + kTextMemory;
  frame.cursor_x = Memory()[kBdaCursorPos];
  frame.cursor_y = Memory()[kBdaCursorPos + 1];
  const uint8_t start = Memory()[kBdaCursorShape + 1];
  frame.cursor_visible = (start & 0x20) == 0;
  frame.blink_on = BlinkOn(number);
  frame.cursor_start = start & 0x1F;
  frame.cursor_end = Memory()[kBdaCursorShape] & 0x1F;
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

uint8_t VgaStatusAt(Nanos t) {
  return StatusAt(t);
}

Nanos VgaRetraceStart(uint64_t n) {
  return RetraceStart(n);
}

void LoadStandardPalette() {
  std::memcpy(dac, kStandardPalette, sizeof kStandardPalette);
}

void ResetVga() {
  std::memset(dac, 0, sizeof dac);
  write_index = 0;
  read_index = 0;
  dac_state = 0;
  last_status = 0;
  last_status_access = 0;
  status_read_before = false;
  frame_number = 0;
  MapPorts(0x3C7, 3, VgaRead, VgaWrite);
  MapPorts(0x3DA, 1, VgaRead, VgaWrite);
}

void StartRetraces() {
  Schedule(RetraceStart(1), &retrace_owner, [] { Retrace(1); });
}

// ---- Video BIOS ----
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
  SetMemWord(0x44E, 0);     // start of the shown page
  for (int page = 0; page < 8; ++page) SetMemWord(kBdaCursorPos + 2 * page, 0);
  SetMemWord(kBdaCursorShape, 0x0607);
  m[kBdaActivePage] = 0;
  SetMemWord(0x463, 0x3D4);  // CRT controller base
  m[0x484] = 24;             // rows - 1
  SetMemWord(0x485, 16);     // character height
  LoadStandardPalette();
}

void VideoBios(RmRegs* regs) {
  uint8_t* m = Memory();
  switch (regs->h.ah) {
    case 0x00:  // set mode (bit 7 of AL: keep the memory)
      if ((regs->h.al & 0x7F) == 3) BiosSetMode3();
      break;
    case 0x01:  // cursor shape: CH start line (bit 5: hidden), CL end line
      SetMemWord(kBdaCursorShape, regs->x.cx);
      break;
    case 0x02:  // cursor position: BH page, DH row, DL column
      if (regs->h.bh < 8) {
        m[kBdaCursorPos + 2 * regs->h.bh] = regs->h.dl;
        m[kBdaCursorPos + 2 * regs->h.bh + 1] = regs->h.dh;
      }
      break;
    case 0x05:  // display page
      if (regs->h.al < 8) {
        m[kBdaActivePage] = regs->h.al;
        SetMemWord(0x44E, static_cast<uint16_t>(regs->h.al * 4096));
      }
      break;
    default:
      break;
  }
}

}  // namespace pc
