// SPDX-License-Identifier: MIT
// Where auditd writes the log the program follows.
#pragma once

#include <string>

namespace winapi_linux {

// GLIMMERPANE_AUDIT_LOG when set, else the log_file that auditd.conf names, else auditd's
// default.
std::string AuditLogPath();

}  // namespace winapi_linux
