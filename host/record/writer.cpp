#include "writer.h"

#include <cstring>

namespace host {
namespace {

void PutU32(std::FILE* f, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

}  // namespace

bool RecordWriter::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  std::fwrite("INTROREC", 1, 8, file_);
  PutU32(file_, 1);
  have_previous_ = false;
  return true;
}

void RecordWriter::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void RecordWriter::Write(const pc::Frame& frame, bool always) {
  if (file_ == nullptr) return;
  uint8_t current[rec::kDacBytes + rec::kTextBytes];
  std::memcpy(current, frame.dac, rec::kDacBytes);
  std::memcpy(current + rec::kDacBytes, frame.text, rec::kTextBytes);
  bool changed = !have_previous_ || std::memcmp(current, previous_, sizeof current) != 0;
  if (!changed && !always) return;
  PutU32(file_, static_cast<uint32_t>(frame.number));
  std::fwrite(current, 1, sizeof current, file_);
  std::memcpy(previous_, current, sizeof current);
  have_previous_ = true;
}

}  // namespace host
