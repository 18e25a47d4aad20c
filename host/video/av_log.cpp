/*
 * Replaces FFmpeg's log callback with one that keeps the newest error line, under a mutex since
 * its threads may log at once; taking the line empties the store, so an old error is not reported
 * twice.
 */
#include "av_log.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace video {
namespace {

std::mutex log_mutex;
std::string last_error;

void KeepError(void* context, int level, const char* format, va_list args) {
  // FFmpeg's levels rise with verbosity, so this drops warnings and everything chattier.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::lock_guard<std::mutex> lock(log_mutex);
  last_error = text;
}

}  // namespace

void CaptureLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepError); });
}

std::string TakeLibraryError() {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::string text;
  text.swap(last_error);
  return text;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace video
