#include "stats.h"

#include <sys/resource.h>

#include <cstdio>

#include "host/audio/device_sink.h"

namespace host {
namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

AudioStats::AudioStats(std::string path, std::string sink)
    : path_(std::move(path)),
      sink_(std::move(sink)),
      opened_(std::chrono::steady_clock::now()),
      cpu_at_open_(CpuSeconds()) {}

void AudioStats::Write(const DeviceSink* device) const {
  std::FILE* f = std::fopen(path_.c_str(), "w");
  if (f == nullptr) return;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
  double cpu = CpuSeconds() - cpu_at_open_;
  std::fprintf(f, "sink=%s seconds=%.3f cpu_seconds=%.3f cpu_percent=%.2f card_bytes=%llu",
               sink_.c_str(), wall, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0,
               static_cast<unsigned long long>(card_bytes_));
  if (device != nullptr) std::fputs(device->Figures().c_str(), f);
  std::fprintf(f, "\n");
  std::fclose(f);
}

}  // namespace host
