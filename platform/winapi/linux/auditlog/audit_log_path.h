// SPDX-License-Identifier: MIT
// Which log the program follows: the relay's log of the ".pxp" reads when this account may
// read it, auditd's whole log otherwise, GLIMMERPANE_AUDIT_LOG over both. The relay's log is
// preferred because it is all the program needs, and all a wall screen's account should see.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace winapi_linux {

// The group that may read the relay's log.
inline constexpr char kRelayGroup[] = "glimmerpane";

// Where the audit system keeps its files. The tests point these at a folder of their own.
struct AuditPlaces {
  std::string confFolder = "/etc/audit";                  // auditd.conf, plugins.d/
  std::string auditdLog = "/var/log/audit/audit.log";     // when auditd.conf names none
  std::string relayLog = "/var/log/glimmerpane/reads.log";  // when the relay's conf names none
};

// The relay's plugin conf and the log it makes the relay write. auditd keeps /etc/audit to
// root, so an ordinary account cannot read the conf: it then takes the relay's default log.
enum class ConfState { Missing, Unreadable, Read };
struct RelaySetup {
  std::string conf;  // the conf's path
  ConfState confState = ConfState::Missing;
  bool active = false;  // the conf was read and says active = yes
  std::string log;      // args' first word, else the relay's default log
};

RelaySetup LookUpRelay(const AuditPlaces& places = AuditPlaces());

// The log_file that auditd.conf names, else auditd's default.
std::string AuditdLogPath(const AuditPlaces& places = AuditPlaces());

// 0 when this account can open `path` for reading as a regular file, else the errno of the
// failed call (EINVAL for a file that is no regular file).
int LogOpenError(const std::string& path);

struct AuditLogChoice {
  std::string path;
  std::string why;  // for --check: "GLIMMERPANE_AUDIT_LOG", "the relay's log, ...", ...
};

// The process the choice is made for: its GLIMMERPANE_AUDIT_LOG (unset or empty: none) and
// whether it can open a file, as LogOpenError answers. `glimmerpane --check` makes the choice
// for a running window with that window's environment and rights, so that it names the log the
// window itself takes, not this shell's.
struct ChoosingProcess {
  std::optional<std::string> namedLog;
  std::function<int(const std::string&)> openError;
};

AuditLogChoice ChooseAuditLog(const AuditPlaces& places = AuditPlaces());
AuditLogChoice ChooseAuditLogFor(const ChoosingProcess& process, const AuditPlaces& places = AuditPlaces());

// ChooseAuditLog's path on this system.
std::string AuditLogPath();

}  // namespace winapi_linux
