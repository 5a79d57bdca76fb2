// SPDX-License-Identifier: MIT
// Reads auditd.conf for the one setting the program needs: where the log is.
#include "audit_log_path.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace winapi_linux {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string AuditLogPath() {
  const char* overridden = std::getenv("GLIMMERPANE_AUDIT_LOG");
  if (overridden && *overridden) return overridden;
  std::ifstream conf("/etc/audit/auditd.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != "log_file") continue;
    std::string value = Trim(t.substr(eq + 1));
    if (!value.empty()) return value;
  }
  return "/var/log/audit/audit.log";
}

}  // namespace winapi_linux
