// A file a run writes (the frame record, the port log, the audio figures and trace):
// every write checked, so that a file that could not be written completely is known, and
// why. The file is written in whole units (a record, a line); when a write fails, the file
// is cut back to the last whole unit, so what is in it still reads, and nothing more is
// written to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/seams.h"

namespace host {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Close(); }

  // Creates (or truncates) the file. On failure returns false with the reason in `error`
  // (empty when a stop request cut the open short: a FIFO waits for its reader until
  // then).
  bool Open(const std::string& path, std::string* error) {
    Close();
    path_ = path;
    error_ = 0;
    written_ = 0;
    buffer_.clear();
    ends_.clear();
    for (;;) {
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        // A FIFO or a device is written without blocking, so that a reader that stops
        // reading holds the run only as long as the run goes on (see WaitWritable).
        struct stat st {};
        if (fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
          fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        }
        return true;
      }
      if (errno == EINTR && !pc::StopRequested()) continue;
      if (error) *error = errno == EINTR ? std::string() : std::strerror(errno);
      return false;
    }
  }

  bool IsOpen() const { return fd_ >= 0; }

  // Appends bytes of the unit under way; they go to the file in large writes.
  void Append(const void* bytes, size_t count) {
    if (fd_ < 0 || error_ != 0) return;
    buffer_.append(static_cast<const char*>(bytes), count);
  }
  void Append(const std::string& text) { Append(text.data(), text.size()); }

  // The unit under way is whole.
  void EndUnit() {
    if (fd_ < 0 || error_ != 0) return;
    ends_.push_back(buffer_.size());
    if (buffer_.size() >= kFlushBytes) Flush();
  }

  // The whole units so far into the file.
  void Flush() {
    if (fd_ < 0 || error_ != 0) return;
    const size_t whole = ends_.empty() ? 0 : ends_.back();
    size_t done = 0;
    while (done < whole) {
      const ssize_t n = write(fd_, buffer_.data() + done, whole - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR && !pc::StopRequested()) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable()) continue;
      error_ = n == 0 ? EIO : errno;
      break;
    }
    if (error_ != 0) {
      // Cut back to the last whole unit that went (a regular file; a FIFO or a device
      // keeps what went).
      size_t kept = 0;
      for (size_t end : ends_) {
        if (end <= done) kept = end;
      }
      // Only at the end: a unit rewritten inside the file (Seek) is never cut.
      struct stat st {};
      if (kept < done && fstat(fd_, &st) == 0 &&
          static_cast<uint64_t>(st.st_size) <= written_ + done)
        (void)ftruncate(fd_, static_cast<off_t>(written_ + kept));
      written_ += kept;
      buffer_.clear();
      ends_.clear();
      return;
    }
    written_ += done;
    buffer_.erase(0, whole);
    ends_.clear();
  }

  // Writes `count` bytes at once, as one unit; false once a write has failed.
  bool Write(const void* bytes, size_t count) {
    Append(bytes, count);
    EndUnit();
    Flush();
    return fd_ >= 0 && error_ == 0;
  }

  // Moves the write position, as lseek does (a muxer going back to fill in the sizes of a
  // header); -1 with errno when it cannot (a FIFO, or after a failed write).
  int64_t Seek(int64_t offset, int whence) {
    Flush();
    if (fd_ < 0 || error_ != 0) {
      errno = error_ != 0 ? error_ : EBADF;
      return -1;
    }
    const off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) return -1;
    written_ = static_cast<uint64_t>(at);
    return at;
  }
  // The file's size, or -1 with errno (not a regular file, or not open).
  int64_t Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
      errno = ESPIPE;
      return -1;
    }
    return st.st_size;
  }
  // Whether Seek can work: a file or a device, not a FIFO.
  bool Seekable() const { return fd_ >= 0 && lseek(fd_, 0, SEEK_CUR) >= 0; }
  // The errno of the failed write (0 when none failed; ETIMEDOUT: a reader stopped taking).
  int Error() const { return error_; }

  // Flushes the whole units and closes; false when the file did not get all of them.
  bool Close() {
    if (fd_ < 0) return error_ == 0;
    Flush();
    if (close(fd_) != 0 && error_ == 0 && errno != EINTR) error_ = errno;
    fd_ = -1;
    buffer_.clear();
    ends_.clear();
    return error_ == 0;
  }

  // Why the file is incomplete, or empty when it is not.
  std::string Problem() const {
    if (error_ == ETIMEDOUT) return "its reader stopped taking it";
    return error_ == 0 ? std::string() : std::strerror(error_);
  }
  const std::string& Path() const { return path_; }

 private:
  static constexpr size_t kFlushBytes = 64 * 1024;
  static constexpr int kSliceMs = 50;
  static constexpr int kEndingWaitMs = 500;

  // Waits until a FIFO's or device's reader takes more. While the run goes on a slow
  // reader sets its pace; once the run is ending (a stop, or the hosts closing after it)
  // it gets kEndingWaitMs more, then the write fails with errno ETIMEDOUT, so a reader
  // that stopped reading never holds the way out, nor Ctrl+C, for ever.
  bool WaitWritable() {
    int waited_ms = 0;
    for (;;) {
      if (pc::RunEnding() && waited_ms >= kEndingWaitMs) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int r = poll(&p, 1, kSliceMs);
      if (r > 0) return true;  // writable, or an error the next write reports
      if (r < 0 && errno != EINTR) return false;
      if (pc::RunEnding()) waited_ms += kSliceMs;
    }
  }

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
  std::vector<size_t> ends_;  // where the whole units in `buffer_` end
  uint64_t written_ = 0;      // bytes in the file
};

}  // namespace host
