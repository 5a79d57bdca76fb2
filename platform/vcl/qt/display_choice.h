// SPDX-License-Identifier: MIT
// Which display the program may run on. It places its own window at exact screen
// coordinates, which a Wayland client cannot do (the compositor alone places windows), so it
// runs on X: a plain X server, or XWayland inside a Wayland session.
#pragma once

#include <functional>
#include <string>

namespace vclqt {

struct DisplayChoice {
  bool run = false;         // false: print `message` and end with status 1
  bool forceX = false;      // tell Qt to use its X platform whatever the session prefers
  std::string message;      // one line for standard error, without its newline
};

// `platform` is QT_QPA_PLATFORM, `wayland` WAYLAND_DISPLAY, `x` DISPLAY (each null when
// unset); `reachable` says whether an X display of that name answers.
DisplayChoice ChooseDisplay(const char* platform, const char* wayland, const char* x,
                            const std::function<bool(const char*)>& reachable);

// The same choice for this process: its environment, and an X display asked whether it
// answers. The window's start and `glimmerpane --check` both go by it.
DisplayChoice ChooseDisplayHere();

// Closes the connection ChooseDisplayHere keeps open to the display it found answering; called
// once the window's own connection is open.
void ReleaseDisplayProbe();

}  // namespace vclqt
