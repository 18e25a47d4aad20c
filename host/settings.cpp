#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

// The constant false lets ReadSettings report and give up in one return statement.
bool Bad(const std::string& name, const std::string& accepts) {
  pc::Notice(BadSettingLine(name, accepts));
  return false;
}

// Unset, empty and exactly "0" mean off; other text turns the flag on, even "no" or "00".
bool Flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

bool NonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// What a path names, to tell whether two settings name one file: an existing regular file
// or FIFO by its device and inode (so a hard or symbolic link to it, or another spelling
// of its path, is the same file); a path that does not exist yet by the absolute path it
// will be created at, through any symbolic links on the way, a dangling one too. A device
// (/dev/null) is no file of its own: any number of outputs may share one.
struct FileIdentity {
  bool device = false;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string where;

  bool Same(const FileIdentity& o) const {
    if (device || o.device) return false;
    if (exists && o.exists) return dev == o.dev && ino == o.ino;
    return !exists && !o.exists && where == o.where;
  }
};

FileIdentity IdentityOf(std::string path) {
  FileIdentity id;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  // A dangling symbolic link: the file is created where it points.
  for (int hops = 0; hops < 40 && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    const std::filesystem::path to(target);
    path =
        to.is_absolute() ? to.string() : (std::filesystem::path(path).parent_path() / to).string();
  }
  std::error_code ec;
  std::filesystem::path where = std::filesystem::absolute(path, ec);
  id.where = std::filesystem::weakly_canonical(where, ec).string();
  if (ec) id.where = where.lexically_normal().string();
  return id;
}

