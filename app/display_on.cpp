// SPDX-License-Identifier: MIT
#include "display_on.h"

#include <cstdlib>
#include <string>

#include "journal.h"
#include "winapi.h"

void KeepDisplayOn() {
  // The one place the setting is read: the same on Windows and Linux, and a systemd unit's
  // Environment= or a session's environment can carry it.
  const char* setting = std::getenv("GLIMMERPANE_SCREEN_BLANKING");
  const std::string value = setting ? setting : "";
  if (value == "allow") {
    JournalLine("GLIMMERPANE_SCREEN_BLANKING=allow: the screen may blank and power down as the session decides");
    return;
  }
  if (!value.empty())
    JournalLine("GLIMMERPANE_SCREEN_BLANKING=" + value + " is not \"allow\"; keeping the screen on");
  // ES_CONTINUOUS: held until the process ends, not only for this call.
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
}
