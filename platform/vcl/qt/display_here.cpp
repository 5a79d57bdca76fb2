// SPDX-License-Identifier: MIT
// The display choice for this process: the environment it was started with, and Xlib asked
// whether the named X display answers.
#include <X11/Xlib.h>

#include <cstdlib>

#include "display_choice.h"

namespace vclqt {

namespace {

// The connection that found the display answering, kept until the window has its own: an X
// server started for one session (startx, xinit) resets when its last client leaves, and
// refuses connections while it does, so a probe closed before Qt connects would often leave
// the window with no display (Qt then aborts the program).
Display* heldProbe = nullptr;

}  // namespace

DisplayChoice ChooseDisplayHere() {
  auto reachable = [](const char* name) {
    Display* connection = XOpenDisplay(name);
    if (!connection) return false;
    if (heldProbe) XCloseDisplay(heldProbe);
    heldProbe = connection;
    return true;
  };
  return ChooseDisplay(std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                       reachable);
}

void ReleaseDisplayProbe() {
  if (heldProbe) XCloseDisplay(heldProbe);
  heldProbe = nullptr;
}

}  // namespace vclqt
