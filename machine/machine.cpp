// The machine's spine: settings, the clock and its events, safe points, notices, the exit
// hooks and the run itself.
#include "core.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace pc {
namespace {

// Thrown to end a run from deep inside the program (a setting error found by a front-end,
// the key script used up, a program fault): RunMachine catches it and returns `status`.
struct MachineExit {
  int status;
};

Settings settings;
bool running = false;
bool in_run = false;  // inside RunMachine (front-ends and program)
bool hold_notices = false;
std::vector<std::string> held_notices;
std::vector<std::function<void()>> exit_hooks;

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
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

// ---- Input watches ----
struct Watch {
  int fd;
  std::function<void()> on_readable;
};
std::vector<Watch> watches;

// Polls the watched descriptors for up to `timeout_ns` (0: just look); runs the handlers
// of those that are readable. Returns true when one was.
bool PollInput(Nanos timeout_ns) {
  const timespec ts{static_cast<time_t>(timeout_ns / 1'000'000'000),
                    static_cast<long>(timeout_ns % 1'000'000'000)};
  if (watches.empty()) {
    if (timeout_ns > 0) nanosleep(&ts, nullptr);
    return false;
  }
  std::vector<pollfd> fds;
  for (const Watch& w : watches) fds.push_back(pollfd{w.fd, POLLIN, 0});
  int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (n <= 0) return false;
  bool any = false;
  // Copy: a handler may add a watch.
  std::vector<Watch> current = watches;
  for (size_t i = 0; i < fds.size() && i < current.size(); ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      any = true;
      current[i].on_readable();
    }
  }
  return any;
}

Nanos virtual_input_check = 0;

// ---- Stop signals ----
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run at the next safe point, through the same
// end as a normal one (last frame, exit hooks: the terminal restored, the WAV file
// closed), with exit status 128 + the signal. A front-end's own handler that restores
// first and then passes the signal on lands here too.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(kStopSignals)];
volatile sig_atomic_t stop_signal = 0;
bool stop_signals_installed = false;

volatile sig_atomic_t in_front_end = 0;

// While a front-end runs (it may block outside the machine's safe points, e.g. waiting on
// the host terminal), or when a second signal comes before the first was seen, the
// signal takes its previous course at once instead.
void OnStopSignal(int sig) {
  if (in_front_end == 0 && stop_signal == 0) {
    stop_signal = sig;
    return;
  }
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (kStopSignals[i] == sig) sigaction(sig, &saved_actions[i], nullptr);
  }
  raise(sig);
}

void InstallStopSignals() {
  stop_signal = 0;
  in_front_end = 0;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &sa, &saved_actions[i]);
    // A signal the process was told to ignore (nohup) stays ignored.
    if (saved_actions[i].sa_handler == SIG_IGN)
      sigaction(kStopSignals[i], &saved_actions[i], nullptr);
  }
  stop_signals_installed = true;
}

void RestoreStopSignals() {
  if (!stop_signals_installed) return;
  stop_signals_installed = false;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &saved_actions[i], nullptr);
  }
}

Settings ReadSettings() {
  Settings s;
  const char* v = std::getenv("INTRO_DISPLAY");
  if (v == nullptr || *v == '\0') {
    s.display = isatty(STDOUT_FILENO) ? Settings::Display::Terminal : Settings::Display::None;
  } else if (std::string(v) == "terminal") {
    s.display = Settings::Display::Terminal;
  } else if (std::string(v) == "none") {
    s.display = Settings::Display::None;
  } else {
    SettingError("INTRO_DISPLAY", "terminal or none");
  }
  v = std::getenv("INTRO_CLOCK");
  if (v == nullptr || *v == '\0' || std::string(v) == "real") {
    s.virtual_clock = false;
  } else if (std::string(v) == "virtual") {
    s.virtual_clock = true;
  } else {
    SettingError("INTRO_CLOCK", "real or virtual");
  }
  if ((v = std::getenv("INTRO_KEYS")) != nullptr) s.keys = v;
  std::vector<ScriptKey> keys;
  std::string bad;
  if (!ParseKeyScript(s.keys, &keys, &bad)) {
    SettingError("INTRO_KEYS",
                 "key names (Up Down Left Right Enter Esc Space Tab Backspace Home End PgUp "
                 "PgDn Ins Del F1-F10), single characters and +MS pauses, separated by "
                 "blanks; \"" +
                     bad + "\" is none of these");
  }
  if ((v = std::getenv("INTRO_RECORD")) != nullptr) s.record_path = v;
  if ((v = std::getenv("INTRO_PORTLOG")) != nullptr) s.portlog_path = v;
  if ((v = std::getenv("INTRO_CARD")) != nullptr && *v != '\0') s.card = v;
  v = std::getenv("INTRO_AUDIO");
  if (v != nullptr && *v != '\0') {
    std::string a = v;
    if (a == "device" || a == "none" || (a.rfind("wav:", 0) == 0 && a.size() > 4)) {
      s.audio = a;
    } else {
      SettingError("INTRO_AUDIO", "device, wav:PATH or none");
    }
  }
  return s;
}

