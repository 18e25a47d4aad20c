// The seams of the emulated PC: the small interfaces through which it is seen, heard,
// typed at, paced and stopped. Everything behind them (a terminal, an audio device, a
// file, a window, a web page) is a host; the composition root builds the hosts a run asks
// for and plugs them in, any number of each kind at once.
//
// All calls into a host come on the emulation thread, from inside the machine (a retrace,
// the card's chunk, a wait), in the order the hosts were added.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pc {

using Nanos = int64_t;  // emulated time since power-on

// ---------------------------------------------------------------------------------------
// The VGA's frame in text mode 3: the 28.322 MHz dot clock, 900 dots a line (100 character
// clocks of 9 dots) and 449 lines a frame, so a frame lasts 404,100 / 28,322,000 s =
// 4041 / 283,220 s (14.268 ms, 70.087 frames a second; a line 31.778 us).
inline constexpr uint64_t kDotClock = 28'322'000;     // dots a second
inline constexpr uint64_t kDotsPerFrame = 900 * 449;  // 404,100
// The frame's duration as a reduced fraction of a second, for a video's time base.
inline constexpr int kFrameTimeNum = 4041, kFrameTimeDen = 283'220;
static_assert(kDotsPerFrame * kFrameTimeDen == kDotClock * kFrameTimeNum);

// The emulated time at which frame n's vertical retrace starts: n x 404100 / 28322000 s in
// whole nanoseconds, rounded down, worked out from n every time so that nothing drifts.
// The whole frames of 14,161 (the divisor's) are split off first so that no product
// overflows 64 bits for any n.
inline constexpr Nanos RetraceTime(uint64_t n) {
  constexpr uint64_t kNum = 202'050'000'000;  // 4041 x 1e9 / 20
  constexpr uint64_t kDen = 14'161;           // 283220 / 20
  return static_cast<Nanos>(n / kDen * kNum + n % kDen * kNum / kDen);
}

// The last frame whose retrace starts at or before `t` (t >= 0).
inline constexpr uint64_t FrameAtTime(Nanos t) {
  constexpr uint64_t kNum = 202'050'000'000, kDen = 14'161;
  const auto u = static_cast<uint64_t>(t);
  uint64_t n = u / kNum * kDen + u % kNum * kDen / kNum;
  while (RetraceTime(n + 1) <= t) ++n;
  while (n > 0 && RetraceTime(n) > t) --n;
  return n;
}

// ---------------------------------------------------------------------------------------
// Video sink: what the display shows at each vertical retrace.
struct Frame {
  uint64_t number;  // retraces since start
  Nanos time;       // emulated time of the retrace
  // 48 bytes: the 16 attribute colours as the screen shows them, colour 0 red, green,
  // blue, colour 1 ..., 6-bit levels. The VGA shows attribute colour n from DAC entry
  // palette[n] of its attribute controller; these are those entries' levels (all the
  // border's colour while the controller's palette is being loaded), so a host needs
  // nothing of the attribute controller to draw the picture.
  const uint8_t* dac;
  const uint8_t* text;  // 4000 bytes: text memory of page 0 (character, attribute)
  // The cursor as the CRTC shows it: its cell (from the cursor location counted from the
  // start address; -1 before it, rows past 24 below the screen), whether it is shown (bit
  // 5 of the cursor start register clear) and its scan lines in the 16-line cell as the
  // registers hold them (the video BIOS has already turned a shape given in 8-line terms
  // into these): a host draws exactly these lines.
  int cursor_x, cursor_y;
  bool cursor_visible;
  bool blink_on;         // phase of the attribute-bit-7 blink: true while blinking text shows
  uint8_t cursor_start;  // the cursor's first scan line in the cell (0-31)
  uint8_t cursor_end;    // its last scan line
  // Attribute bit 7 blinks (mode control bit 3); false: it is the background's bit 3,
  // so backgrounds take all 16 colours.
  bool blink_enabled = true;
};

// The attribute blink's phase at frame n (Frame::blink_on): blinking text shows for 16
// frames, then hides for 16.
inline constexpr bool BlinkOn(uint64_t frame) {
  return frame / 16 % 2 == 0;
}

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // Every retrace's picture. The pointers in `frame` are valid during the call only.
  virtual void OnFrame(const Frame& frame) = 0;
  // The picture at the end of the run (numbered one past the last retrace), once.
  virtual void OnLastFrame(const Frame& frame) { OnFrame(frame); }
};

