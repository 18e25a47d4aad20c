// The emulated PC behind platform.h, as its devices, its host front-ends, the tools and
// the tests see it. The program's own code never includes this header.
//
// One thread runs everything: the program, the devices (as scheduled events) and the
// interrupt handlers (at safe points, i.e. inside platform calls).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pc {

using Nanos = int64_t;  // emulated time since power-on

// ---------------------------------------------------------------------------------------
// Settings, read from the host environment once at start-up (see README).
struct Settings {
  enum class Display { Terminal, None };
  Display display = Display::None;     // INTRO_DISPLAY: terminal | none
  bool virtual_clock = false;          // INTRO_CLOCK: real | virtual
  std::string keys;                    // INTRO_KEYS: key script
  std::string record_path;             // INTRO_RECORD: frame record file
  std::string portlog_path;            // INTRO_PORTLOG: port log file
  std::string card = "A220 I7 D1 H5";  // INTRO_CARD: the card's jumpers, BLASTER syntax
  std::string audio = "device";        // INTRO_AUDIO: device | wav:PATH | none
};
const Settings& CurrentSettings();

// A bad setting: one line on standard error naming it and what it accepts, exit status 2.
[[noreturn]] void SettingError(const std::string& name, const std::string& accepts);

// A line for the user (no audio device, no card, ...). Printed on standard error at once
// when no terminal display is up, otherwise kept and printed after the terminal is
// restored, so that it never lands on the emulated screen.
void Notice(const std::string& line);

// ---------------------------------------------------------------------------------------
// Memory: the first megabyte. Usable without a booted machine (tools, unit tests).
inline constexpr uint32_t kMemorySize = 0x100000;
uint8_t* Memory();

// ---------------------------------------------------------------------------------------
// Clock and scheduler.
Nanos Now();

// Runs `fn` when the clock reaches `when`. `owner` identifies the scheduler of the event
// so that it can cancel everything it has pending.
void Schedule(Nanos when, const void* owner, std::function<void()> fn);
void CancelEvents(const void* owner);

// In real time: the emulated clock runs at `factor` times the host clock (1.0 nominal).
// The audio front-end uses this to make the card's pace follow the audio device.
void SetRealTimeFactor(double factor);

// A host file descriptor whose readability wakes a real-time wait (terminal input).
// `on_readable` runs on the emulation thread.
void WatchInput(int fd, std::function<void()> on_readable);

// ---------------------------------------------------------------------------------------
// I/O bus: one 64K table from port to handler. A port nobody claims reads 0xFF and
// ignores writes.
using PortRead = std::function<uint8_t(uint16_t port)>;
using PortWrite = std::function<void(uint16_t port, uint8_t value)>;
void MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write);

// ---------------------------------------------------------------------------------------
// 8259 PIC (first controller, lines 0-7): raise a request on an IRQ line. It is delivered
// at the next safe point if the line is unmasked, not already in service and its vector
// holds a handler.
void RaiseIrq(int line);

// ---------------------------------------------------------------------------------------
// Keyboard: the BIOS type-ahead buffer. Returns false when the buffer is full.
bool KeyboardPush(uint8_t ascii, uint8_t scan);

// ---------------------------------------------------------------------------------------
// What the display shows at a vertical retrace.
struct Frame {
  uint64_t number;         // retraces since start
  Nanos time;              // emulated time of the retrace
  const uint8_t* dac;      // 48 bytes: entry 0 red, green, blue, entry 1 ..., 6-bit levels
  const uint8_t* text;     // 4000 bytes: text memory of page 0 (character, attribute)
  int cursor_x, cursor_y;  // BIOS cursor of page 0
  bool cursor_visible;     // false when the cursor shape hides it (bit 5 of the start line)
  bool blink_on;           // phase of the attribute-bit-7 blink: true while blinking text shows
};
// Called at every retrace, in the order added (frame record, terminal, ...).
void AddFrameSink(std::function<void(const Frame&)> sink);

// ---------------------------------------------------------------------------------------
// Host front-ends and optional devices, brought up by the machine's boot in this order.
// Each is defined by its own piece of the platform.
void OpenDisplay(const Settings& settings);  // terminal or none
void OpenAudio(const Settings& settings);    // audio device, WAV file or none
void InstallCard(const Settings& settings);  // 8237 DMA and the Sound Blaster at the jumpers

// The card hands every byte it plays to the audio front-end, at emulated time `when` of
// the first of them, at `rate` Hz.
void AudioPlay(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when);

// Runs at the machine's end, in reverse order of registration (normal end, key script
// used up, fatal signal): front-ends restore the host here. Must be safe to run twice.
void OnExit(std::function<void()> fn);

// Boots the machine with the settings from the host environment and runs `program`
// (the DOS program's entry point); returns the process exit status. Can be called again
// in the same process (tests): every run starts from a freshly reset machine.
int RunMachine(int (*program)());

}  // namespace pc
