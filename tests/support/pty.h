// A pseudo-terminal as the terminal a person runs the program from, for in-process tests
// of the terminal host: while attached, it is the process's standard input, output and
// error. The test types into it as on a keyboard and reads what reached the screen; it
// can stop taking the program's output for a while, as a slow terminal does.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testpty {

class Terminal {
 public:
  explicit Terminal(int columns = 80, int rows = 25);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Ok() const { return master_ >= 0; }

  // Standard input, output and error on the terminal, until Detach.
  void Attach();
  void Detach();

  // Bytes as typed at the keyboard.
  void Type(const std::string& bytes);

  // A slow terminal: takes none of the program's output until Read.
  void StopReading() { reading_ = false; }
  void Read() { reading_ = true; }

  // Waits (a few seconds at most) until the program's output has all been taken: nothing
  // new for a while.
  void Settle();

  // Everything the terminal has taken so far, as sent.
  std::string Output() const;
  bool Holds(const std::string& text) const { return Output().find(text) != std::string::npos; }

 private:
  void Drain();

  int master_ = -1, slave_ = -1;
  int saved_[3] = {-1, -1, -1};
  std::atomic<bool> reading_{true};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

}  // namespace testpty
