// The native host's wait: the host's monotonic clock, sleeps in the kernel, and the host
// input the sleep watches (the terminal's keys). The machine's real-time waits end here.
#pragma once

#include <functional>
#include <vector>

#include "machine/seams.h"

namespace host {

class EventLoop : public pc::HostWait {
 public:
  // `on_readable` runs (on the emulation thread, inside Wait) whenever `fd` can be read.
  void Watch(int fd, std::function<void()> on_readable);

  pc::Nanos HostNow() override;
  bool Wait(pc::Nanos timeout) override;

 private:
  struct WatchEntry {
    int fd;
    std::function<void()> on_readable;
  };
  std::vector<WatchEntry> watches_;
};

}  // namespace host
