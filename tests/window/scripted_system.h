// SPDX-License-Identifier: MIT
// The system functions the window calls, scripted: the test sets the raw command line and
// reads back what went to the debugger output channel and what the display was asked.
#pragma once

#include <string>
#include <vector>

#include "winapi.h"

void SetRawCommandLine(const std::string& line);
std::vector<std::string>& DebugMessages();

// Every CreateThread call: the routine and its parameter (the thread is never run).
struct ThreadStart {
  DWORD(WINAPI* routine)(LPVOID);
  void* parameter;
};
std::vector<ThreadStart>& ThreadStarts();

// Every SetThreadExecutionState call's flags, in order.
std::vector<EXECUTION_STATE>& ExecutionStateRequests();
