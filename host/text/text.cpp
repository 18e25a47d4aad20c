/*
 * Passes frames to a screen reader whose callback, Write, adds line ends and sends the words to
 * the descriptor; the first failure stays in problem_ and silences later calls.
 */
#include "text.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace host::text {

TextHost::TextHost(int fd, const shown::ProgramScreens& program, bool crlf)
    : fd_(fd),
      crlf_(crlf),
      reader_(program, [this](const std::string& words, uint64_t) { Write(words); }) {}

void TextHost::Write(const std::string& words) {
  if (!problem_.empty()) return;
  // Each thing said ends its line: a move of the menu's highlight is the entry's name alone.
  std::string out;
  for (char c : words) {
    if (c == '\n') {
      out += crlf_ ? "\r\n" : "\n";
    } else {
      out += c;
    }
  }
  // Empty words still give a blank line, and words already ending in a newline get no second one.
  if (words.empty() || words.back() != '\n') out += crlf_ ? "\r\n" : "\n";
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(fd_, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The descriptor is non-blocking and full: wait for room instead of spinning, then resume at
      // done.
      struct pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      problem_ = n < 0 ? std::strerror(errno) : "nothing written";
      return;
    }
  }
}

}  // namespace host::text
