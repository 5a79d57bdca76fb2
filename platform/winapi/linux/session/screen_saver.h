// SPDX-License-Identifier: MIT
// The two things a Linux desktop session blanks the screen by, each held off on the
// program's behalf for as long as the process runs: the X server's own screen saver (which
// also runs DPMS's power-saving) and the session's screen-saver service on the session bus.
// Nothing is polled: the X server keeps a suspension and a service keeps an inhibition for as
// long as the connection that asked lives, and both connections live as long as the process.
#pragma once

#include <string>

// Whether one mechanism holds the screen, and if not, why in words for the journal ("" when
// the session simply has no such thing).
struct ScreenSaverHold {
  bool held = false;
  std::string said;
};

// Suspends (or resumes) the X screen saver and DPMS's timers of the display in DISPLAY, over
// a connection of the layer's own, kept open while suspended.
ScreenSaverHold SuspendXScreenSaver(bool suspend);

// Asks the session bus's org.freedesktop.ScreenSaver service to inhibit blanking (or lets
// the inhibition go), over a connection of the layer's own, kept open while held.
ScreenSaverHold InhibitSessionScreenSaver(bool inhibit);
