// SPDX-License-Identifier: MIT
// SetThreadExecutionState over a Linux desktop session. Only the display request has an
// equivalent here: the X screen saver suspended, the session's screen-saver service inhibited
// and the Wayland compositor's idle inhibited (screen_saver.h), for as long as the request
// stands. The system's own sleep is not the program's to hold (a wall's machine that suspends
// was set up to), so ES_SYSTEM_REQUIRED is kept in the state but asks nothing of the session.
// The person who set the program up is told only when nothing here holds the screen.
#include <initializer_list>
#include <string>

#include "journal.h"
#include "screen_saver.h"
#include "winapi.h"

namespace {

EXECUTION_STATE standing = 0;  // what ES_CONTINUOUS last set

// Quiet when anything holds the screen, as every success is: one mechanism that holds is
// enough, and a session never has all three (XWayland has no screen saver, an X desktop no
// Wayland display). A line, with every reason, when nothing does.
void SayWhatFailed(std::initializer_list<ScreenSaverHold> holds) {
  std::string line;
  for (const ScreenSaverHold& hold : holds) {
    if (hold.held) return;
    if (!hold.said.empty()) line += hold.said + "; ";
  }
  JournalLine("keeping the screen on: " + line +
              "nothing here keeps the screen from blanking (see \"Desktops\" in the README)");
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
    SayWhatFailed({SuspendXScreenSaver(true), InhibitSessionScreenSaver(true), InhibitWaylandIdle(true)});
  } else if (!wanted && had) {
    SuspendXScreenSaver(false);
    InhibitSessionScreenSaver(false);
    InhibitWaylandIdle(false);
  }
  return before;
}
