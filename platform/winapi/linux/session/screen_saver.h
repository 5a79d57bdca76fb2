// SPDX-License-Identifier: MIT
// The three things a Linux desktop session blanks the screen by, each held off on the
// program's behalf for as long as the process runs: the X server's own screen saver (which
// also runs DPMS's power-saving), the session's screen-saver service on the session bus, and
// a Wayland compositor's idle timer. Nothing is polled: the X server keeps a suspension, a
// service an inhibition and a compositor an idle inhibitor for as long as the connection that
// asked lives, and each connection lives as long as the process.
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

// Holds an idle inhibitor of the Wayland compositor in WAYLAND_DISPLAY (or lets it go), over a
// connection of the layer's own, kept open and read by a thread of its own while held.
ScreenSaverHold InhibitWaylandIdle(bool inhibit);
