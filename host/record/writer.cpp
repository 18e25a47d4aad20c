// The frame record: "INTROREC", a little-endian u32 version (1), then one record per frame
// whose DAC entries 0-15 or text memory differ from the previous record, plus the first
// and the last frame. A record is a u32 frame number, 48 bytes of DAC, 4000 bytes of text.
#include <cstdio>
#include <cstring>

#include "machine/core.h"

namespace pc {
namespace {

std::FILE* record = nullptr;
bool have_previous = false;
bool last_frame = false;
uint8_t previous[48 + kTextBytes];

void PutU32(std::FILE* f, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

void RecordFrame(const Frame& frame) {
  if (record == nullptr) return;
  uint8_t current[48 + kTextBytes];
  std::memcpy(current, frame.dac, 48);
  std::memcpy(current + 48, frame.text, kTextBytes);
  bool changed = !have_previous || std::memcmp(current, previous, sizeof current) != 0;
  if (!changed && !last_frame) return;
  PutU32(record, static_cast<uint32_t>(frame.number));
  std::fwrite(current, 1, sizeof current, record);
  std::memcpy(previous, current, sizeof current);
  have_previous = true;
}

}  // namespace

void OpenRecord(const std::string& path) {
  record = std::fopen(path.c_str(), "wb");
  if (record == nullptr) SettingError("INTRO_RECORD", "the path of a file that can be written");
  std::fwrite("INTROREC", 1, 8, record);
  PutU32(record, 1);
  have_previous = false;
  last_frame = false;
  AddFrameSink(RecordFrame);
}

void MarkLastFrame() {
  last_frame = true;
}

void CloseRecord() {
  if (record != nullptr) std::fclose(record);
  record = nullptr;
}

}  // namespace pc
