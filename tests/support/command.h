// Runs a shell command for a test and collects what it writes on standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testcmd {

struct Result {
  int status = -1;  // the exit status; -1 when it did not run or did not exit normally
  std::string out;
};

inline Result Run(const std::string& command) {
  Result r;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace testcmd
