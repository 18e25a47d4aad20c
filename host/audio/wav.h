// A WAV file of exactly the bytes the card played: 8-bit unsigned mono PCM at the card's
// rate when its first bytes came (when nothing came, 22222 Hz, the rate of time constant
// 211).
//
// The sound goes to the file in large blocks (a megabyte, some 47 s at 22 kHz) and the
// header gets its sizes at the end: Finish, which the end of a run calls, a stop signal's
// way out included. Finish uses only pwrite on the descriptor and no allocation, so it can
// run from a fatal-signal path.
//
// A pipe, a FIFO or a terminal cannot go back to the header: there the sound goes out as
// a stream, after a header sent with the first sound (or at Finish, when none comes) that
// gives its sizes as unknown (0xFFFFFFFF), as streaming WAV writers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host::audio {

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { Close(); }

  // Creates (or truncates) the file and writes a header for no data. On failure returns
  // false with the reason in `error` (empty when a stop request cut the open short).
  bool Open(const std::string& path, std::string* error);

  // Appends `count` bytes. The first call sets the rate in the header; a later call with
  // another rate still appends its bytes as they are and returns false.
  bool Write(const uint8_t* bytes, size_t count, uint32_t rate);

  // Puts everything written so far in the file, with the header's sizes to match. Can be
  // called any number of times; writing may go on after it. Between two Finish calls the
  // header keeps the sizes of the first.
  void Finish();

  // Finish, then close the file.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t DataBytes() const { return data_bytes_; }
  uint32_t Rate() const { return rate_; }
  // A write to the file failed: the file holds the sound up to there, and its header says
  // so. Error() is the errno of the first failure.
  bool Failed() const { return write_failed_; }
  int Error() const { return error_; }

  static constexpr uint32_t kDefaultRate = 22222;
  static constexpr size_t kHeaderBytes = 44;
  static constexpr size_t kBufferBytes = 1024 * 1024;

 private:
  void Flush();
  void WriteHeader();
  void Fail();

  int fd_ = -1;
  bool stream_ = false;       // the file cannot seek: sound in order, sizes unknown
  bool header_sent_ = false;  // a stream's header is out
  uint32_t rate_ = kDefaultRate;
  bool rate_set_ = false;
  uint64_t data_bytes_ = 0;  // bytes of sound, buffered ones included
  uint64_t on_file_ = 0;     // bytes of sound already in the file
  bool write_failed_ = false;
  int error_ = 0;
  size_t used_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;  // kBufferBytes, from Open on
};

}  // namespace host::audio
