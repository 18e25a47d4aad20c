#include "portlog.h"

namespace host {
namespace {
constexpr uint16_t kVgaStatus = 0x3DA;
}

bool PortLog::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "w");
  noted_.assign(noted_.size(), false);
  return file_ != nullptr;
}

void PortLog::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void PortLog::OnPortAccess(pc::Nanos time, bool out, uint16_t port, uint8_t value) {
  if (file_ == nullptr || (!out && port == kVgaStatus)) return;
  std::fprintf(file_, "%lld %s %x %x\n", static_cast<long long>(time / 1000), out ? "out" : "in",
               port, value);
}

void PortLog::OnUnclaimedPort(uint16_t port) {
  if (file_ == nullptr || noted_[port]) return;
  noted_[port] = true;
  std::fprintf(file_, "# %x: no device\n", port);
}

}  // namespace host
