#include "tests/dos/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace dosbox {

namespace fs = std::filesystem;
using testcmd::Quote;
using testcmd::WaitFor;

namespace {

// Starts `args` with the test's environment less its display and sound settings, plus
// `extra_env`; standard output and error go to `log`. The child dies with the test.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& log, int pass_fd = -1) {
  testspawn::Child child;
  child.args = args;
  child.drop = {"DISPLAY=", "SDL_", "WAYLAND_DISPLAY="};
  child.env = extra_env;
  child.out = child.err = log;
  child.pass_fd = pass_fd;
  return testspawn::Spawn(child);
}

// Ends `pid`: SIGTERM, then SIGKILL after `seconds`.
void End(pid_t pid, double seconds) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

bool Installed(const std::string& program) {
  return testcmd::Run("command -v " + Quote(program) + " >/dev/null 2>&1").status == 0;
}

// A PNG is whole once its last chunk, IEND, is there; a WAV once DOSBox has put the
// data's size into its header on closing it.
bool Complete(const std::string& path) {
  const std::vector<uint8_t> b = testfiles::ReadBytes(path);
  if (path.ends_with(".png")) return b.size() > 12 && std::memcmp(&b[b.size() - 8], "IEND", 4) == 0;
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  const uint32_t riff = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  return riff + 8 == b.size();
}

}  // namespace

bool Available(std::string* missing) {
  missing->clear();
  for (const char* p : {"dosbox", "Xvfb", "xdotool"})
    if (!Installed(p)) *missing += std::string(missing->empty() ? "" : ", ") + p;
  return missing->empty();
}

bool Session::Start(const Options& o) {
  char tmpl[] = "dosbox-test-XXXXXX";
  const std::string base = (fs::temp_directory_path() / tmpl).string();
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    error_ = "no temporary folder";
    return false;
  }
  work_ = name.data();
  captures_ = work_ + "/captures";
  fs::create_directory(captures_);
  // On a busy machine a DOSBox now and then ends before its window comes (the log shows
  // no reason): it is started afresh, with a new X server, up to three times.
  // The X server is asked to answer before DOSBox starts, a new attempt comes a moment
  // after a failed one, and each attempt's reason is kept.
  std::string reasons;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) WaitFor([] { return false; }, 1);
    if (Launch(o)) return true;
    reasons += "attempt " + std::to_string(attempt + 1) + ": " + error_ + "\n";
    End(dosbox_, 5);
    End(xvfb_, 5);
    dosbox_ = xvfb_ = -1;
  }
  error_ = reasons;
  return false;
}

