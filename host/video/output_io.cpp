/*
 * Connects libavformat to the checked output file through a custom AVIO context, whose callbacks
 * get this object back as their opaque pointer. Open builds the context, Flush empties its buffer
 * into the file, and Close frees it before closing the file. A repeated Close only reports whether
 * a write failed.
 */
#include "output_io.h"

#include <cerrno>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace video {
namespace {

constexpr int kBufferBytes = 64 * 1024;

// libavformat 61 made the written bytes const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBytes = const uint8_t*;
#else
using WriteBytes = uint8_t*;
#endif

}  // namespace

OutputIo::~OutputIo() {
  Close(false);
}

bool OutputIo::Open(const std::string& path, std::string* error) {
  Close(false);
  if (!file_.Open(path, error)) return false;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  const bool seekable = file_.Seekable();
  io_ = avio_alloc_context(
      buffer, kBufferBytes, 1, this, nullptr,
      [](void* opaque, WriteBytes bytes, int count) { return Write(opaque, bytes, count); },
      seekable ? &OutputIo::Seek : nullptr);
  if (io_ == nullptr) {
    av_free(buffer);
    file_.Close();
    *error = "no memory";
    return false;
  }
  io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  return true;
}

int OutputIo::Write(void* opaque, const uint8_t* bytes, int count) {
  auto* self = static_cast<OutputIo*>(opaque);
  if (self->file_.Write(bytes, static_cast<size_t>(count))) return count;
  return AVERROR(self->file_.Error() != 0 ? self->file_.Error() : EIO);
}

int64_t OutputIo::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<OutputIo*>(opaque);
  // AVSEEK_FORCE is a flag bit mixed into whence; left in, it would defeat the AVSEEK_SIZE test,
  // which asks for the length without moving.
  whence &= ~AVSEEK_FORCE;
  const int64_t r = whence == AVSEEK_SIZE ? self->file_.Size() : self->file_.Seek(offset, whence);
  return r < 0 ? AVERROR(errno) : r;
}

bool OutputIo::Flush() {
  if (io_ == nullptr) return false;
  avio_flush(io_);
  return io_->error >= 0 && !Failed();
}

bool OutputIo::Close(bool flush) {
  if (io_ == nullptr) return !Failed();
  if (flush) avio_flush(io_);
  // Freeing the context does not free its buffer, and libavformat may have replaced the one from
  // Open, so the current pointer is freed first.
  av_freep(&io_->buffer);
  avio_context_free(&io_);
  return file_.Close();
}

}  // namespace video
