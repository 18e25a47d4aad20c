/*
 * Gives a test a pseudo-terminal to put in place of its own standard streams, type into and read
 * back from. Attach and Detach swap descriptors 0 to 2, Type writes on the master side, and a
 * thread running Drain gathers output under mutex_. Drain takes nothing until reading_ is set,
 * which Settle does.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace testpty {

Terminal::Terminal(int columns, int rows) {
  struct winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    master_ = slave_ = -1;
    return;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] { Drain(); });
}

Terminal::~Terminal() {
  Detach();
  // The reader polls master_, so it must be joined before the descriptors are closed.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void Terminal::Attach() {
  // A second Attach would save the terminal itself over the real streams.
  if (slave_ < 0 || saved_[0] >= 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    // Duplicates start at 3 so that they never land on a descriptor about to be replaced.
    saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    dup2(slave_, fd);
  }
}

void Terminal::Detach() {
  if (saved_[0] < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved_[fd], fd);
    close(saved_[fd]);
    saved_[fd] = -1;
  }
}

void Terminal::Type(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Returns once 50 ms pass with no new output, or after about five seconds if it keeps coming.
void Terminal::Settle() {
  reading_ = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t size = Output().size();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = Output().size();
    if (now == size) return;
    size = now;
  }
}

std::string Terminal::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

// The terminal's side: takes what the program writes whenever it is reading.
void Terminal::Drain() {
  char buffer[4096];
  while (!stop_) {
    if (!reading_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    struct pollfd pfd = {master_, POLLIN, 0};
    // The 10 ms timeout lets the loop notice stop_ even when the terminal is silent.
    if (poll(&pfd, 1, 10) <= 0 || (pfd.revents & POLLIN) == 0) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
}

}  // namespace testpty