void ResetMachine() {
  events.clear();
  event_serial = 0;
  watches.clear();
  exit_hooks.clear();
  held_notices.clear();
  ResetFrameSinks();
  ResetMemory();
  ResetClock(settings.virtual_clock);
  ResetBus();
  ResetPic();
  ResetDpmi();
  ResetVga();
  ResetKeyboard();
  ResetDos(settings);
}

void EndRun() {
  RestoreStopSignals();
  if (running) EmitLastFrame();
  running = false;
  RunExitHooks();
  CloseRecord();
  ClosePortLog();
  hold_notices = false;
  FlushNotices();
  in_run = false;
}

void AtProcessExit() {
  // The program left through exit(): the front-ends still restore the host.
  if (in_run) EndRun();
}

}  // namespace

const Settings& CurrentSettings() {
  return settings;
}

// Both reach the user as a notice: a front-end already up (the terminal) is restored by
// the exit hooks first, so the line is not lost on its screen.
void SettingError(const std::string& name, const std::string& accepts) {
  const char* value = std::getenv(name.c_str());
  std::string line = "intro: bad setting " + name;
  if (value != nullptr) line += "=\"" + std::string(value) + "\"";
  Notice(line + ": it accepts " + accepts);
  if (in_run) throw MachineExit{2};
  std::exit(2);
}

void Notice(const std::string& line) {
  if (hold_notices) {
    held_notices.push_back(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void FlushNotices() {
  for (const std::string& line : held_notices) std::fprintf(stderr, "%s\n", line.c_str());
  held_notices.clear();
  std::fflush(stderr);
}

void ProgramFault(const std::string& what) {
  Notice("intro: program fault: " + what);
  if (in_run) throw MachineExit{kFaultStatus};
  std::fflush(stderr);
  std::exit(kFaultStatus);
}

void ScriptExhausted() {
  Notice("intro: the key script is used up and the program waits for a key: run ended");
  if (!in_run) std::exit(kScriptEndStatus);
  throw MachineExit{kScriptEndStatus};
}

void SetInFrontEnd(bool on) {
  in_front_end = on ? 1 : 0;
}

bool MachineRunning() {
  return running;
}

void CheckStopSignal() {
  if (stop_signal == 0 || !in_run) return;
  int sig = stop_signal;
  stop_signal = 0;
  throw MachineExit{128 + sig};
}

void OnExit(std::function<void()> fn) {
  exit_hooks.push_back(std::move(fn));
}

void RunExitHooks() {
  // Taken out first, so that a hook that ends the process (or runs twice) finds none.
  std::vector<std::function<void()>> hooks;
  hooks.swap(exit_hooks);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

// ---- Clock ----
void ResetClock(bool virtual_mode) {
  virtual_clock = virtual_mode;
  now = 0;
  real_factor = 1.0;
  last_host = HostNow();
  real_target = 0;
  catching_up = false;
  virtual_input_check = 0;
}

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

bool HasPendingEvents() {
  return !events.empty();
}

Nanos NextEventTime() {
  return events.empty() ? kNever : events.begin()->first.first;
}

void WatchInput(int fd, std::function<void()> on_readable) {
  watches.push_back(Watch{fd, std::move(on_readable)});
}

void Charge(Nanos cost) {
  if (virtual_clock) now += cost;
}

void SafePoint() {
  if (!running) return;
  CheckStopSignal();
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
    if (!watches.empty() && now >= virtual_input_check) {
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
      if (input || stop_signal != 0) break;
    }
    CatchUp();
    catching_up = was_catching_up;
    DeliverInterrupts();
    CheckStopSignal();
    return true;
  }
  RunEventsUpTo(now);
  DeliverInterrupts();
  return true;
}

int RunMachine(int (*program)()) {
  in_run = true;
  static bool hooked = false;
  if (!hooked) {
    std::atexit(AtProcessExit);
    hooked = true;
  }
  int status = 0;
  try {
    settings = ReadSettings();
    InstallStopSignals();
    ResetMachine();
    BootMachine();
    hold_notices = settings.display == Settings::Display::Terminal;
    if (!settings.record_path.empty()) OpenRecord(settings.record_path);
    if (!settings.portlog_path.empty()) OpenPortLog(settings.portlog_path);
    OpenDisplay(settings);
    OpenAudio(settings);
    InstallCard(settings);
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
