// SPDX-License-Identifier: MIT
// The choice of the log to follow. An inactive relay's conf is taken as no relay: a log left
// from when it ran would never grow, and the pictures would silently stop switching.
#include "audit_log_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "conf_file.h"

namespace winapi_linux {

namespace {

std::string FirstWord(const std::string& text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_first_of(" \t", b) - b);
}

}  // namespace

RelaySetup LookUpRelay(const AuditPlaces& places) {
  RelaySetup relay;
  relay.conf = places.confFolder + "/plugins.d/glimmerpane.conf";
  relay.log = places.relayLog;
  if (::access(relay.conf.c_str(), R_OK) == 0)
    relay.confState = ConfState::Read;
  else
    relay.confState = errno == ENOENT ? ConfState::Missing : ConfState::Unreadable;
  const std::map<std::string, std::string> conf = ReadConfFile(relay.conf);
  auto active = conf.find("active");
  relay.active = active != conf.end() && active->second == "yes";
  auto args = conf.find("args");
  if (args != conf.end() && !FirstWord(args->second).empty()) relay.log = FirstWord(args->second);
  return relay;
}

std::string AuditdLogPath(const AuditPlaces& places) {
  const std::map<std::string, std::string> conf = ReadConfFile(places.confFolder + "/auditd.conf");
  auto logFile = conf.find("log_file");
  if (logFile != conf.end() && !logFile->second.empty()) return logFile->second;
  return places.auditdLog;
}

int LogOpenError(const std::string& path) {
  // O_NONBLOCK: a FIFO put in the log's place must not hang the choice.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular ? 0 : EINVAL;
}

AuditLogChoice ChooseAuditLog(const AuditPlaces& places) {
  ChoosingProcess self{std::nullopt, LogOpenError};
  if (const char* named = std::getenv("GLIMMERPANE_AUDIT_LOG")) self.namedLog = named;
  return ChooseAuditLogFor(self, places);
}

AuditLogChoice ChooseAuditLogFor(const ChoosingProcess& process, const AuditPlaces& places) {
  if (process.namedLog && !process.namedLog->empty()) return {*process.namedLog, "GLIMMERPANE_AUDIT_LOG"};
  const RelaySetup relay = LookUpRelay(places);
  const std::string auditd = "auditd's log (log_file in " + places.confFolder + "/auditd.conf)";
  if (relay.confState == ConfState::Read && !relay.active)
    return {AuditdLogPath(places), auditd + "; the relay is not active in " + relay.conf};
  const int error = process.openError(relay.log);
  if (error == 0) {
    if (relay.confState == ConfState::Read) return {relay.log, "the relay's log, active in " + relay.conf};
    return {relay.log, "the relay's log"};
  }
  std::string why = auditd + "; ";
  if (relay.confState == ConfState::Missing && error == ENOENT)
    why += "no relay set up";
  else
    why += "the relay's log \"" + relay.log + "\" cannot be read: " + std::strerror(error);
  return {AuditdLogPath(places), why};
}

std::string AuditLogPath() { return ChooseAuditLog().path; }

}  // namespace winapi_linux
