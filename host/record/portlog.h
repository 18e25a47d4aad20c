// The port log (INTRO_PORTLOG): one line per port access, "TIME_US in|out PORT VALUE" in
// hex, except the reads of the VGA status register (the retrace polls); a port that no
// device claims is named once, on a line "# PORT: no device", at its first access.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "machine/seams.h"

namespace host {

class PortLog : public pc::PortObserver {
 public:
  PortLog() = default;
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;
  ~PortLog() override { Close(); }

  // Creates (or truncates) the file; false when it cannot.
  bool Open(const std::string& path);
  void Close();

  void OnPortAccess(pc::Nanos time, bool out, uint16_t port, uint8_t value) override;
  void OnUnclaimedPort(uint16_t port) override;

 private:
  std::FILE* file_ = nullptr;
  std::vector<bool> noted_ = std::vector<bool>(0x10000);  // unclaimed ports already named
};

}  // namespace host
