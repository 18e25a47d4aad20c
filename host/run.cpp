#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/device_sink.h"
#include "host/audio/stats.h"
#include "host/audio/wav_sink.h"
#include "host/escape.h"
#include "host/loop.h"
#include "host/notices.h"
#include "host/record/portlog.h"
#include "host/record/writer.h"
#include "host/signals.h"
#include "host/terminal/terminal.h"
#include "host/text/text.h"
#include "host/video/video_host.h"
#include "host/window/window.h"
#include "machine/dsp.h"
#include "machine/keyscript.h"
#include "machine/pc.h"

namespace host {
namespace {

Settings current;

// Whether a person can give the run a key from a terminal: standard input is one, or the
// process has one of its own.
bool TerminalKeysCanCome() {
  if (isatty(STDIN_FILENO)) return true;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The hosts of one run, in the order they are opened; closed in the order below.
struct Hosts {
  Hosts(const Settings& s, const shown::ProgramScreens* screens)
      : settings(s),
        screens(screens),
        text_display(s.display == Settings::Display::Text ||
                     (!s.display_chosen && s.display == Settings::Display::Terminal &&
                      !terminal::TerminalHost::CanShowPicture(s.term))) {}

  const Settings& settings;
  const shown::ProgramScreens* screens;
  // The screens as text: asked for, or the default display on a terminal that cannot
  // show the picture.
  const bool text_display;
  EventLoop loop;
  Notices notices;
  std::unique_ptr<pc::KeyScript> script;
  host::record::RecordWriter record;
  host::record::PortLog portlog;
  std::unique_ptr<host::terminal::TerminalHost> terminal;
  std::unique_ptr<host::text::TextHost> text;
  std::unique_ptr<host::window::WindowHost> window;
  host::video::VideoHost video;
  std::unique_ptr<host::audio::AudioStats> stats;
  host::audio::WavSink wav;
  host::audio::DeviceSink device{&pc::MachineClock(), &loop};

  // Opens what the settings ask for and plugs it in; a bad setting stops the run.
  void Open() {
    std::vector<pc::ScriptKey> keys;
    pc::ParseKeyScript(settings.keys, &keys, nullptr);
    script = std::make_unique<pc::KeyScript>(std::move(keys));
    pc::AddInputSource(script.get());
    script->TypeHeldKeys();

    std::string error;
    if (!settings.record_path.empty()) {
      if (!record.Open(settings.record_path, &error)) {
        return CannotCreate("INTRO_RECORD", "the path of a file that can be written",
                            settings.record_path, error);
      }
      pc::AddVideoSink(&record);
    }
    if (!settings.portlog_path.empty()) {
      if (!portlog.Open(settings.portlog_path, &error)) {
        return CannotCreate("INTRO_PORTLOG", "the path of a file that can be written",
                            settings.portlog_path, error);
      }
      pc::AddPortObserver(&portlog);
    }
    if (!settings.video_path.empty() && !OpenVideo()) return;
    if (!OpenAudioFiles()) return;
    // The terminal, or when the default display fell back to none (standard output is
    // not a terminal) its keys only.
    const bool fell_back = !settings.display_chosen && settings.display == Settings::Display::None;
    if (text_display) {
      OpenText();
    } else if ((settings.display == Settings::Display::Terminal || fell_back) && !OpenTerminal()) {
      return;
    }
    if (settings.display == Settings::Display::Window) OpenWindow();
    // While the video's progress line is kept up to date on standard error, notices wait.
    if (VideoProgress()) notices.Hold(true);
    OpenAudioDevice();
    pc::InstallCard(settings.jumpers);
  }

  // `keys_only_why`: another display cannot be had, and why; the terminal gives keys only.
  bool OpenTerminal(const std::string& keys_only_why = "", bool for_text = false) {
    host::terminal::TerminalOptions options;
    options.keys_only_why = keys_only_why;
    options.text = for_text;
    options.holds = settings.holds;
    options.stats = settings.terminal_stats;
    options.true_color = settings.true_color;
    options.term = settings.term;
    options.in_tmux = settings.in_tmux;
    options.in_screen = settings.in_screen;
    options.colour = settings.terminal_colour;
    options.chosen = settings.display_chosen;
    signals::AddEmergencyRestore(host::terminal::TerminalHost::RestoreAfterSignal);
    signals::OnResize(host::terminal::TerminalHost::NoteResize);
    signals::OnSuspend(host::terminal::TerminalHost::Suspend, host::terminal::TerminalHost::Resume);
    terminal = host::terminal::TerminalHost::Open(options, &loop);
    if (terminal) {
      pc::AddVideoSink(terminal.get());
      pc::AddInputSource(terminal.get());
      // While the screen is drawn, notices wait for the terminal to be given back.
      notices.Hold(host::terminal::TerminalHost::Shows());
    }
    return true;
  }

  // The text display on standard output, with the terminal's keys. Notices wait until the
  // end, so that they do not break into the text (and the terminal's line settings are
  // its own again by then).
  void OpenText() {
    if (screens != nullptr) {
      text = std::make_unique<host::text::TextHost>(STDOUT_FILENO, *screens,
                                                    isatty(STDOUT_FILENO) != 0);
      pc::AddVideoSink(text.get());
    }
    OpenTerminal("", true);
    notices.Hold(true);
  }

  // A window that cannot be had (no display to put it on, SDL failing) is a notice; the
  // run goes on with nothing shown and the terminal's keys, as with a terminal display and
  // no terminal. With no terminal either (a desktop's launcher, a service) and no key
  // script, nothing would show and nothing could ever end the run: it ends at once, as
  // for a bad setting.
  void OpenWindow() {
    host::window::WindowOptions options;
    options.aspect = settings.aspect;
    options.filter = settings.filter;
    options.font = settings.font.get();
    options.trace_path = settings.window_trace_path;
    std::string why;
    window = host::window::WindowHost::Open(options, &loop, &why);
    if (!window) {
      if (settings.keys.empty() && !TerminalKeysCanCome()) {
        pc::Notice("intro: no window (" + why +
                   ") and no terminal to take keys from: nothing would show and nothing could "
                   "end the run");
        pc::RequestStop(kBadSettingStatus);
        return;
      }
      OpenTerminal("no window (" + why + ")");
      return;
    }
    pc::AddVideoSink(window.get());
    pc::AddInputSource(window.get());
  }

  // The video's progress line: in virtual time, on a terminal's standard error, unless
  // the terminal display has the screen.
  bool VideoProgress() const {
    return !settings.video_path.empty() && settings.virtual_clock && isatty(STDERR_FILENO) &&
           settings.display != Settings::Display::Terminal && !text_display;
  }

  // INTRO_VIDEO: the pictures and the sound as a video file, beside any display.
  bool OpenVideo() {
    host::video::VideoHost::Options options;
    options.file.path = settings.video_path;
    options.file.height = settings.video_height;
    options.file.lossless =
        settings.video_ffv1 ? host::video::Lossless::Ffv1 : host::video::Lossless::Zmbv;
    options.virtual_clock = settings.virtual_clock;
    options.progress = VideoProgress();
    std::string error;
    if (!video.Open(options, &error)) {
      if (pc::StopRequested()) return false;  // a stop cut the open short: it says it all
      SettingError("INTRO_VIDEO", "the path of a .mkv, .avi or .mp4 file that can be written (" +
                                      Escaped(error) + ")");
      return false;
    }
    pc::AddVideoSink(&video);
    pc::AddAudioSink(&video);
    return true;
  }

  // INTRO_AUDIO_STATS and INTRO_AUDIO=wav:PATH: files, opened with the other files before
  // any display takes the terminal or the screen.
  bool OpenAudioFiles() {
    std::string error;
    if (!settings.audio_stats_path.empty()) {
      stats = std::make_unique<host::audio::AudioStats>("none");
      if (!stats->Open(settings.audio_stats_path, &error)) {
        CannotCreate("INTRO_AUDIO_STATS", "the path of a file that can be written",
                     settings.audio_stats_path, error);
        return false;
      }
    }
    const std::string& audio = settings.audio;
    if (audio.rfind("wav:", 0) == 0) {
      std::string path = audio.substr(4);
      if (!wav.Open(path, &error)) {
        CannotCreate("INTRO_AUDIO", "device, none or wav:PATH of a file that can be created", path,
                     error);
        return false;
      }
      if (stats) stats->SetSink("wav");
      pc::AddAudioSink(&wav);
    }
    return true;
  }

  // INTRO_AUDIO=device: only in real time (in virtual time there is no real pace to play
  // at, so it is not opened and nothing is heard).
  void OpenAudioDevice() {
    if (settings.audio == "device" && !settings.virtual_clock) {
      std::string reason;
      if (!device.Open(settings.audio_trace_path, &reason)) {
        pc::Notice("intro: no audio device (" + reason + "); running without sound");
      } else {
        if (stats) stats->SetSink("device");
        pc::AddAudioSink(&device);
      }
    }
    if (stats) pc::AddAudioSink(stats.get());
  }

  // In the order the run's end has always taken: the sound, the display, the records;
  // then the notices kept while the display was up.
  // Then one line for each file that could not be written completely.
  void Close() {
    wav.Close();
    if (stats) stats->Write(device.IsOpen() ? &device : nullptr);
    device.Close();
    if (terminal) terminal->Close();
    if (window) window->Close();
    video.Close();
    record.Close();
    portlog.Close();
    notices.Hold(false);
    notices.Flush();
    if (window && settings.font_lacks > 0) {
      notices.Notice("intro: the font " + Escaped(settings.font_path) + " has no glyph for " +
                     std::to_string(settings.font_lacks) +
                     " of the 256 characters of code page 437; the window showed its "
                     "replacement glyph or a blank for them");
    }
    Incomplete("frame record", settings.record_path, record.Problem());
    Incomplete("port log", settings.portlog_path, portlog.Problem());
    Incomplete("WAV file", wav.Path(), wav.Problem());
    Incomplete("video", settings.video_path, video.Problem());
    if (stats) Incomplete("audio figures file", stats->Path(), stats->Problem());
    if (text && !text->Problem().empty()) {
      output_failed = true;
      notices.Notice("intro: the text display could not write to standard output: " +
                     text->Problem());
    }
    Incomplete("audio trace", settings.audio_trace_path, device.TraceProblem());
  }

  // True when a file the run wrote holds less than it should.
  bool output_failed = false;

 private:
  // A file the settings name that cannot be created: a bad setting, with the reason (none
  // when a stop cut the open short: the stop says it all).
  void CannotCreate(const std::string& name, const std::string& accepts, const std::string& path,
                    const std::string& error) {
    if (error.empty() && pc::StopRequested()) return;
    SettingError(name, accepts + " ('" + Escaped(path) + "': " + error + ")");
  }

  void Incomplete(const std::string& what, const std::string& path, const std::string& problem) {
    if (problem.empty()) return;
    output_failed = true;
    notices.Notice("intro: the " + what + " " + Escaped(path) +
                   " was not written completely: " + problem);
  }
};

}  // namespace

int EndProcess(int status) {
  // The libraries' exit handlers would close a display that is dead, with a thread of the
  // window's still held inside the X library: the outputs are complete, so end here.
  if (host::window::WindowHost::DisplayLost()) {
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}

const Settings& CurrentSettings() {
  return current;
}

int Run(int (*program)(), const shown::ProgramScreens* screens) {
  Settings settings;
  if (!ReadSettings(&settings)) return kBadSettingStatus;
  current = settings;

  pc::MachineSettings machine;
  machine.virtual_clock = settings.virtual_clock;
  // The host's BLASTER when it sets one (an empty one too: it means no card), else the
  // jumpers of the emulated card.
  machine.blaster = settings.blaster ? *settings.blaster : settings.card;
  machine.data_folder = settings.data_folder;

  Hosts hosts(settings, screens);
  pc::RunHosts run;
  run.wait = &hosts.loop;
  run.notices = &hosts.notices;
  run.open = [&hosts] { hosts.Open(); };
  signals::IgnoreWriteSignals();
  signals::InstallStopSignals();
  int status = pc::RunMachine(machine, run, program);
  signals::RestoreStopSignals();
  hosts.Close();
  signals::RestoreWriteSignals();
  if (status == 0 && hosts.output_failed) status = kOutputErrorStatus;
  return status;
}

}  // namespace host
