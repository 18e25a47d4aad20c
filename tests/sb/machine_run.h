// Runs a piece of test code as the program of a freshly booted emulated PC, in virtual
// time, and reads back what the run left: the port log, the WAV of the card's output and
// the text screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MachineRun {
  const char* blaster = nullptr;       // the host's BLASTER; unset when null
  std::string card = "A220 I7 D1 H5";  // INTRO_CARD
  bool wav = false;                    // record the card's output
  std::string portlog;                 // filled: path of the port log
  std::string wav_path;                // filled: path of the WAV file
  bool wav_missing = false;            // filled: a WAV was asked for and none was written
  int status = -1;                     // filled: RunMachine's result
};

// Boots the machine with the settings of `run` and runs `body` as its program. Files
// are named after the current test.
void RunInMachine(MachineRun* run, const std::function<void()>& body);

struct PortAccess {
  long long us;
  bool out;
  unsigned port;
  unsigned value;
};
std::vector<PortAccess> ReadPortLog(const std::string& path);
// The accesses to ports first..last, in order.
std::vector<PortAccess> AccessesTo(const std::vector<PortAccess>& log, unsigned first,
                                   unsigned last);

// The sample bytes of a WAV file.
std::vector<uint8_t> ReadWavData(const std::string& path);

// The text of the emulated screen, rows joined with '\n', trailing blanks dropped.
std::string ScreenText();

// The driver's and the song's globals as a freshly started program has them.
void ResetProgramState();
