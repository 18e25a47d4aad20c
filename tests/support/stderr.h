// Collects what is written to standard error while it is alive: the descriptor itself is
// redirected into a file, so what C libraries and the program's notices write is caught.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace testfiles {

class StderrCapture {
 public:
  // `path`: the file that takes the text; tests that may run at the same time need
  // files of their own.
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* f = std::fopen(path_.c_str(), "w");
    if (f != nullptr) {
      dup2(fileno(f), 2);
      std::fclose(f);
    }
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { Restore(); }

  // Gives standard error back; returns what was written to it.
  std::string Finish() {
    Restore();
    const std::vector<uint8_t> bytes = ReadBytes(path_);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

}  // namespace testfiles
