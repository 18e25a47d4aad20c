// The machine's spine: the clock and its events, safe points, stop requests, notices, the
// seams' registrations, the exit hooks and the run itself.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core.h"

namespace pc {
namespace {

// Thrown to end a run from deep inside the program (a stop taken at a safe point, the key
// script used up, a program fault): RunMachine catches it and returns `status`.
struct MachineExit {
  int status;
};

bool running = false;
bool in_run = false;  // inside RunMachine (set-up and program)
HostWait* host_wait = nullptr;
NoticeSink* notice_sink = nullptr;
std::vector<std::function<void()>> exit_hooks;

// ---- Seams ----
std::vector<VideoSink*> video_sinks;
std::vector<AudioSink*> audio_sinks;
std::vector<InputSource*> input_sources;
std::vector<PortObserver*> port_observers;

class FunctionSink : public VideoSink {
 public:
  explicit FunctionSink(std::function<void(const Frame&)> fn) : fn_(std::move(fn)) {}
  void OnFrame(const Frame& frame) override { fn_(frame); }

 private:
  std::function<void(const Frame&)> fn_;
};
std::vector<std::unique_ptr<FunctionSink>> function_sinks;

// ---- Stop requests ----
// Written by RequestStop, possibly from a signal handler: plain words of sig_atomic_t.
volatile sig_atomic_t accepting_stops = 0;  // a run is under way and not yet ending
volatile sig_atomic_t stop_pending = 0;
volatile sig_atomic_t stop_status = 0;
volatile sig_atomic_t in_host_call = 0;

// ---- Clock ----
bool virtual_clock = false;
Nanos now = 0;
double real_factor = 1.0;
Nanos last_host = 0;
// In real time, the emulated moment the host clock has reached. The emulated clock `now`
// follows it from one event to the next: every event, and every interrupt an event
// raises, runs with the clock at the event's own time, however late the host got to it.
// So a device that restarts from the handler of its own interrupt (the card's next block)
// keeps its time line without gaps.
Nanos real_target = 0;
bool catching_up = false;
// The longest span the real-time clock moves in one step: after the host was away
// (suspended, stopped in a debugger, overloaded) the rest is dropped rather than run in
// a burst of events and interrupts.
constexpr Nanos kStallSkip = 20'000'000;
// The longest single sleep in real time, so that the stall skip never eats a planned wait.
constexpr Nanos kMaxSleep = 10'000'000;
// A real-time wait for the next event (idle, key wait) sleeps this much past it, so that
// the events of a few milliseconds (the card's chunks, a retrace) are run in one wake-up
// instead of one each: far fewer wake-ups, and nothing is lost, since every event still
// runs in order at its own emulated time stamp and periodic deadlines come from their
// fixed bases.
constexpr Nanos kWakeSlack = 8'000'000;

Nanos HostNow() {
  return host_wait != nullptr ? host_wait->HostNow() : 0;
}

void SyncReal() {
  Nanos host = HostNow();
  Nanos delta = host - last_host;
  last_host = host;
  if (delta <= 0) return;
  auto step = static_cast<Nanos>(static_cast<double>(delta) * real_factor);
  real_target += std::min(step, kStallSkip);
}

// ---- Events ----
struct Event {
  const void* owner;
  std::function<void()> fn;
};
std::map<std::pair<Nanos, uint64_t>, Event> events;  // by time, then order of scheduling
uint64_t event_serial = 0;

// Runs the events due by `limit` in order, each at its own time, with the interrupts it
// raises delivered before the next one.
void RunEventsUpTo(Nanos limit) {
  while (!events.empty() && events.begin()->first.first <= limit) {
    auto it = events.begin();
    if (it->first.first > now) now = it->first.first;
    Event event = std::move(it->second);
    events.erase(it);
    event.fn();
    DeliverInterrupts();
  }
}

// Real time: brings the emulated clock up to the host's, event by event. A safe point
// inside an event or its interrupt handler runs only what is due at the clock as it
// stands, as in virtual time.
void CatchUp() {
  SyncReal();
  catching_up = true;
  RunEventsUpTo(real_target);
  catching_up = false;
  if (real_target > now) now = real_target;
}

// Asks the host for input: for up to `timeout_ns` (0: just look). True when some came.
bool PollInput(Nanos timeout_ns) {
  return host_wait != nullptr && host_wait->Wait(timeout_ns);
}

Nanos virtual_input_check = 0;

class MachineClockControl : public ClockControl {
 public:
  bool Virtual() const override { return virtual_clock; }
  void SetRealTimeFactor(double factor) override { pc::SetRealTimeFactor(factor); }
};
MachineClockControl machine_clock;

void ResetClock(bool virtual_mode) {
  virtual_clock = virtual_mode;
  now = 0;
  real_factor = 1.0;
  last_host = HostNow();
  real_target = 0;
  catching_up = false;
  virtual_input_check = 0;
}

void ResetMachine(const MachineSettings& settings) {
  events.clear();
  event_serial = 0;
  exit_hooks.clear();
  video_sinks.clear();
  audio_sinks.clear();
  input_sources.clear();
  port_observers.clear();
  function_sinks.clear();
  RemoveCard();
  ResetMemory();
  ResetClock(settings.virtual_clock);
  ResetBus();
  ResetPic();
  ResetDpmi();
  ResetVga();
  ResetKeyboard();
  ResetDos(settings);
  ResetFiles(settings.data_folder);
}

void EndRun() {
  accepting_stops = 0;
  if (running) EmitLastFrame();
  running = false;
  RunExitHooks();
  stop_pending = 0;
  in_run = false;
  function_sinks.clear();
  video_sinks.clear();
  audio_sinks.clear();
  input_sources.clear();
  port_observers.clear();
  host_wait = nullptr;
  notice_sink = nullptr;
}

// Ends the run from the emulation thread with `status` (or the stop already requested).
[[noreturn]] void StopHere(int status) {
  RequestStop(status);
  TakeStop();
  throw MachineExit{status};  // a stop was requested by someone else and is taken above
}

}  // namespace

bool RequestStop(int status) {
  if (accepting_stops == 0 || stop_pending != 0) return false;
  stop_status = status;
  stop_pending = 1;
  return true;
}

bool StopRequested() {
  return stop_pending != 0;
}

bool RunEnding() {
  return accepting_stops == 0 || stop_pending != 0;
}

bool InHostCall() {
  return in_host_call != 0;
}

void SetInHostCall(bool on) {
  in_host_call = on ? 1 : 0;
}

void TakeStop() {
  if (stop_pending == 0 || !in_run) return;
  stop_pending = 0;
  throw MachineExit{stop_status};
}

void AddVideoSink(VideoSink* sink) {
  video_sinks.push_back(sink);
}

void AddAudioSink(AudioSink* sink) {
  audio_sinks.push_back(sink);
}

void AddInputSource(InputSource* source) {
  input_sources.push_back(source);
}

void AddPortObserver(PortObserver* observer) {
  port_observers.push_back(observer);
}

void AddFrameSink(std::function<void(const Frame&)> sink) {
  function_sinks.push_back(std::make_unique<FunctionSink>(std::move(sink)));
  video_sinks.push_back(function_sinks.back().get());
}

const std::vector<VideoSink*>& VideoSinks() {
  return video_sinks;
}

const std::vector<PortObserver*>& PortObservers() {
  return port_observers;
}

ClockControl& MachineClock() {
  return machine_clock;
}

void AudioPlay(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when) {
  for (AudioSink* sink : audio_sinks) sink->OnSound(bytes, count, rate, when);
}

void TypeHeldKeys() {
  for (InputSource* source : input_sources) source->TypeHeldKeys();
}

bool KeysToCome() {
  for (const InputSource* source : input_sources) {
    if (source->KeysToCome()) return true;
  }
  return false;
}

void Notice(const std::string& line) {
  if (notice_sink != nullptr) {
    notice_sink->Notice(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void ProgramFault(const std::string& what) {
  Notice("intro: program fault: " + what);
  if (in_run) StopHere(kFaultStatus);
  std::fflush(stderr);
  std::exit(kFaultStatus);
}

void ScriptExhausted() {
  Notice("intro: the key script is used up and the program waits for a key: run ended");
  if (!in_run) std::exit(kScriptEndStatus);
  StopHere(kScriptEndStatus);
}

bool MachineRunning() {
  return running;
}

void OnExit(std::function<void()> fn) {
  exit_hooks.push_back(std::move(fn));
}

void RunExitHooks() {
  // Taken out first, so that a hook that runs twice finds none.
  std::vector<std::function<void()>> hooks;
  hooks.swap(exit_hooks);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

// ---- Clock ----
bool VirtualClock() {
  return virtual_clock;
}

Nanos Now() {
  return now;
}

void SetRealTimeFactor(double factor) {
  if (!virtual_clock) SyncReal();
  if (factor > 0.0) real_factor = factor;
}

void Schedule(Nanos when, const void* owner, std::function<void()> fn) {
  events.emplace(std::make_pair(when, event_serial++), Event{owner, std::move(fn)});
}

void CancelEvents(const void* owner) {
  for (auto it = events.begin(); it != events.end();) {
    if (it->second.owner == owner) {
      it = events.erase(it);
    } else {
      ++it;
    }
  }
}

void HostTimer::After(Nanos after, std::function<void()> fn) {
  Cancel();
  Schedule(now + after, this, std::move(fn));
}

void HostTimer::Cancel() {
  CancelEvents(this);
}

bool HasPendingEvents() {
  return !events.empty();
}

Nanos NextEventTime() {
  return events.empty() ? kNever : events.begin()->first.first;
}

void Charge(Nanos cost) {
  if (virtual_clock) now += cost;
}

void SafePoint() {
  if (!running) return;
  TakeStop();
  if (!virtual_clock && !catching_up) {
    CatchUp();
  } else {
    RunEventsUpTo(now);
  }
  DeliverInterrupts();
}

bool WaitUntil(Nanos until) {
  if (!running) return false;
  Nanos target = std::min(until, NextEventTime());
  if (virtual_clock) {
    // A glance at the host's input now and then, so a watched terminal still answers.
    if (host_wait != nullptr && now >= virtual_input_check) {
      virtual_input_check = now + kMaxSleep;
      PollInput(0);
    }
    if (target == kNever) return false;
    if (target > now) now = target;
  } else {
    // A wait inside an event or a handler is a wait all the same: the host's time passes.
    bool was_catching_up = catching_up;
    catching_up = false;
    SyncReal();
    // Gathered wake-ups never stretch a wait with a deadline of its own (a delay, the
    // next change of a status bit) past that deadline.
    Nanos wake = target == kNever ? kNever : std::min(target + kWakeSlack, until);
    while (real_target < target) {
      Nanos left = wake - real_target;
      auto sleep = static_cast<Nanos>(static_cast<double>(std::min(left, kMaxSleep)) /
                                      std::max(real_factor, 0.01));
      bool input = PollInput(std::max<Nanos>(sleep, 0));
      SyncReal();
      if (input || stop_pending != 0) break;
    }
    CatchUp();
    catching_up = was_catching_up;
    DeliverInterrupts();
    TakeStop();
    return true;
  }
  RunEventsUpTo(now);
  DeliverInterrupts();
  return true;
}

int RunMachine(const MachineSettings& settings, const RunHosts& hosts, int (*program)()) {
  in_run = true;
  int status = 0;
  try {
    host_wait = hosts.wait;
    notice_sink = hosts.notices;
    ResetMachine(settings);
    // Without a host to wait on, time cannot pass in real time: the clock is virtual.
    if (host_wait == nullptr) virtual_clock = true;
    stop_pending = 0;
    accepting_stops = 1;
    BootMachine();
    if (hosts.open) hosts.open();
    TakeStop();
    running = true;
    if (!virtual_clock) {
      last_host = HostNow();
      real_target = now;
    }
    status = program();
  } catch (const MachineExit& e) {
    status = e.status;
  }
  EndRun();
  return status;
}

}  // namespace pc
