// Terminal programs in a private X server (Xvfb) for the tests that look at what a real
// terminal shows: the processes they start, the server, screenshots and window names.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command.h"

namespace termx {

inline bool Have(const char* program) {
  return testcmd::Run(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

// A program started with fork and exec; stopped (SIGTERM to its process group, then
// SIGKILL when it has not ended within a second) and waited for at the end.
class Process {
 public:
  // `display`: DISPLAY for it ("" leaves the environment alone). `keep_fd`: a descriptor it
  // keeps. `err`: a file for its standard error (else /dev/null). `env`: when not empty,
  // its whole environment (DISPLAY added).
  Process(const std::vector<std::string>& argv, const std::string& display, int keep_fd = -1,
          const std::string& err = "", const std::vector<std::string>& env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (!env.empty()) {
        clearenv();
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      }
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      const int err_fd =
          err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(err_fd >= 0 ? err_fd : null, STDERR_FILENO);
      for (int fd = 3; fd < 256; fd++) {
        if (fd != keep_fd) close(fd);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status;
    for (int i = 0; i < 100; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        kill(-pid_, SIGKILL);  // what it left behind in its group
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A private X server on a display number it picks itself.
class XServer {
 public:
  explicit XServer(const std::string& size = "800x600x24") {
    std::sscanf(size.c_str(), "%dx%d", &width_, &height_);
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = std::make_unique<Process>(
        // -noreset: by default the server resets when its last client leaves, refusing a
        // client that connects meanwhile (a terminal starting while xdotool comes and goes).
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size,
                                 "-nolisten", "tcp", "-noreset"},
        "", fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& Display() const { return display_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::string Run(const std::string& command) const {
    return testcmd::Run("DISPLAY=" + display_ + " " + command + " 2>/dev/null").out;
  }

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
  int width_ = 0, height_ = 0;
};

// A picture, 8-bit RGB.
struct Image {
  int width = 0, height = 0;
  std::string rgb;
  uint32_t At(int x, int y) const {
    const size_t i = static_cast<size_t>(y * width + x) * 3;
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(rgb[k])); };
    return b(i) << 16 | b(i + 1) << 8 | b(i + 2);
  }
};

// A screenshot of a window ("root": the whole screen).
inline Image Screenshot(const XServer& x, const std::string& window) {
  Image image;
  if (window == "root") {
    image.width = x.Width();
    image.height = x.Height();
  } else {
    const std::string geometry = x.Run("xdotool getwindowgeometry " + window);
    const size_t at = geometry.find("Geometry: ");
    if (at == std::string::npos ||
        std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &image.width, &image.height) != 2) {
      ADD_FAILURE() << "no geometry for window " << window << ": " << geometry;
      return image;
    }
  }
  image.rgb = x.Run("import -window " + window + " -depth 8 rgb:-");
  EXPECT_EQ(image.rgb.size(), static_cast<size_t>(image.width * image.height * 3));
  return image;
}

// A screenshot once the terminal has finished drawing: two in a row, 100 ms apart, alike.
// A terminal paints after it has read the bytes, later still on a loaded machine.
inline Image SettledScreenshot(const XServer& x, const std::string& window) {
  Image image = Screenshot(x, window);
  for (int tries = 0; tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Image next = Screenshot(x, window);
    if (next.rgb == image.rgb) break;
    image = std::move(next);
  }
  return image;
}

// A PNG file's picture ("": none).
inline Image ReadPng(const std::string& path) {
  Image image;
  const std::string size =
      testcmd::Run("identify -format '%w %h' " + testcmd::Quote(path) + " 2>/dev/null").out;
  if (std::sscanf(size.c_str(), "%d %d", &image.width, &image.height) != 2) return Image();
  image.rgb = testcmd::Run("convert " + testcmd::Quote(path) + " -depth 8 rgb:- 2>/dev/null").out;
  if (image.rgb.size() != static_cast<size_t>(image.width * image.height * 3)) return Image();
  return image;
}

// The window whose name starts with `name`, once there is one within `seconds` ("" when
// none comes). With `anywhere`, a window whose name holds `name` anywhere (a terminal
// that puts its own name before the title it was given).
inline std::string WindowNamed(const XServer& x, const std::string& name, bool anywhere = false,
                               double seconds = 30) {
  std::string id;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    id = x.Run("xdotool search --name " + testcmd::Quote((anywhere ? "" : "^") + name));
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return id;
}

}  // namespace termx
