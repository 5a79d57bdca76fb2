// SPDX-License-Identifier: MIT
// `glimmerpane --check`: what the facts of this machine mean for the person setting up a wall
// screen. One line per check, each saying ok or what is wrong and what to do, and the exit
// status: 0 when the switching can work here, 1 otherwise. The facts come from the platform
// (setup_facts.h); the decisions are here, the same on every platform.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "setup_facts.h"

struct TSetupReport {
  std::vector<std::string> lines;
  int exitStatus = 0;
};

TSetupReport DecideSetupReport(const TSetupFacts& facts);

// Gathers this machine's facts, prints the report to `out` and returns its exit status.
int RunSetupCheck(std::FILE* out);
