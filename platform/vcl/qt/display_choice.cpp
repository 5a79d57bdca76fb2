// SPDX-License-Identifier: MIT
// The display choice itself, from what the environment names and whether that X display
// answers; kept apart from the asking (display_here.cpp) so tests can give it any answers.
#include "display_choice.h"

#include <cstring>

namespace vclqt {

namespace {

bool Set(const char* v) { return v && *v; }

}  // namespace

DisplayChoice ChooseDisplay(const char* platform, const char* wayland, const char* x,
                            const std::function<bool(const char*)>& reachable) {
  DisplayChoice choice;
  // A platform chosen on purpose (offscreen for tests, vnc, ...) is left alone; only X and
  // Wayland, or none, lead to the X check. Qt's own default in a Wayland session, or a
  // session-wide QT_QPA_PLATFORM=wayland, would put the window where the compositor likes.
  bool wantsWayland = Set(platform) && std::strncmp(platform, "wayland", 7) == 0;
  bool wantsX = !Set(platform) || std::strncmp(platform, "xcb", 3) == 0;
  if (!wantsX && !wantsWayland) {
    choice.run = true;
    return choice;
  }
  bool inWayland = Set(wayland) || wantsWayland;
  const char* why = "a Wayland client cannot place its own window, and this program must stand at "
                    "the place and size it is given";
  if (!Set(x)) {
    choice.message = inWayland ? std::string("glimmerpane: needs an X display (X11 or XWayland), but "
                                             "DISPLAY is not set: ") + why
                               : "glimmerpane: no display: DISPLAY is not set";
    return choice;
  }
  if (!reachable(x)) {
    choice.message = inWayland ? std::string("glimmerpane: needs an X display (X11 or XWayland), but \"") +
                                     x + "\" cannot be opened: " + why
                               : std::string("glimmerpane: cannot open display \"") + x + "\"";
    return choice;
  }
  choice.run = true;
  choice.forceX = true;
  return choice;
}

}  // namespace vclqt
