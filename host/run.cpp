#include "run.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/device_sink.h"
#include "host/audio/stats.h"
#include "host/audio/wav_sink.h"
#include "host/loop.h"
#include "host/notices.h"
#include "host/record/portlog.h"
#include "host/record/writer.h"
#include "host/signals.h"
#include "host/terminal/terminal.h"
#include "machine/dsp.h"
#include "machine/keyscript.h"
#include "machine/pc.h"

namespace host {
namespace {

Settings current;

// The hosts of one run, in the order they are opened; closed in the order below.
struct Hosts {
  explicit Hosts(const Settings& s) : settings(s) {}

  const Settings& settings;
  EventLoop loop;
  Notices notices;
  std::unique_ptr<pc::KeyScript> script;
  RecordWriter record;
  PortLog portlog;
  std::unique_ptr<TerminalHost> terminal;
  std::unique_ptr<AudioStats> stats;
  WavSink wav;
  DeviceSink device{&pc::MachineClock()};

  // Opens what the settings ask for and plugs it in; a bad setting stops the run.
  void Open() {
    std::vector<pc::ScriptKey> keys;
    pc::ParseKeyScript(settings.keys, &keys, nullptr);
    script = std::make_unique<pc::KeyScript>(std::move(keys));
    pc::AddInputSource(script.get());
    script->TypeHeldKeys();

    notices.Hold(settings.display == Settings::Display::Terminal);
    if (!settings.record_path.empty()) {
      if (!record.Open(settings.record_path)) {
        return SettingError("INTRO_RECORD", "the path of a file that can be written");
      }
      pc::AddVideoSink(&record);
    }
    if (!settings.portlog_path.empty()) {
      if (!portlog.Open(settings.portlog_path)) {
        return SettingError("INTRO_PORTLOG", "the path of a file that can be written");
      }
      pc::AddPortObserver(&portlog);
    }
    if (settings.display == Settings::Display::Terminal && !OpenTerminal()) return;
    if (!OpenAudio()) return;
    pc::CardJumpers jumpers;
    if (!pc::ParseCardJumpers(settings.card, &jumpers)) {
      return SettingError("INTRO_CARD", pc::kCardJumpersAccepted);
    }
    pc::InstallCard(jumpers);
  }

  bool OpenTerminal() {
    TerminalOptions options;
    if (!ParseHolds(settings.terminal_hold, &options.holds)) {
      SettingError("INTRO_TERMINAL_HOLD", "frame numbers in ascending order, separated by commas");
      return false;
    }
    options.stats = settings.terminal_stats;
    options.true_color = settings.true_color;
    options.term = settings.term;
    options.colour = settings.terminal_colour;
    signals::AddEmergencyRestore(TerminalHost::RestoreAfterSignal);
    signals::OnResize(TerminalHost::NoteResize);
    terminal = TerminalHost::Open(options, &loop);
    if (terminal) {
      pc::AddVideoSink(terminal.get());
      pc::AddInputSource(terminal.get());
    }
    return true;
  }

  // INTRO_AUDIO: the device (only in real time: in virtual time there is no real pace to
  // play at, so it is not opened and nothing is heard), a WAV file, or none.
  bool OpenAudio() {
    if (!settings.audio_stats_path.empty()) {
      stats = std::make_unique<AudioStats>(settings.audio_stats_path, "none");
    }
    const std::string& audio = settings.audio;
    if (audio.rfind("wav:", 0) == 0) {
      std::string path = audio.substr(4);
      std::string error;
      if (!wav.Open(path, &error)) {
        SettingError("INTRO_AUDIO", "device, none or wav:PATH of a file that can be created ('" +
                                        path + "': " + error + ")");
        return false;
      }
      if (stats) stats->SetSink("wav");
      pc::AddAudioSink(&wav);
    } else if (audio == "device" && !settings.virtual_clock) {
      std::string reason;
      if (!device.Open(settings.audio_trace_path, &reason)) {
        pc::Notice("intro: no audio device (" + reason + "); running without sound");
      } else {
        if (stats) stats->SetSink("device");
        pc::AddAudioSink(&device);
      }
    }
    if (stats) pc::AddAudioSink(stats.get());
    return true;
  }

  // In the order the run's end has always taken: the sound, the display, the records;
  // then the notices kept while the display was up.
  void Close() {
    wav.Close();
    if (stats) stats->Write(device.IsOpen() ? &device : nullptr);
    device.Close();
    if (terminal) terminal->Close();
    record.Close();
    portlog.Close();
    notices.Hold(false);
    notices.Flush();
  }
};

}  // namespace

const Settings& CurrentSettings() {
  return current;
}

int Run(int (*program)()) {
  Settings settings;
  if (!ReadSettings(&settings)) return kBadSettingStatus;
  current = settings;

  pc::MachineSettings machine;
  machine.virtual_clock = settings.virtual_clock;
  // The host's BLASTER when it sets one (an empty one too: it means no card), else the
  // jumpers of the emulated card.
  machine.blaster = settings.blaster ? *settings.blaster : settings.card;

  Hosts hosts(settings);
  pc::RunHosts run;
  run.wait = &hosts.loop;
  run.notices = &hosts.notices;
  run.open = [&hosts] { hosts.Open(); };
  signals::InstallStopSignals();
  int status = pc::RunMachine(machine, run, program);
  signals::RestoreStopSignals();
  hosts.Close();
  return status;
}

}  // namespace host
