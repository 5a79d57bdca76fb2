// SPDX-License-Identifier: MIT
// This account's running picture windows, as /proc shows them, for `glimmerpane --check`: a
// shell checks with its own groups, but the window that shows the wall runs with the groups it
// was started with (a user manager started before `usermod -aG glimmerpane` lacks the group
// until it is started again), so its log and its rights are looked at apart.
#pragma once

#include <string>

#include "setup_facts.h"

namespace setup_facts_linux {

// Fills facts.runningWindows, after facts.log: the log each window follows is the one the
// Linux layer chooses for that window's environment, working directory and rights.
void LookAtRunningWindows(TSetupFacts& facts);

// How long the process `pid` has run, in seconds; negative when /proc does not say.
double SecondsRunning(const std::string& pid);

}  // namespace setup_facts_linux
