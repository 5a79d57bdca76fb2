// SPDX-License-Identifier: MIT
// The "key = value" files of the audit system (auditd.conf, a plugin's conf in plugins.d/),
// read by one function so both are read alike.
#pragma once

#include <map>
#include <string>

namespace winapi_linux {

// The settings of the file at `path`, keys and values trimmed, "#" lines and lines without
// "=" left out; a key given twice keeps its last value, as auditd reads it. Empty when the
// file cannot be read.
std::map<std::string, std::string> ReadConfFile(const std::string& path);

}  // namespace winapi_linux
