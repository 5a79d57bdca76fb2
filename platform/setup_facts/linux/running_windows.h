// SPDX-License-Identifier: MIT
// This account's running picture windows, as /proc shows them, for `glimmerpane --check`: a
// shell checks with its own groups, but the window that shows the wall runs with the groups it
// was started with (a user manager started before `usermod -aG glimmerpane` lacks the group
// until it is started again), so its log and its rights are looked at apart.
#pragma once

#include "setup_facts.h"

namespace setup_facts_linux {

// Fills facts.runningWindows. `relayLog` and `auditdLog` are the logs a window follows when
// GLIMMERPANE_AUDIT_LOG does not name another in its environment, the relay's first.
void LookAtRunningWindows(TSetupFacts& facts, const std::string& relayLog, const std::string& auditdLog);

}  // namespace setup_facts_linux
