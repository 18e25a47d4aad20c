/*
 * Measures wall and CPU time from construction to Write, which puts them in one line with the
 * card's byte count.
 */
#include "stats.h"

#include <sys/resource.h>

#include <cstdio>

#include "host/audio/device_sink.h"

namespace host::audio {
namespace {

// User plus system time of the whole process, threads summed, so the percentage can pass 100.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

AudioStats::AudioStats(std::string sink)
    : sink_(std::move(sink)),
      opened_(std::chrono::steady_clock::now()),
      cpu_at_open_(CpuSeconds()) {}

bool AudioStats::Write(const DeviceSink* device) {
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
  double cpu = CpuSeconds() - cpu_at_open_;
  char line[160];
  // 1.5 CPU seconds over 60 wall seconds give cpu_percent=2.50.
  std::snprintf(line, sizeof line,
                "sink=%s seconds=%.3f cpu_seconds=%.3f cpu_percent=%.2f card_bytes=%llu",
                sink_.c_str(), wall, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0,
                static_cast<unsigned long long>(card_bytes_));
  file_.Append(line);
  if (device != nullptr) file_.Append(device->Figures());
  file_.Append("\n");
  // Close flushes only whole units; without this the line would be dropped.
  file_.EndUnit();
  return file_.Close();
}

}  // namespace host::audio
