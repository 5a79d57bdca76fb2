// SPDX-License-Identifier: MIT
#include "log_diagnostics.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audit_log_path.h"

namespace winapi_linux {

namespace {

std::string GroupName(gid_t gid) {
  struct group entry;
  struct group* found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Who may read the log: auditd gives it (and its folder) to root and to log_group.
std::string WhoMayRead(const std::string& path) {
  struct stat info;
  bool known = stat(path.c_str(), &info) == 0;
  mode_t groupBits = S_IRGRP;
  if (!known) {
    known = stat(Folder(path).c_str(), &info) == 0;  // the folder is what hides the file
    groupBits = S_IRGRP | S_IXGRP;
  }
  const char* setting = "log_group in /etc/audit/auditd.conf";
  if (!known) return std::string("only root may read it; ") + setting + " names a group that may too";
  if (info.st_gid != 0 && (info.st_mode & groupBits) == groupBits)
    return "run as root or as a member of group \"" + GroupName(info.st_gid) + "\" (" + setting + ")";
  return std::string("only root may read it; ") + setting + " names a group that may too";
}

}  // namespace

std::string UnreadableLogLine(const std::string& path, int error) {
  std::string line = "glimmerpane: cannot read the audit log \"" + path + "\": ";
  if (error == 0) return line + "not a regular file; pictures will not switch";
  line += std::strerror(error);
  const std::string group = std::string("group \"") + kRelayGroup + "\"";
  const bool relayLog = path == LookUpRelay().log;
  if (relayLog && (error == EACCES || error == EPERM))
    line += "; it is the relay's log, which members of " + group + " may read (then log in again)";
  else if (relayLog && error == ENOENT)
    line += "; is the relay set up (glimmerpane.conf in /etc/audit/plugins.d) and auditd running?";
  else if (error == EACCES || error == EPERM)
    // The relay's log is named first: it gives away only the ".pxp" reads, auditd's log every
    // audit record of the machine.
    line += "; add this account to " + group + " to read the relay's log of the \".pxp\" reads instead; for auditd's whole log, " +
            WhoMayRead(path);
  else if (error == ENOENT)
    line += "; is auditd installed and running? (log_file in /etc/audit/auditd.conf names the log)";
  return line + "; pictures will not switch";
}

void ReportUnreadableLog(const std::string& path, int error) {
  std::fprintf(stderr, "%s\n", UnreadableLogLine(path, error).c_str());
  std::fflush(stderr);
}

}  // namespace winapi_linux
