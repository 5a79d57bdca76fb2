// SPDX-License-Identifier: MIT
// The audit system's "key = value" files, read as auditd reads its own.
#include "conf_file.h"

#include <fstream>

namespace winapi_linux {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::map<std::string, std::string> ReadConfFile(const std::string& path) {
  std::map<std::string, std::string> settings;
  std::ifstream conf(path);
  std::string line;
  while (std::getline(conf, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    settings[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
  return settings;
}

}  // namespace winapi_linux
