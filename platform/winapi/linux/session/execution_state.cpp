// SPDX-License-Identifier: MIT
// SetThreadExecutionState over a Linux desktop session. Only the display request has an
// equivalent here: the X screen saver suspended and the session's screen-saver service
// inhibited (screen_saver.h), for as long as the request stands. The system's own sleep is
// not the program's to hold (a wall's machine that suspends was set up to), so
// ES_SYSTEM_REQUIRED is kept in the state but asks nothing of the session. The person who set
// the program up is told when a session's service refused, or when nothing here can hold the
// screen.
#include <string>

#include "journal.h"
#include "screen_saver.h"
#include "winapi.h"

namespace {

EXECUTION_STATE standing = 0;  // what ES_CONTINUOUS last set

// Quiet when the screen is held, as every success is; a line when a session's service
// refused, or when nothing here can hold the screen at all.
void SayWhatFailed(const ScreenSaverHold& x, const ScreenSaverHold& bus) {
  if (x.held && bus.held) return;
  std::string line;
  for (const ScreenSaverHold* hold : {&x, &bus})
    if (!hold->held && !hold->said.empty()) line += (line.empty() ? "" : "; ") + hold->said;
  if (!x.held && !bus.held)
    line += std::string(line.empty() ? "" : "; ") +
            "nothing here keeps the screen from blanking (see \"Desktops\" in the README)";
  if (!line.empty()) JournalLine("keeping the screen on: " + line);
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
    SayWhatFailed(x, bus);
  } else if (!wanted && had) {
    SuspendXScreenSaver(false);
    InhibitSessionScreenSaver(false);
  }
  return before;
}
