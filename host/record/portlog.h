// The port log (INTRO_PORTLOG): one line per port access, "TIME_US in|out PORT VALUE" in
// hex, except the reads of the VGA status register (the retrace polls); a port that no
// device claims is named once, on a line "# PORT: no device", at its first access.
#pragma once

#include <string>
#include <vector>

#include "host/output.h"
#include "machine/seams.h"

namespace host::record {

class PortLog : public pc::PortObserver {
 public:
  PortLog() = default;
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;
  ~PortLog() override { Close(); }

  // Creates (or truncates) the file; false, with the reason in `error`, when it cannot.
  bool Open(const std::string& path, std::string* error);
  // Completes the file; false when it could not be written completely (Problem says why:
  // the file then holds the lines up to the failure).
  bool Close();
  std::string Problem() const { return file_.Problem(); }

  void OnPortAccess(pc::Nanos time, bool out, uint16_t port, uint8_t value) override;
  void OnUnclaimedPort(uint16_t port) override;

 private:
  void Line(const char* text, int length);

  OutputFile file_;
  std::vector<bool> noted_ = std::vector<bool>(0x10000);  // unclaimed ports already named
};

}  // namespace host::record