// ---------------------------------------------------------------------------------------
// Audio sink: every byte the sound card plays, in the order played. `time` is the emulated
// time at which the first of the `count` bytes plays; the others follow at `rate` Hz. The
// card's bytes are 8-bit unsigned mono.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos time) = 0;
};

// ---------------------------------------------------------------------------------------
// Input source: keys into the BIOS keyboard buffer (KeyboardPush, below). A source may push
// whenever it runs on the emulation thread (a host's input handler, a scheduled event);
// the machine also asks every source to type what it holds whenever a key has been taken
// out of the buffer, so that keys waiting for room go in at once.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Types held keys while the buffer has room.
  virtual void TypeHeldKeys() = 0;
  // True while keys are sure to come from this source without anyone at the host (a key
  // script not yet used up). In virtual time a program that waits for a key when no
  // source has any ends the run.
  virtual bool KeysToCome() const { return false; }
};

// A key into the BIOS type-ahead buffer: its character (0 for an extended key) and scan
// code. Returns false when the buffer is full. On the emulation thread only.
bool KeyboardPush(uint8_t ascii, uint8_t scan);

// ---------------------------------------------------------------------------------------
// Host timer: a host's function run on the emulation thread when the emulated clock has
// moved on by a given time (the terminal waiting for the rest of an escape sequence, the
// video host waiting for room in its queue). At most one pending function a timer; a
// timer that goes away takes its function with it.
class HostTimer {
 public:
  HostTimer() = default;
  HostTimer(const HostTimer&) = delete;
  HostTimer& operator=(const HostTimer&) = delete;
  ~HostTimer() { Cancel(); }
  // Runs `fn` `after` emulated nanoseconds from now (0: at the next safe point), in place
  // of any function still pending.
  void After(Nanos after, std::function<void()> fn);
  void Cancel();
};

// ---------------------------------------------------------------------------------------
// Clock control: for a host that steers real time (the audio device makes the emulated
// clock follow its own crystal). The machine's one is pc::MachineClock().
class ClockControl {
 public:
  virtual ~ClockControl() = default;
  // True in virtual time: the clock runs as fast as the emulation and nothing steers it.
  virtual bool Virtual() const = 0;
  // In real time: the emulated clock runs at `factor` times the host clock (1.0 nominal).
  virtual void SetRealTimeFactor(double factor) = 0;
};

// ---------------------------------------------------------------------------------------
// Host wait: how real time passes. The machine asks the host for its monotonic clock and
// to sleep until a deadline or until host input arrives; the host runs its input handlers
// (a terminal's keys) inside Wait, on the emulation thread. A native host sleeps in the
// kernel; a web page would return to the browser.
class HostWait {
 public:
  virtual ~HostWait() = default;
  // The host's monotonic clock, in nanoseconds.
  virtual Nanos HostNow() = 0;
  // Waits up to `timeout` host nanoseconds (0: only looks) for host input, runs the
  // handlers of what came and returns true when any did. May return early without input
  // (a signal, a stop request); the machine then looks at the clock and waits again.
  virtual bool Wait(Nanos timeout) = 0;
};

// ---------------------------------------------------------------------------------------
// Notice sink: lines for the user that are not part of the emulated screen (the DOS
// program's standard error, a program fault, a host's word about its device).
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void Notice(const std::string& line) = 0;
};

// A line for the user, through the run's notice sink (standard error when there is none).
void Notice(const std::string& line);

// ---------------------------------------------------------------------------------------
// Port-access observer: every access to the I/O bus as it happens (`value` is what was
// written, or what the read returned), with the emulated time after the access's device
// ran; and, for an access to a port no device claims, a call to Unclaimed first.
class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void OnPortAccess(Nanos time, bool out, uint16_t port, uint8_t value) = 0;
  virtual void OnUnclaimedPort(uint16_t port) { (void)port; }
};

// ---------------------------------------------------------------------------------------
// Stop: ends the run with `status` at the next safe point, through the normal way out
// (the last picture, the exit hooks, the hosts closed in order). Callable from anywhere,
// a signal handler included (it only stores two words). The first request wins; returns
// false when it is not taken: another came first, or no run is under way, or the run is
// already ending.
bool RequestStop(int status);
// True when a stop has been requested and not yet taken. Async-signal-safe.
bool StopRequested();
// True once the run is ending: a stop has been requested, or no run is under way (the
// hosts close after the run). A host that waits on something outside (a FIFO's reader)
// bounds its wait then. Async-signal-safe.
bool RunEnding();
// True while the machine is inside a video sink, outside its safe points: a host that
// waits there must end its wait once StopRequested(). Async-signal-safe.
bool InHostCall();

}  // namespace pc
