// Keeps what libraries print to standard error while a host opens or closes its device
// (ALSA, PulseAudio, the X and Wayland libraries) off the user's screen.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace host {

// While alive, whatever is written to standard error goes to an unnamed temporary file,
// whose text Restore returns.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
    }
  }
  ~StderrCapture() { Restore(); }

  std::string Restore() {
    std::string text;
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    if (file_ != nullptr) {
      std::rewind(file_);
      char buffer[512];
      size_t n = std::fread(buffer, 1, sizeof buffer, file_);
      text.assign(buffer, n);
      std::fclose(file_);
      file_ = nullptr;
    }
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace host
