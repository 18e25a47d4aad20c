// The video file's bytes, written through the run's checked output file (host/output.h):
// a FIFO or a device without blocking, so that a reader that stops reading holds the run
// only while it goes on, and half a second more once it is ending; a failed write of any
// kind (a full disk, a file size limit, a reader gone) ends the file with its reason.
#pragma once

#include <cstdint>
#include <string>

#include "host/output.h"

struct AVIOContext;

namespace video {

class OutputIo {
 public:
  OutputIo() = default;
  OutputIo(const OutputIo&) = delete;
  OutputIo& operator=(const OutputIo&) = delete;
  ~OutputIo();

  // Creates (or truncates) the file; a FIFO waits for its reader. On failure returns false
  // with the reason (empty when a stop cut the wait short).
  bool Open(const std::string& path, std::string* error);
  // For the muxer: seekable but for a FIFO.
  AVIOContext* Context() const { return io_; }
  // What the context holds, into the file; false once a write has failed.
  bool Flush();
  // Flushes (unless `flush` is false: after a failure) and closes; false when the file
  // did not get everything.
  bool Close(bool flush = true);
  bool Failed() const { return file_.Error() != 0; }
  // Why the file is incomplete, e.g. "No space left on device", or empty.
  std::string Problem() const { return file_.Problem(); }

 private:
  static int Write(void* opaque, const uint8_t* bytes, int count);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  host::OutputFile file_;
  AVIOContext* io_ = nullptr;
};

}  // namespace video
