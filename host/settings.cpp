#include "settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/escape.h"
#include "host/setting_parsers.h"
#include "host/video/writer.h"
#include "machine/keyscript.h"
#include "machine/pc.h"

namespace host {
namespace {

std::string BadSettingLine(const std::string& name, const std::string& accepts) {
  const char* value = std::getenv(name.c_str());
  return host::BadSettingLine(name, value ? std::optional<std::string_view>(value) : std::nullopt,
                              accepts);
}

bool Bad(const std::string& name, const std::string& accepts) {
  pc::Notice(BadSettingLine(name, accepts));
  return false;
}

bool Flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

bool NonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool AnnouncesTrueColor() {
  const char* v = std::getenv("COLORTERM");
  return v && (std::strstr(v, "truecolor") || std::strstr(v, "24bit"));
}

}  // namespace

std::string DataFolder(const std::string& configured) {
  if (configured.empty()) return "";
  std::filesystem::path folder = configured;
  if (folder.is_relative()) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "";
    folder = self.parent_path() / folder;
  }
  return folder.lexically_normal().string();
}

bool ReadSettings(Settings* out) {
  Settings s;
#ifdef INTRO_DATA_DIR
  s.data_folder = DataFolder(INTRO_DATA_DIR);
#endif
  const char* v = std::getenv("INTRO_DISPLAY");
  if (v == nullptr || *v == '\0') {
    // The terminal the program was started from; else a window when there is a graphical
    // display to put it on; else nothing.
    if (isatty(STDOUT_FILENO)) {
      s.display = Settings::Display::Terminal;
    } else if (NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY")) {
      s.display = Settings::Display::Window;
    } else {
      s.display = Settings::Display::None;
    }
  } else if (std::string(v) == "terminal") {
    s.display = Settings::Display::Terminal;
    s.display_chosen = true;
  } else if (std::string(v) == "window") {
    s.display = Settings::Display::Window;
    s.display_chosen = true;
  } else if (std::string(v) == "none") {
    s.display = Settings::Display::None;
    s.display_chosen = true;
  } else {
    return Bad("INTRO_DISPLAY", "terminal, window or none");
  }
  v = std::getenv("INTRO_ASPECT");
  if (v == nullptr || *v == '\0' || std::string(v) == "4:3") {
    s.aspect = window::Aspect::kFourThree;
  } else if (std::string(v) == "square") {
    s.aspect = window::Aspect::kSquare;
  } else if (std::string(v) == "stretch") {
    s.aspect = window::Aspect::kStretch;
  } else {
    return Bad("INTRO_ASPECT", "4:3, square or stretch");
  }
  v = std::getenv("INTRO_SCALE");
  if (v == nullptr || *v == '\0' || std::string(v) == "sharp") {
    s.filter = window::Filter::kSharp;
  } else if (std::string(v) == "smooth") {
    s.filter = window::Filter::kSmooth;
  } else {
    return Bad("INTRO_SCALE", "sharp or smooth");
  }
  if ((v = std::getenv("INTRO_FONT")) != nullptr && *v != '\0') {
    auto font = std::make_shared<raster::Font>();
    std::string error;
    if (!raster::LoadPsfFont(v, font.get(), &error)) {
      return Bad("INTRO_FONT",
                 "the path of an 8x16 PSF1 or PSF2 font file (" + Escaped(error) + ")");
    }
    s.font = std::move(font);
  }
  if ((v = std::getenv("INTRO_WINDOW_TRACE")) != nullptr) s.window_trace_path = v;
  v = std::getenv("INTRO_CLOCK");
  if (!ParseClock(v ? v : "", &s.virtual_clock)) return Bad("INTRO_CLOCK", kClockAccepted);
  if ((v = std::getenv("INTRO_KEYS")) != nullptr) s.keys = v;
  std::vector<pc::ScriptKey> keys;
  std::string accepts;
  if (!ParseKeys(s.keys, &keys, &accepts)) return Bad("INTRO_KEYS", accepts);
  if ((v = std::getenv("INTRO_RECORD")) != nullptr) s.record_path = v;
  if ((v = std::getenv("INTRO_PORTLOG")) != nullptr) s.portlog_path = v;
  if ((v = std::getenv("INTRO_CARD")) != nullptr && *v != '\0') s.card = v;
  v = std::getenv("INTRO_AUDIO");
  if (v != nullptr && *v != '\0') {
    std::string a = v;
    if (a == "device" || a == "none" || (a.rfind("wav:", 0) == 0 && a.size() > 4)) {
      s.audio = a;
    } else {
      return Bad("INTRO_AUDIO", "device, wav:PATH or none");
    }
  }
  if ((v = std::getenv("BLASTER")) != nullptr) s.blaster = v;
  if ((v = std::getenv("INTRO_AUDIO_STATS")) != nullptr) s.audio_stats_path = v;
  if ((v = std::getenv("INTRO_AUDIO_TRACE")) != nullptr) s.audio_trace_path = v;
  if ((v = std::getenv("INTRO_TERMINAL_HOLD")) != nullptr) s.terminal_hold = v;
  s.terminal_stats = Flag("INTRO_TERMINAL_STATS");
  s.true_color = AnnouncesTrueColor();
  if ((v = std::getenv("TERM")) != nullptr) s.term = v;
  if ((v = std::getenv("INTRO_TERMINAL_COLOUR")) != nullptr) s.terminal_colour = v;
  if (s.terminal_colour != "" && s.terminal_colour != "palette" && s.terminal_colour != "24bit" &&
      s.terminal_colour != "256") {
    return Bad("INTRO_TERMINAL_COLOUR", "palette, 24bit or 256");
  }
  if ((v = std::getenv("INTRO_VIDEO")) != nullptr && *v != '\0') {
    video::Container container;
    if (!video::ContainerFor(v, &container)) {
      return Bad("INTRO_VIDEO", "the path of a .mkv (lossless) or .mp4 file");
    }
    s.video_path = v;
  }
  v = std::getenv("INTRO_VIDEO_SIZE");
  if (v != nullptr && *v != '\0' && std::strcmp(v, "720x400") != 0) {
    char* end = nullptr;
    errno = 0;
    const long lines = std::strtol(v, &end, 10);
    if (*end != '\0' || errno != 0 || lines == 0 || lines > 1 << 20 ||
        !video::ValidHeight(static_cast<int>(lines))) {
      return Bad("INTRO_VIDEO_SIZE",
                 "720x400 (the dots, shown at 4:3) or the height of a 4:3 picture of square "
                 "pixels, an even number of lines from 400 to 4320 (e.g. 1080 for 1440x1080)");
    }
    s.video_height = static_cast<int>(lines);
  }
  *out = s;
  return true;
}

void SettingError(const std::string& name, const std::string& accepts) {
  pc::Notice(BadSettingLine(name, accepts));
  pc::RequestStop(kBadSettingStatus);
}

}  // namespace host
