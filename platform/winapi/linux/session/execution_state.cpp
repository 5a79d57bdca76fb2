// SPDX-License-Identifier: MIT
// SetThreadExecutionState over a Linux desktop session. Only the display request has an
// equivalent here: the X screen saver suspended and the session's screen-saver service
// inhibited (screen_saver.h), for as long as the request stands. The system's own sleep is
// not the program's to hold (a wall's machine that suspends was set up to), so
// ES_SYSTEM_REQUIRED is kept in the state but asks nothing of the session. The person who set
// the program up is told once what holds the screen, or that nothing here can.
#include <string>

#include "journal.h"
#include "screen_saver.h"
#include "winapi.h"

namespace {

EXECUTION_STATE standing = 0;  // what ES_CONTINUOUS last set

void SayWhatHolds(const ScreenSaverHold& x, const ScreenSaverHold& bus) {
  std::string line;
  for (const ScreenSaverHold* hold : {&x, &bus}) {
    if (hold->said.empty()) continue;
    line += line.empty() ? "" : "; ";
    line += hold->said;
  }
  if (!x.held && !bus.held) {
    line += line.empty() ? "" : "; ";
    line += "nothing keeps the screen from blanking here (see \"Desktops\" in the README)";
  }
  JournalLine("keeping the screen on: " + line);
}

}  // namespace

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags) {
  const EXECUTION_STATE before = standing | ES_CONTINUOUS;
  // Without ES_CONTINUOUS a request only resets the idle timers once; a screen that is being
  // watched has no use for that, and the standing request is left as it is.
  if (!(flags & ES_CONTINUOUS)) return before;
  const bool wanted = (flags & ES_DISPLAY_REQUIRED) != 0;
  const bool had = (standing & ES_DISPLAY_REQUIRED) != 0;
  standing = flags & ~ES_CONTINUOUS;
  if (wanted && !had) {
    ScreenSaverHold x = SuspendXScreenSaver(true);
    ScreenSaverHold bus = InhibitSessionScreenSaver(true);
    SayWhatHolds(x, bus);
  } else if (!wanted && had) {
    SuspendXScreenSaver(false);
    InhibitSessionScreenSaver(false);
  }
  return before;
}