// The files a run reads and writes, by the setting that names them: false, with the line
// of a bad setting, when two of them are one file. The files it reads come first: the
// font, and the song the program loads (from the current directory, else from the data
// folder). The song in the current directory is one even before it is there: an output
// made under its name would be what the program then loads.
bool DistinctFiles(const Settings& s) {
  struct Named {
    const char* name;
    std::string path;
    bool read = false;  // a file the run reads
    bool song = false;  // the song, which no setting names
  };
  const std::string installed_song =
      s.data_folder.empty() ? "" : s.data_folder + "/" + std::string(kSongName);
  const Named files[] = {
      {"INTRO_FONT", s.font_path, true},
      {"the song", kSongName, true, true},
      {"the installed song", installed_song, true, true},
      {"INTRO_RECORD", s.record_path},
      {"INTRO_PORTLOG", s.portlog_path},
      {"INTRO_VIDEO", s.video_path},
      {"INTRO_AUDIO", s.audio.rfind("wav:", 0) == 0 ? s.audio.substr(4) : ""},
      {"INTRO_AUDIO_STATS", s.audio_stats_path},
      {"INTRO_AUDIO_TRACE", s.audio_trace_path},
      {"INTRO_WINDOW_TRACE", s.window_trace_path},
  };
  std::vector<std::pair<const Named*, FileIdentity>> seen;
  for (const Named& f : files) {
    if (f.path.empty()) continue;
    const FileIdentity id = IdentityOf(f.path);
    for (const auto& [other, other_id] : seen) {
      if (f.read && other->read) continue;  // two files read: both are left as they are
      if (!id.Same(other_id)) continue;
      if (other->song) {
        return Bad(f.name, std::string("the path of a file the program does not read (this is ") +
                               other->name + " " + Escaped(other->path) + ")");
      }
      return Bad(f.name, std::string("the path of a file no other setting names (") + other->name +
                             " names the same file)");
    }
    seen.emplace_back(&f, id);
  }
  return true;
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
  } else if (std::string(v) == "text") {
    s.display = Settings::Display::Text;
    s.display_chosen = true;
  } else if (std::string(v) == "none") {
    s.display = Settings::Display::None;
    s.display_chosen = true;
  } else {
    return Bad("INTRO_DISPLAY", "terminal, window, text or none");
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
    if (!raster::LoadPsfFont(v, font.get(), &error, &s.font_lacks)) {
      return Bad("INTRO_FONT",
                 "the path of an 8x16 PSF1 or PSF2 font file (" + Escaped(error) + ")");
    }
    // A font made for another script, whose glyphs would mostly be blanks or U+FFFD.
    if (s.font_lacks > 128) {
      return Bad("INTRO_FONT",
                 "the path of an 8x16 PSF1 or PSF2 font file with the characters "
                 "of code page 437 (this one has glyphs for only " +
                     std::to_string(256 - s.font_lacks) + " of its 256)");
    }
    s.font = std::move(font);
    s.font_path = v;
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
  if (!ParseCard(s.card, &s.jumpers)) return Bad("INTRO_CARD", pc::kCardJumpersAccepted);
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
  if (!ParseHolds(s.terminal_hold, &s.holds)) return Bad("INTRO_TERMINAL_HOLD", kHoldsAccepted);
  s.terminal_stats = Flag("INTRO_TERMINAL_STATS");
  s.true_color = AnnouncesTrueColor();
  if ((v = std::getenv("TERM")) != nullptr) s.term = v;
  s.in_tmux = (v = std::getenv("TMUX")) != nullptr && *v != '\0';
  s.in_screen = (v = std::getenv("STY")) != nullptr && *v != '\0';
  if ((v = std::getenv("INTRO_TERMINAL_COLOUR")) != nullptr) s.terminal_colour = v;
  if (s.terminal_colour != "" && s.terminal_colour != "palette" && s.terminal_colour != "24bit" &&
      s.terminal_colour != "256") {
    return Bad("INTRO_TERMINAL_COLOUR", "palette, 24bit or 256");
  }
  video::Container container = video::Container::Mkv;
  if ((v = std::getenv("INTRO_VIDEO")) != nullptr && *v != '\0') {
    if (!video::ContainerFor(v, &container)) {
      return Bad("INTRO_VIDEO", "the path of a .mkv or .avi (lossless) or .mp4 file");
    }
    s.video_path = v;
  }
  v = std::getenv("INTRO_VIDEO_CODEC");
  if (v != nullptr && *v != '\0' && std::strcmp(v, "zmbv") != 0) {
    if (std::strcmp(v, "ffv1") != 0 ||
        (!s.video_path.empty() && container != video::Container::Mkv))
      return Bad("INTRO_VIDEO_CODEC", "zmbv or, for a .mkv, ffv1");
    s.video_ffv1 = true;
  }
  v = std::getenv("INTRO_VIDEO_SIZE");
  if (v != nullptr && !ParseVideoSize(v, &s.video_height)) {
    return Bad("INTRO_VIDEO_SIZE",
               "720x400 (the dots, shown at 4:3) or the height of a 4:3 picture of square "
               "pixels, an even number of lines from 400 to 4320 (e.g. 1080 for 1440x1080)");
  }
  const int most =
      video::MaxHeight(container, s.video_ffv1 ? video::Lossless::Ffv1 : video::Lossless::Zmbv);
  if (s.video_height > most) {
    return Bad("INTRO_VIDEO_SIZE", std::string("for ") + (s.video_ffv1 ? "FFV1" : "a .mp4") +
                                       " 720x400 or an even number of lines from 400 to " +
                                       std::to_string(most));
  }
  if (!DistinctFiles(s)) return false;
  *out = s;
  return true;
}

void SettingError(const std::string& name, const std::string& accepts) {
  pc::Notice(BadSettingLine(name, accepts));
  // The stop status is the one Run returns for a setting refused by ReadSettings.
  pc::RequestStop(kBadSettingStatus);
}

bool ParseVideoSize(const std::string& text, int* height) {
  if (text.empty() || text == "720x400") {
    *height = 0;
    return true;
  }
  uint64_t lines = 0;
  // 0 is the writer's word for the dots as they are, not a height one can ask for.
  if (!ParsePlainNumber(text, 1 << 20, &lines) || lines == 0 ||
      !video::ValidHeight(static_cast<int>(lines))) {
    return false;
  }
  *height = static_cast<int>(lines);
  return true;
}

}  // namespace host
