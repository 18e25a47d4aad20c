// Threads that take none of the signals a run handles (stops, suspends, resizes): those
// stay with the emulation thread, so that a stop signal always cuts its waits short. A
// thread started while one of these is alive inherits the blocked set.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace video {

class QuietThreads {
 public:
  QuietThreads() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH})
      sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~QuietThreads() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  QuietThreads(const QuietThreads&) = delete;
  QuietThreads& operator=(const QuietThreads&) = delete;

 private:
  sigset_t old_;
};

}  // namespace video
