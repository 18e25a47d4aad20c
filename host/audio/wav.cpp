#include "wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "machine/seams.h"

namespace host::audio {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// Writes `count` bytes at `offset` (or, for a stream, next), retrying short writes and
// interruptions; returns how many went to the file (fewer on an error, which errno then
// tells).
size_t WriteAt(int fd, const uint8_t* bytes, size_t count, off_t offset, bool stream = false) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = stream ? write(fd, bytes + done, count - done)
                       : pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    // A stream's reader that stopped taking would hold a stop for ever.
    if (n < 0 && errno == EINTR && !(stream && pc::StopRequested())) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

bool WavWriter::Open(const std::string& path, std::string* error) {
  Close();
  // A FIFO waits here for its reader, until a stop request (the error is then empty).
  do {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR && !pc::StopRequested());
  if (fd_ < 0) {
    if (error) *error = errno == EINTR ? std::string() : std::strerror(errno);
    return false;
  }
  if (!buffer_) buffer_.reset(new uint8_t[kBufferBytes]);  // not cleared: written before use
  stream_ = lseek(fd_, 0, SEEK_CUR) < 0 && errno == ESPIPE;
  header_sent_ = false;
  rate_ = kDefaultRate;
  rate_set_ = false;
  data_bytes_ = on_file_ = 0;
  used_ = 0;
  write_failed_ = false;
  error_ = 0;
  // A stream's header waits for the rate of the first sound.
  if (!stream_) WriteHeader();
  if (write_failed_) {
    if (error) *error = std::strerror(error_);
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool WavWriter::Write(const uint8_t* bytes, size_t count, uint32_t rate) {
  if (fd_ < 0) return false;
  bool same_rate = true;
  if (!rate_set_) {
    rate_set_ = true;
    rate_ = rate;
  } else {
    same_rate = rate == rate_;
  }
  while (count > 0) {
    size_t n = std::min(count, kBufferBytes - used_);
    std::memcpy(buffer_.get() + used_, bytes, n);
    used_ += n;
    data_bytes_ += n;
    bytes += n;
    count -= n;
    if (used_ == kBufferBytes) Flush();
  }
  return same_rate;
}

// After a failed write no more sound is written: the header counts only the sound that
// is in the file (Finish cuts the file to it).
void WavWriter::Flush() {
  if (used_ == 0) return;
  if (stream_ && !header_sent_) WriteHeader();
  if (!write_failed_) {
    const size_t n =
        WriteAt(fd_, buffer_.get(), used_, static_cast<off_t>(kHeaderBytes + on_file_), stream_);
    if (n < used_) Fail();
    on_file_ += n;
  }
  used_ = 0;
}

void WavWriter::Fail() {
  if (!write_failed_) error_ = errno;
  write_failed_ = true;
}

void WavWriter::WriteHeader() {
  // A stream's header goes out once, before its sound: its sizes cannot be filled in later.
  if (stream_ && header_sent_) return;
  // A chunk of odd size is followed by one pad byte, which the RIFF size counts. A later
  // Write puts sound over it.
  uint32_t data = static_cast<uint32_t>(on_file_);
  uint32_t pad = stream_ ? 0 : data & 1;
  if (pad) {
    const uint8_t zero = 0;
    if (WriteAt(fd_, &zero, 1, static_cast<off_t>(kHeaderBytes + on_file_)) != 1) Fail();
  }
  uint8_t h[kHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, stream_ ? 0xFFFFFFFF : 36 + data + pad);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);     // size of the format chunk
  Put16(h + 20, 1);      // PCM
  Put16(h + 22, 1);      // mono
  Put32(h + 24, rate_);  // frames per second
  Put32(h + 28, rate_);  // bytes per second: one byte a frame
  Put16(h + 32, 1);      // bytes per frame
  Put16(h + 34, 8);      // bits per sample
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, stream_ ? 0xFFFFFFFF : data);
  if (WriteAt(fd_, h, sizeof h, 0, stream_) != sizeof h) Fail();
  header_sent_ = true;
}

void WavWriter::Finish() {
  if (fd_ < 0) return;
  Flush();
  WriteHeader();
  if (write_failed_ && !stream_) {
    (void)ftruncate(fd_, static_cast<off_t>(kHeaderBytes + on_file_ + (on_file_ & 1)));
  }
}

void WavWriter::Close() {
  if (fd_ < 0) return;
  Finish();
  close(fd_);
  fd_ = -1;
}

}  // namespace host::audio
