/*
 * Boots the emulated PC inside the test process with a test's body as its program, then decodes
 * what the run left behind. RunInMachine passes the settings through environment variables and
 * parks the body in current_body, where Trampoline picks it up. The port log and WAV are read back
 * by path after the run, while the screen is taken straight from the machine's memory.
 */
#include "machine_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/run.h"
#include "machine/pc.h"
#include "sb/sb.h"

namespace {

// One slot for the whole process, filled only around host::Run, so runs must not nest or overlap.
std::function<void()> current_body;

int Trampoline() {
  ResetProgramState();
  current_body();
  return 0;
}

std::string TestFileStem() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : stem) {
    // A parameterised test name such as Plays/0 would otherwise point into a subdirectory.
    if (c == '/') c = '_';
  }
  return std::string(SB_TEST_OUT) + "/" + stem;
}

}  // namespace

void RunInMachine(MachineRun* run, const std::function<void()>& body) {
  std::string stem = TestFileStem();
  run->portlog = stem + ".portlog";
  run->wav_path = stem + ".wav";
  setenv("INTRO_CLOCK", "virtual", 1);
  setenv("INTRO_DISPLAY", "none", 1);
  setenv("INTRO_PORTLOG", run->portlog.c_str(), 1);
  setenv("INTRO_CARD", run->card.c_str(), 1);
  setenv("INTRO_AUDIO", run->wav ? ("wav:" + run->wav_path).c_str() : "none", 1);
  unsetenv("INTRO_KEYS");
  unsetenv("INTRO_RECORD");
  if (run->blaster) {
    setenv("BLASTER", run->blaster, 1);
  } else {
    unsetenv("BLASTER");
  }
  // Leftovers of an earlier run must go first, or an old WAV would hide that this run wrote none.
  std::remove(run->portlog.c_str());
  std::remove(run->wav_path.c_str());
  current_body = body;
  run->status = host::Run(Trampoline);
  current_body = nullptr;
  run->wav_missing = run->wav && !std::ifstream(run->wav_path).good();
}

std::vector<PortAccess> ReadPortLog(const std::string& path) {
  std::vector<PortAccess> log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PortAccess a{};
    std::string dir;
    // std::hex sticks, so only the time is decimal: "1500 out 22C D1" gives us 1500, port 0x22C
    // and value 0xD1.
    fields >> a.us >> dir >> std::hex >> a.port >> a.value;
    if (!fields || (dir != "in" && dir != "out")) continue;
    a.out = dir == "out";
    log.push_back(a);
  }
  return log;
}

std::vector<PortAccess> AccessesTo(const std::vector<PortAccess>& log, unsigned first,
                                   unsigned last) {
  std::vector<PortAccess> out;
  for (const PortAccess& a : log) {
    if (a.port >= first && a.port <= last) out.push_back(a);
  }
  return out;
}

std::vector<uint8_t> ReadWavData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Walk the RIFF chunks to "data".
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size =
        file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
    if (std::memcmp(&file[at], "data", 4) == 0) {
      // A size running past the end of the file is cut to the bytes present.
      size_t end = std::min(file.size(), at + 8 + size);
      return std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(end));
    }
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return {};
}

std::string ScreenText() {
  const uint8_t* text = pc::Memory() + 0xB8000;
  std::string out;
  for (int row = 0; row < 25; row++) {
    std::string line;
    for (int col = 0; col < 80; col++) line += char(text[(row * 80 + col) * 2]);
    while (!line.empty() && (line.back() == ' ' || line.back() == 0)) line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Globals outlive a run in this process, so Trampoline calls this before each body.
void ResetProgramState() {
  ModStatus = MODSTATUS{};
  XmHead = XMHEADER{};
  SbDetectPort = 0;
  SbDetectIrq = 0;
  SbDetectLdma = 0;
  SbDetectHdma = 0;
  BuffToMix = 0;
  GlobalVolume = 0;
}
