// The text display (INTRO_DISPLAY=text, and the default on a terminal that cannot address
// its cursor, such as TERM=dumb): each screen written as plain lines of text once it has
// settled, the menu's highlight as its entry's name, in the words the web page's live
// region says (host/shown/shown.h). Nothing but text and line ends goes out: no cursor
// addressing, no colour, no palette. A screen reader, a braille display or an editor's
// shell follows the disk through it.
#pragma once

#include <string>

#include "host/shown/shown.h"
#include "machine/seams.h"

namespace host::text {

class TextHost : public pc::VideoSink {
 public:
  // Writes to `fd`; each line ends in CR LF when `crlf` (a terminal whose output is taken
  // raw), else in LF.
  TextHost(int fd, const shown::ProgramScreens& program, bool crlf);

  void OnFrame(const pc::Frame& frame) override { reader_.OnFrame(frame); }
  void OnLastFrame(const pc::Frame& frame) override { reader_.OnLastFrame(frame); }

  // Why the text could not all be written ("" when it was).
  const std::string& Problem() const { return problem_; }

 private:
  void Write(const std::string& words);

  int fd_;
  bool crlf_;
  std::string problem_;
  shown::ScreenReader reader_;
};

}  // namespace host::text
