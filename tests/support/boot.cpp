/*
 * Runs a test's program on the machine, either through the host with settings given as environment
 * variables (Machine::Run) or directly with the test's own hooks (RunBare). Both pass the program
 * through the file-wide `running`, and frames are kept through `kept`, so only one run can be
 * under way at a time. Machine::Run has RunEnvironment hold the variables for the length of the
 * call, then leaves status, stderr text and file paths in its own fields.
 */
#include "tests/support/boot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "host/run.h"
#include "machine/pc.h"
#include "tests/support/stderr.h"

extern char** environ;

namespace boot {
namespace {

std::function<int()> running;
// Points at the current Machine's shown list while a run keeps frames, else null.
std::vector<Shown>* kept = nullptr;

int Trampoline() {
  if (kept != nullptr) {
    pc::AddFrameSink([](const pc::Frame& frame) {
      Shown s;
      s.number = frame.number;
      std::memcpy(s.dac, frame.dac, sizeof s.dac);
      std::memcpy(s.text, frame.text, sizeof s.text);
      s.cursor_x = frame.cursor_x;
      s.cursor_y = frame.cursor_y;
      s.cursor_visible = frame.cursor_visible;
      kept->push_back(s);
    });
  }
  return running();
}

// The names a run's settings are read from, as the environment holds them now; the
// graphical displays too, so that no test opens a window unless it asks.
std::vector<std::string> SettingNames() {
  std::vector<std::string> names = {"BLASTER", "COLORTERM", "TERM", "DISPLAY", "WAYLAND_DISPLAY"};
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    std::string name(*e, eq == nullptr ? std::strlen(*e) : static_cast<size_t>(eq - *e));
    if (name.rfind("INTRO_", 0) == 0) names.push_back(name);
  }
  return names;
}

// Sets the environment of a run for as long as it lives, and puts the old one back.
class RunEnvironment {
 public:
  explicit RunEnvironment(const Env& env) {
    for (const std::string& name : SettingNames()) Save(name);
    for (const auto& [name, value] : env) Save(name);
    // Everything saved is unset first, so a kUnset entry needs no work below: it replaces any
    // default in `all`, and the name just stays absent.
    for (const auto& [name, value] : saved_) unsetenv(name.c_str());
    Env all = {{"INTRO_DISPLAY", "none"}, {"INTRO_CLOCK", "virtual"}, {"INTRO_AUDIO", "none"}};
    for (const auto& [name, value] : env) all[name] = value;
    for (const auto& [name, value] : all) {
      Save(name);
      if (value != kUnset) setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~RunEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Save(const std::string& name) {
    // The first value wins: by the second Save of INTRO_CLOCK the variable has been unset, and
    // saving again would lose what the destructor must put back.
    if (saved_.count(name) != 0) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

int Machine::Run(const std::function<int()>& program) {
  Env all = env;
  if (port_log) {
    port_log_path = OutPath("portlog");
    std::remove(port_log_path.c_str());
    all["INTRO_PORTLOG"] = port_log_path;
  }
  if (wav) {
    wav_path = OutPath("wav");
    // A file left by an earlier run would otherwise make wav_missing false.
    std::remove(wav_path.c_str());
    all["INTRO_AUDIO"] = "wav:" + wav_path;
  }
  shown.clear();
  kept = frames ? &shown : nullptr;
  running = program;
  {
    RunEnvironment environment(all);
    std::optional<testfiles::StderrCapture> capture;
    if (stderr_text) capture.emplace(OutPath("stderr"));
    status = host::Run(Trampoline);
    if (capture) err = capture->Finish();
  }
  running = nullptr;
  kept = nullptr;
  wav_missing = wav && !std::ifstream(wav_path).good();
  return status;
}

int Run(const std::function<int()>& program, const Env& env) {
  Machine machine;
  machine.env = env;
  return machine.Run(program);
}

size_t FramesSoFar() {
  return kept == nullptr ? 0 : kept->size();
}

int RunBare(const Bare& bare, const std::function<int()>& program) {
  pc::MachineSettings settings;
  settings.virtual_clock = bare.virtual_clock;
  settings.data_folder = bare.data_folder;
  pc::RunHosts hosts;
  hosts.wait = bare.wait;
  hosts.notices = bare.notices;
  hosts.open = bare.open;
  running = program;
  // No frame sink is added here, so FramesSoFar gives 0 during a bare run.
  kept = nullptr;
  const int status = pc::RunMachine(settings, hosts, [] { return running(); });
  running = nullptr;
  return status;
}

std::string OutPath(const std::string& name) {
  std::string stem = "run";
  if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info()) {
    stem = std::string(info->test_suite_name()) + "." + info->name();
  }
  for (char& c : stem) {
    // Parameterized tests have slashes in their names, which would read as folders: A/B.C/0 with
    // "wav" gives A_B.C_0.wav.
    if (c == '/') c = '_';
  }
  return std::string(BOOT_OUT_DIR) + "/" + stem + "." + name;
}

std::string ScreenText() {
  const uint8_t* text = pc::Memory() + 0xB8000;
  std::string out;
  for (int row = 0; row < 25; row++) {
    std::string line;
    // Two bytes a cell, character first: row 1, column 2 is at (80 + 2) * 2 = 164.
    for (int col = 0; col < 80; col++) line += static_cast<char>(text[(row * 80 + col) * 2]);
    while (!line.empty() && (line.back() == ' ' || line.back() == 0)) line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace boot
