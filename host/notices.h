// Where the lines for the user go: standard error at once, or, while a display holds the
// terminal, kept and printed after it has been given back, so that none lands on the
// emulated screen.
#pragma once

#include <string>
#include <vector>

#include "machine/seams.h"

namespace host {

class Notices : public pc::NoticeSink {
 public:
  void Notice(const std::string& line) override;
  // While held, lines are kept; Flush prints what was kept.
  void Hold(bool on) { hold_ = on; }
  void Flush();

 private:
  bool hold_ = false;
  std::vector<std::string> held_;
};

}  // namespace host