bool Session::Launch(const Options& o) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // -noreset: by default the server resets when its last client leaves, and a client
  // connecting meanwhile is refused; the window search's xdotool runs come and go while
  // DOSBox starts, whose SDL would then fall back to a text-mode driver with no window.
  xvfb_ = Spawn(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
      {}, work_ + "/xvfb.log", fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start";
    return false;
  }
  display_ = ":" + number;
  if (!WaitFor(
          [&] {
            return testcmd::Run("DISPLAY=" + display_ +
                                " xdotool getdisplaygeometry >/dev/null 2>&1")
                       .status == 0;
          },
          10)) {
    std::ifstream log(work_ + "/xvfb.log");
    std::stringstream text;
    text << log.rdbuf();
    error_ = "Xvfb on " + display_ + " did not answer: " + text.str();
    return false;
  }

  // The machine of the tests: a VGA alone (its text mode drawn with 9-dot cells at
  // 720x400), a Sound Blaster 16 at the project's jumpers, no PC speaker or other card.
  std::ostringstream conf;
  conf << "[sdl]\noutput=surface\nwaitonerror=false\n"
       << "[dosbox]\nmachine=vgaonly\ncaptures=" << captures_ << "\nmemsize=" << o.memsize_mb
       << "\n[cpu]\ncore=normal\ncputype=auto\ncycles=" << o.cycles << "\n"
       << "[mixer]\nrate=44100\n"
       << "[sblaster]\nsbtype=sb16\nsbbase=220\nirq=7\ndma=1\nhdma=5\noplmode=none\n"
       << "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
       << "[dos]\nxms=" << (o.xms ? "true" : "false") << "\nems=" << (o.ems ? "true" : "false")
       << "\nkeyboardlayout=none\n";
  for (const std::string& line : o.extra) {
    const size_t space = line.find(' ');
    conf << "[" << line.substr(0, space) << "]\n" << line.substr(space + 1) << "\n";
  }
  std::ofstream(work_ + "/dosbox.conf") << conf.str();

  std::vector<std::string> args = {
      "dosbox", "-conf", work_ + "/dosbox.conf", "-c", "mount c \"" + o.dir + "\"", "-c", "c:"};
  for (const std::string& command : o.commands) {
    args.push_back("-c");
    args.push_back(command);
  }
  // SDL's disk driver: DOSBox runs with no sound device, its mixer (and so its wave
  // capture) paced by its own clock.
  dosbox_ = Spawn(args,
                  {"DISPLAY=" + display_, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                   "HOME=" + work_},
                  work_ + "/dosbox.log");
  const bool found = WaitFor(
      [&] {
        window_ = Xdotool("search --name '^DOSBox'");
        window_ = window_.substr(0, window_.find('\n'));
        return !window_.empty() || !Running();
      },
      30);
  if (!found || window_.empty()) {
    std::ifstream log(work_ + "/dosbox.log");
    std::stringstream text;
    text << log.rdbuf();
    error_ = "DOSBox's window did not come: " + text.str();
    return false;
  }
  Xdotool("windowfocus --sync " + window_);
  return true;
}

void Session::Stop() {
  End(dosbox_, 5);
  End(xvfb_, 5);
  dosbox_ = xvfb_ = -1;
  if (!work_.empty() && std::getenv("DOSBOX_TEST_KEEP") == nullptr) {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }
  work_.clear();
}

bool Session::Running() {
  if (dosbox_ <= 0) return false;
  int status;
  if (waitpid(dosbox_, &status, WNOHANG) == dosbox_) {
    dosbox_ = -1;
    return false;
  }
  return true;
}

std::string Session::Xdotool(const std::string& args) {
  return testcmd::Run("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null").out;
}

bool Session::Key(const std::string& key) {
  if (!Running()) return false;
  Xdotool("windowfocus " + window_ + " key --delay 20 " + Quote(key));
  return true;
}

bool Session::Keys(const std::vector<std::string>& keys) {
  if (!Running()) return false;
  std::string args = "windowfocus " + window_ + " key --delay 10";
  for (const std::string& k : keys) {
    args += ' ';
    args += Quote(k);
  }
  Xdotool(args);
  return true;
}

bool Session::Type(const std::string& text) {
  if (!Running()) return false;
  Xdotool("windowfocus " + window_ + " type --delay 40 " + Quote(text));
  Xdotool("key Return");
  return true;
}

std::string Session::NewCapture(const std::string& extension, double seconds) {
  std::string found;
  WaitFor(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(captures_, ec)) {
          const std::string path = e.path().string();
          if (!path.ends_with(extension) ||
              std::find(seen_.begin(), seen_.end(), path) != seen_.end())
            continue;
          if (!Complete(path)) return false;
          seen_.push_back(path);
          found = path;
          return true;
        }
        return false;
      },
      seconds);
  return found;
}

std::string Session::Shot(double seconds) {
  if (!Key("ctrl+F5")) return "";
  return NewCapture(".png", seconds);
}

bool Session::StartWave() {
  return Key("ctrl+F6");
}

std::string Session::StopWave(double seconds) {
  if (!Key("ctrl+F6")) return "";
  return NewCapture(".wav", seconds);
}

}  // namespace dosbox
