// A run that nobody could end: a window that cannot open (no display, no SDL), no terminal
// to take keys from (as from a desktop's launcher), and no key script. Nothing would show
// and no key could come, so the run ends at once with the status and the one line of a
// bad setting. The real program, in a session of its own (setsid: no controlling terminal)
// with standard input from /dev/null; bounded in time, so that a run that goes on for
// ever fails the test instead of holding it. (Under the leak checker, its list of the
// exceptions it used is not printed: the line must be the only one.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/command.h"

namespace {

TEST(Unattended, NoWindowNoTerminalAndNoKeyScriptEndsAtOnceAsABadSetting) {
  struct Case {
    const char* what;
    const char* env;  // for `env`, after every display and INTRO_ variable is unset
    int status;
    const char* line;  // the line standard error starts with
  };
  const Case kCases[] = {
      {"a window asked for, no display", "INTRO_DISPLAY=window", 2, "intro: no window ("},
      {"a window asked for, a display nobody serves", "INTRO_DISPLAY=window DISPLAY=:9876", 2,
       "intro: no window ("},
      {"the default with a display nobody serves", "DISPLAY=:9876", 2, "intro: no window ("},
      // A key script can end the run: it goes on as before and ends with the script.
      {"a key script", "INTRO_DISPLAY=window 'INTRO_KEYS=+500 Esc +500 Esc'", 0,
       "intro: no window ("},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string command =
        "cd " + testcmd::Quote(INTRO_SONG_DIR) +
        " && setsid -w env -u DISPLAY -u WAYLAND_DISPLAY -u INTRO_DISPLAY -u INTRO_KEYS "
        "INTRO_CLOCK=virtual INTRO_AUDIO=none LSAN_OPTIONS=print_suppressions=0 " +
        c.env + " timeout 10 " + testcmd::Quote(INTRO_BINARY) + " </dev/null 2>&1 >/dev/null";
    const testcmd::Result run = testcmd::Run(command);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    if (c.status == 2) {
      EXPECT_NE(run.out.find("no terminal to take keys from"), std::string::npos) << run.out;
    }
  }
}

}  // namespace
