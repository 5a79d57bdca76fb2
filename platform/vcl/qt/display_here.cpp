// SPDX-License-Identifier: MIT
// The display choice for this process: the environment it was started with, and Xlib asked
// whether the named X display answers.
#include <X11/Xlib.h>

#include <cstdlib>

#include "display_choice.h"

namespace vclqt {

DisplayChoice ChooseDisplayHere() {
  auto reachable = [](const char* name) {
    Display* connection = XOpenDisplay(name);
    if (connection) XCloseDisplay(connection);
    return connection != nullptr;
  };
  return ChooseDisplay(std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                       reachable);
}

}  // namespace vclqt
