// The two system functions the window calls, scripted: the test sets the raw command line
// and reads back what went to the debugger output channel.
#pragma once

#include <string>
#include <vector>

void SetRawCommandLine(const std::string& line);
std::vector<std::string>& DebugMessages();
