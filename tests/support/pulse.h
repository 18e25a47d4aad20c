// A private PulseAudio server with a null sink, for tests that play through a real sound
// server: started in a directory of its own, reached through PULSE_SERVER, stopped at
// the end. Nothing is heard and the host's own sound server is not touched.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testpulse {

class Server {
 public:
  // Starts the server; Running() tells whether it came up (pulseaudio may be missing).
  Server() {
    dir_ = std::filesystem::temp_directory_path() /
           ("intro-pulse-" + std::to_string(getpid()) + "-" + std::to_string(serial_++));
    std::filesystem::create_directories(dir_);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + dir_.string());
    env.push_back("HOME=" + dir_.string());
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--load=module-null-sink sink_name=test rate=48000",
                                     "--load=module-native-protocol-unix",
                                     "--log-target=file:" + (dir_ / "pulse.log").string()};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
      return;
    }
    const std::string socket = (dir_ / "pulse" / "native").string();
    for (int i = 0; i < 100; i++) {
      struct stat st;
      if (stat(socket.c_str(), &st) == 0) {
        address_ = "unix:" + socket;
        return;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it did not start
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Running() const { return !address_.empty(); }
  // What PULSE_SERVER takes to reach it.
  const std::string& Address() const { return address_; }

 private:
  static inline int serial_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  std::string address_;
};

}  // namespace testpulse
