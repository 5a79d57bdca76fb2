// SPDX-License-Identifier: MIT
// The X server's screen saver held off with the MIT-SCREEN-SAVER extension's suspension
// (version 1.1), which stops the saver's and DPMS's idle timers alike. The server keeps the
// suspension for as long as the asking client stays connected, so the layer opens one
// connection of its own and keeps it: Qt's connection belongs to the window engine, which this
// layer sits below. A forced power-off (`xset dpms force off`) is not a timer and still works.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "screen_saver.h"

namespace {

Display* held = nullptr;

}  // namespace

ScreenSaverHold SuspendXScreenSaver(bool suspend) {
  if (!suspend) {
    if (held) XCloseDisplay(held);  // the server ends the suspension with the connection
    held = nullptr;
    return {};
  }
  if (held) return {true, {}};
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};  // no X display: a Wayland-only session, or none at all
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XScreenSaverQueryExtension(display, &event, &error) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 1)) {
    XCloseDisplay(display);
    return {false, "the X server cannot suspend its screen saver"};
  }
  XScreenSaverSuspend(display, True);
  // The suspension stops the timers but leaves a screen that has already blanked dark (a
  // window started again by its unit after the saver came on, a login slower than the
  // timeout): the display is asked for, so it is lit, as input would light it.
  XResetScreenSaver(display);
  XSync(display, False);
  held = display;
  return {true, {}};
}
