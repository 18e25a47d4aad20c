// Every signal handler of the program, in one place.
//
// The stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) end the run at the next safe point
// through the normal way out, with status 128 + the signal; a host that waits inside a
// call from the machine (the terminal's hold) ends its wait when a stop is requested. When
// a second signal comes before the first was taken, or once the run is ending, the signal
// takes its previous course at once instead. Fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE) take
// their previous course too. Before any of that, the emergency restores run: a host that changed
// the host's state (the terminal) gives it back there and then. A signal the process was told to
// ignore (nohup) stays ignored.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace host::signals {

// The signals the program handles (the stops, SIGTSTP and SIGCONT, SIGWINCH), blocked in
// the calling thread for this object's life. A thread a host starts (the window's, the
// video's) holds one for its whole life, so that every such signal reaches the emulation
// thread, whose waits it cuts short; the terminal holds one while it writes a frame, so
// that no handler's restore lands in the middle of the frame's bytes.
class BlockHandled {
 public:
  BlockHandled() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH})
      sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockHandled() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockHandled(const BlockHandled&) = delete;
  BlockHandled& operator=(const BlockHandled&) = delete;

 private:
  sigset_t old_;
};

// From the start of a run to its end.
void InstallStopSignals();
void RestoreStopSignals();

// From the start of a run until its files are closed: SIGPIPE and SIGXFSZ ignored, so that
// a write to a FIFO whose reader left, or past the file size limit, fails (EPIPE, EFBIG)
// and is reported as any failed write is, instead of killing the process.
void IgnoreWriteSignals();
void RestoreWriteSignals();

// An async-signal-safe, idempotent function that gives the host back. The first one
// added also puts the fatal signals' handler in place, for the rest of the process.
void AddEmergencyRestore(void (*restore)());

// SIGWINCH: `on_resize` (async-signal-safe) is called on each.
void OnResize(void (*on_resize)());

// A stop from outside (SIGTSTP: Ctrl+Z in a shell, kill -TSTP): `suspend` gives the host
// back as at the end, then the process stops as it would have; on SIGCONT `resume` takes
// it again. Both async-signal-safe. From now until RestoreStopSignals.
void OnSuspend(void (*suspend)(), void (*resume)());

}  // namespace host::signals
