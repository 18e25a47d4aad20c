// The composition root's run: every setting read, every signal handler owned, the hosts a
// run asks for built, plugged into the machine's seams and closed again. host/main.cpp
// runs the music disk through it; the tests run their own programs.
#pragma once

#include "host/settings.h"
#include "host/shown/shown.h"

namespace host {

// Reads the settings, boots the machine with the hosts they ask for and runs `program` as
// its DOS program; returns the status the process ends with. `screens`: what the program's
// screens look like, for the text display (without them it writes nothing).
int Run(int (*program)(), const shown::ProgramScreens* screens = nullptr);

// The status of a run that would have ended with 0 but could not write an output file
// completely (one line names each such file and why).
inline constexpr int kOutputErrorStatus = 5;

// The end of the process with `status`, for main to return. After a window's X display was
// lost, the X library's own exit handlers would wait for ever on the dead connection: then
// every stream is flushed and the process ends here, at once.
int EndProcess(int status);

// The settings of the run under way (or of the last one).
const Settings& CurrentSettings();

}  // namespace host
