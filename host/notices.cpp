/*
 * Prints lines to standard error or queues them in order; Flush empties the queue but leaves the
 * hold unchanged.
 */
#include "notices.h"

#include <cstdio>

namespace host {

void Notices::Notice(const std::string& line) {
  if (hold_) {
    held_.push_back(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Notices::Flush() {
  for (const std::string& line : held_) std::fprintf(stderr, "%s\n", line.c_str());
  held_.clear();
  std::fflush(stderr);
}

}  // namespace host
