// SPDX-License-Identifier: MIT
// One line for the person who set the program up: why the audit log could not be used.
#pragma once

#include <string>

namespace winapi_linux {

// The line for a log at `path` that could not be opened or read, `error` being the errno of
// the failed call (0 when the file opened but is no regular file). No newline at its end.
std::string UnreadableLogLine(const std::string& path, int error);

// Writes that line to standard error.
void ReportUnreadableLog(const std::string& path, int error);

}  // namespace winapi_linux
