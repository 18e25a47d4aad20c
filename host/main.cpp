// The music disk's entry point, and the only place that knows the program: the composition
// root runs it on the emulated PC with the hosts the settings ask for, then says why the
// song did not play, if it did not.
#include "host/run.h"
#include "host/song.h"
#include "intro/intro.h"

namespace {

// The program's screens as the text display tells them (host/shown/shown.h).
constexpr host::shown::ProgramScreens kProgramScreens{
    DISK, MAIN, kEntryRow, kEntryLeft, kEntryRight, kSelected, kUnselected};

}  // namespace

int main() {
  const int status = host::Run(IntroMain, &kProgramScreens);
  host::TellAboutTheSong();
  return host::EndProcess(status);
}
