// The sb tests' runs on the one boot harness: the test's code as the program of a freshly
// booted machine, with the driver's and the song's globals as a freshly started program
// has them, and a port log of the run.
#pragma once

#include <functional>

#include "sb/sb.h"
#include "tests/support/boot.h"

// The driver's and the song's globals as a freshly started program has them.
inline void ResetProgramState() {
  ModStatus = MODSTATUS{};
  XmHead = XMHEADER{};
  SbDetectPort = 0;
  SbDetectIrq = 0;
  SbDetectLdma = 0;
  SbDetectHdma = 0;
  BuffToMix = 0;
  GlobalVolume = 0;
}

// Runs `body` as the program with the settings of `run`; its port log at
// run->port_log_path.
inline void RunInMachine(boot::Machine* run, const std::function<void()>& body) {
  run->port_log = true;
  run->Run([&body] {
    ResetProgramState();
    body();
    return 0;
  });
}
