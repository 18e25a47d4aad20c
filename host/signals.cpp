#include "signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "machine/seams.h"

namespace host::signals {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
struct sigaction saved_stop[std::size(kStopSignals)];
struct sigaction saved_fatal[std::size(kFatalSignals)];
bool stop_installed = false;
// SIGPIPE and SIGXFSZ are ignored while a run is under way: a FIFO whose reader went away
// makes its write fail (EPIPE), and a write past the file size limit fails (EFBIG) as one
// to a full disk does; the output reports either, instead of the signal killing the
// process with its files cut short and the terminal still taken.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction saved_write[std::size(kWriteSignals)];
bool write_ignored = false;
bool fatal_installed = false;

constexpr int kMaxRestores = 4;
std::atomic<void (*)()> restores[kMaxRestores];

void (*resize_handler)() = nullptr;
void (*suspend_handler)() = nullptr;
void (*resume_handler)() = nullptr;
struct sigaction saved_tstp, saved_cont;
bool suspend_installed = false;

void RunRestores() {
  for (auto& r : restores) {
    if (void (*fn)() = r.load()) fn();
  }
}

// Puts back the action `sig` had before ours and raises it again: the default ends the
// process with the signal's status, a crash dumps as it would have.
void PreviousCourse(int sig, const int* signals, struct sigaction* saved, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (signals[i] == sig) sigaction(sig, &saved[i], nullptr);
  }
  raise(sig);
}

void OnStopSignal(int sig) {
  const int saved_errno = errno;
  RunRestores();
  if (!pc::RequestStop(128 + sig)) {
    PreviousCourse(sig, kStopSignals, saved_stop, std::size(kStopSignals));
  }
  errno = saved_errno;
}

void OnFatalSignal(int sig) {
  const int saved_errno = errno;
  RunRestores();
  PreviousCourse(sig, kFatalSignals, saved_fatal, std::size(kFatalSignals));
  errno = saved_errno;
}

void OnWinch(int) {
  if (resize_handler != nullptr) resize_handler();
}

// Gives the host back, then stops with the signal's default action; SIGCONT lets the
// raise return, after OnCont took the host again.
void OnTstp(int) {
  const int saved_errno = errno;
  if (suspend_handler != nullptr) suspend_handler();
  struct sigaction dfl, ours;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // Continued (OnCont took the host again, and this does nothing), or never stopped: a
  // process group without a shell to continue it (orphaned) does not stop.
  if (resume_handler != nullptr) resume_handler();
  errno = saved_errno;
}

void OnCont(int) {
  const int saved_errno = errno;
  if (resume_handler != nullptr) resume_handler();
  errno = saved_errno;
}

void Install(const int* signals, struct sigaction* saved, size_t count, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < count; ++i) {
    sigaction(signals[i], &sa, &saved[i]);
    if (saved[i].sa_handler == SIG_IGN) sigaction(signals[i], &saved[i], nullptr);
  }
}

}  // namespace

void InstallStopSignals() {
  if (stop_installed) return;
  Install(kStopSignals, saved_stop, std::size(kStopSignals), OnStopSignal);
  stop_installed = true;
}

void RestoreStopSignals() {
  if (suspend_installed) {
    suspend_installed = false;
    sigaction(SIGTSTP, &saved_tstp, nullptr);
    sigaction(SIGCONT, &saved_cont, nullptr);
    suspend_handler = resume_handler = nullptr;
  }
  if (!stop_installed) return;
  stop_installed = false;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &saved_stop[i], nullptr);
  }
}

void IgnoreWriteSignals() {
  if (write_ignored) return;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kWriteSignals); ++i) {
    sigaction(kWriteSignals[i], &ignore, &saved_write[i]);
  }
  write_ignored = true;
}

void RestoreWriteSignals() {
  if (!write_ignored) return;
  write_ignored = false;
  for (size_t i = 0; i < std::size(kWriteSignals); ++i) {
    sigaction(kWriteSignals[i], &saved_write[i], nullptr);
  }
}

void AddEmergencyRestore(void (*restore)()) {
  for (auto& r : restores) {
    void (*expected)() = nullptr;
    if (r.load() == restore || r.compare_exchange_strong(expected, restore)) break;
  }
  if (!fatal_installed) {
    fatal_installed = true;
    Install(kFatalSignals, saved_fatal, std::size(kFatalSignals), OnFatalSignal);
  }
}

void OnResize(void (*on_resize)()) {
  resize_handler = on_resize;
  struct sigaction winch;
  std::memset(&winch, 0, sizeof winch);
  winch.sa_handler = OnWinch;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, nullptr);
}

void OnSuspend(void (*suspend)(), void (*resume)()) {
  suspend_handler = suspend;
  resume_handler = resume;
  if (suspend_installed) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnTstp;
  sigaction(SIGTSTP, &sa, &saved_tstp);
  // A stop the process was told to ignore stays ignored.
  if (saved_tstp.sa_handler == SIG_IGN) sigaction(SIGTSTP, &saved_tstp, nullptr);
  sa.sa_handler = OnCont;
  sigaction(SIGCONT, &sa, &saved_cont);
  suspend_installed = true;
}

}  // namespace host::signals
