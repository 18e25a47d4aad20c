#include "loop.h"

#include <poll.h>
#include <time.h>

#include <chrono>

namespace host {

void EventLoop::Watch(int fd, std::function<void()> on_readable) {
  watches_.push_back(WatchEntry{fd, std::move(on_readable)});
}

pc::Nanos EventLoop::HostNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls the watched descriptors for up to `timeout` (0: just look), or sleeps when there
// are none; runs the handlers of those that are readable. A signal cuts either short.
bool EventLoop::Wait(pc::Nanos timeout) {
  const timespec ts{static_cast<time_t>(timeout / 1'000'000'000),
                    static_cast<long>(timeout % 1'000'000'000)};
  if (watches_.empty()) {
    if (timeout > 0) nanosleep(&ts, nullptr);
    return false;
  }
  std::vector<pollfd> fds;
  for (const WatchEntry& w : watches_) fds.push_back(pollfd{w.fd, POLLIN, 0});
  int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (n <= 0) return false;
  bool any = false;
  // Copy: a handler may add a watch.
  std::vector<WatchEntry> current = watches_;
  for (size_t i = 0; i < fds.size() && i < current.size(); ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      any = true;
      current[i].on_readable();
    }
  }
  return any;
}

}  // namespace host
