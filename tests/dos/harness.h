// DOSBox as a test bench: a private X server (Xvfb) and one DOSBox in it, both started
// here and ended by their own pids (also when a test fails: the destructor does it, and
// each child asks the kernel to kill it should the test process die). Keys are typed
// through the X server with xdotool; Ctrl+F5 takes a screenshot and Ctrl+F6 starts and
// stops a wave capture, both written by DOSBox into a capture folder of the run's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace dosbox {

// Whether the programs the bench needs are installed (dosbox, Xvfb, xdotool); when not,
// `missing` names them.
bool Available(std::string* missing);

struct Options {
  std::string dir;                    // the host folder mounted as C: (the current drive)
  std::vector<std::string> commands;  // typed at the C:\> prompt, in order
  std::string cycles = "fixed 30000";
  int memsize_mb = 16;
  bool xms = true;
  bool ems = true;
  std::vector<std::string> extra;  // more "section key=value" lines, e.g. "dos umb=false"
};

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Stop(); }

  // Starts Xvfb and DOSBox and waits for DOSBox's window; false (with `Error()`) when it
  // did not come up.
  bool Start(const Options& options);
  // Ends DOSBox and the X server, each by its pid; safe to call twice.
  void Stop();
  const std::string& Error() const { return error_; }

  // Types one key or chord in xdotool's names ("space", "Return", "Escape", "Down").
  bool Key(const std::string& key);
  // Types several keys at once, in order, in one go.
  bool Keys(const std::vector<std::string>& keys);
  // Types a line of text and Enter at the DOS prompt.
  bool Type(const std::string& text);
  // Ctrl+F5; the path of the PNG that DOSBox wrote, once complete ("" after `seconds`).
  std::string Shot(double seconds = 10);
  // Ctrl+F6 to start a wave capture.
  bool StartWave();
  // Ctrl+F6 again; the path of the finished WAV file ("" when none came).
  std::string StopWave(double seconds = 10);
  // The path of a wave capture stopped by Keys, once DOSBox has finished it.
  std::string WaitWave(double seconds = 10) { return NewCapture(".wav", seconds); }
  // Whether DOSBox is still running.
  bool Running();
  // The capture folder.
  const std::string& Captures() const { return captures_; }

 private:
  bool Launch(const Options& options);
  std::string Xdotool(const std::string& args);
  std::string NewCapture(const std::string& extension, double seconds);

  pid_t xvfb_ = -1, dosbox_ = -1;
  std::string display_, window_, captures_, error_, work_;
  std::vector<std::string> seen_;
};

// A milliseconds clock for the key schedules of a test.
inline double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace dosbox
