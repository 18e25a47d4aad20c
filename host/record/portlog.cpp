/*
 * Turns port events into text lines that Line appends as one file unit each; events are dropped
 * while the file is not open.
 */
#include "portlog.h"

#include <cstdio>

namespace host::record {
namespace {
constexpr uint16_t kVgaStatus = 0x3DA;
}

bool PortLog::Open(const std::string& path, std::string* error) {
  // Ports named in an earlier file are named again.
  noted_.assign(noted_.size(), false);
  return file_.Open(path, error);
}

bool PortLog::Close() {
  return file_.Close();
}

void PortLog::Line(const char* text, int length) {
  // A negative length is snprintf's failure: nothing is appended.
  if (length <= 0) return;
  file_.Append(text, static_cast<size_t>(length));
  file_.EndUnit();
}

void PortLog::OnPortAccess(pc::Nanos time, bool out, uint16_t port, uint8_t value) {
  if (!file_.IsOpen() || (!out && port == kVgaStatus)) return;
  char line[64];
  // Nanoseconds become whole microseconds: 1999 is logged as 1.
  Line(line, std::snprintf(line, sizeof line, "%lld %s %x %x\n",
                           static_cast<long long>(time / 1000), out ? "out" : "in", port, value));
}

void PortLog::OnUnclaimedPort(uint16_t port) {
  if (!file_.IsOpen() || noted_[port]) return;
  noted_[port] = true;
  char line[32];
  Line(line, std::snprintf(line, sizeof line, "# %x: no device\n", port));
}

}  // namespace host::record
