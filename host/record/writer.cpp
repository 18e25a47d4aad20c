/*
 * Packs a frame's colours, text and cursor into one buffer, compares it with the last one written
 * and appends it, after its frame number, as one file unit.
 */
#include "writer.h"

#include <cstring>

namespace host {
namespace {

void PutU32(OutputFile* f, uint32_t v) {
  // Low byte first on any host: version 2 becomes 02 00 00 00.
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  f->Append(b, 4);
}

}  // namespace

bool RecordWriter::Open(const std::string& path, std::string* error) {
  if (!file_.Open(path, error)) return false;
  file_.Append("INTROREC", 8);
  PutU32(&file_, rec::kVersion);
  file_.EndUnit();
  have_previous_ = false;
  return true;
}

bool RecordWriter::Close() {
  return file_.Close();
}

void RecordWriter::Write(const pc::Frame& frame, bool always) {
  if (!file_.IsOpen()) return;
  uint8_t current[sizeof previous_];
  std::memcpy(current, frame.dac, rec::kDacBytes);
  std::memcpy(current + rec::kDacBytes, frame.text, rec::kTextBytes);
  rec::CursorBytes(frame, current + rec::kDacBytes + rec::kTextBytes);
  // previous_ is unset until a first record, so the flag is tested first; the frame number is not
  // compared.
  bool changed = !have_previous_ || std::memcmp(current, previous_, sizeof current) != 0;
  if (!changed && !always) return;
  PutU32(&file_, static_cast<uint32_t>(frame.number));
  file_.Append(current, sizeof current);
  file_.EndUnit();
  std::memcpy(previous_, current, sizeof current);
  have_previous_ = true;
}

}  // namespace host
