// SPDX-License-Identifier: MIT
// The facts `glimmerpane --check` looks at on Linux: auditd's log and whether this user can
// read it, whether auditd runs, whether the kernel has a watch rule that records reads (asked
// through libaudit, which the kernel answers for root only), and the X display.
#include <dirent.h>
#include <fcntl.h>
#include <libaudit.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audit_log_path.h"
#include "display_choice.h"
#include "log_diagnostics.h"
#include "setup_facts.h"

namespace {

constexpr char kAuditdConf[] = "/etc/audit/auditd.conf";
constexpr char kAuditdPidFile[] = "/run/auditd.pid";

// UnreadableLogLine's text without its program prefix and its closing consequence: the check
// line says those in its own words.
std::string Reason(const std::string& path, int error) {
  std::string line = winapi_linux::UnreadableLogLine(path, error);
  const std::string head = "glimmerpane: ";
  const std::string tail = "; pictures will not switch";
  if (line.rfind(head, 0) == 0) line.erase(0, head.size());
  if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
    line.erase(line.size() - tail.size());
  return line;
}

void LookAtLog(TSetupFacts& facts) {
  const char* overridden = std::getenv("GLIMMERPANE_AUDIT_LOG");
  facts.log = winapi_linux::AuditLogPath();
  facts.logChosenBy = overridden && *overridden ? "GLIMMERPANE_AUDIT_LOG"
                                                 : std::string("log_file in ") + kAuditdConf;
  // Opened as the watcher opens it, so the answer is the one the watcher would get.
  int fd = ::open(facts.log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    facts.logUnreadable = Reason(facts.log, errno);
    return;
  }
  struct stat info;
  char byte;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    facts.logUnreadable = Reason(facts.log, 0);
  } else if (::read(fd, &byte, 1) < 0) {
    facts.logUnreadable = Reason(facts.log, errno);
  }
  ::close(fd);
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool IsAuditd(const std::string& pid) {
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
         FirstLine("/proc/" + pid + "/comm") == "auditd";
}

// auditd's pid file, when it names a live auditd; else any process named auditd (a pid_file
// elsewhere, or none). Both are readable by every user.
void LookAtAuditd(TSetupFacts& facts) {
  facts.logService = "auditd";
  facts.logServiceRemedy = "start it as root: systemctl start auditd (or: auditd)";
  std::string pid = FirstLine(kAuditdPidFile);
  if (IsAuditd(pid)) {
    facts.logServiceRuns = true;
    facts.logServiceDetail = "pid " + pid;
    return;
  }
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      if (IsAuditd(entry->d_name)) {
        facts.logServiceRuns = true;
        facts.logServiceDetail = std::string("pid ") + entry->d_name;
        break;
      }
    }
    ::closedir(proc);
  }
  if (!facts.logServiceRuns) {
    facts.logServiceRuns = false;
    facts.logServiceDetail = "no auditd process";
  }
}

// The path a rule watches, when it is a file or directory watch; string values follow each
// other in the rule's buffer, each as long as its field's value says.
std::string WatchedPath(const audit_rule_data& rule) {
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < rule.field_count && i < AUDIT_MAX_FIELDS; ++i) {
    const std::uint32_t field = rule.fields[i];
    const bool isText = field == AUDIT_WATCH || field == AUDIT_DIR || field == AUDIT_FILTERKEY ||
                        field == AUDIT_SUBJ_USER || field == AUDIT_SUBJ_ROLE || field == AUDIT_SUBJ_TYPE ||
                        field == AUDIT_SUBJ_SEN || field == AUDIT_SUBJ_CLR || field == AUDIT_OBJ_USER ||
                        field == AUDIT_OBJ_ROLE || field == AUDIT_OBJ_TYPE || field == AUDIT_OBJ_LEV_LOW ||
                        field == AUDIT_OBJ_LEV_HIGH || field == AUDIT_EXE;
    if (!isText) continue;
    const std::size_t length = rule.values[i];
    if (offset + length > rule.buflen) break;
    if (field == AUDIT_WATCH || field == AUDIT_DIR) return std::string(rule.buf + offset, length);
    offset += length;
  }
  return std::string();
}

bool RecordsReads(const audit_rule_data& rule) {
  if ((rule.flags & ~AUDIT_FILTER_PREPEND) != AUDIT_FILTER_EXIT || rule.action != AUDIT_ALWAYS) return false;
  for (std::uint32_t i = 0; i < rule.field_count && i < AUDIT_MAX_FIELDS; ++i) {
    if (rule.fields[i] == AUDIT_PERM && (rule.values[i] & AUDIT_PERM_READ) != 0) return true;
  }
  return false;
}

// "rules record reads of /srv/plans, /srv/maps"; a rule with perm=r but no path (a syscall
// rule) is named as such. A machine with hundreds of rules gets the first few and a count.
std::string RulesSaid(const std::vector<std::string>& watched) {
  constexpr std::size_t kNamed = 5;
  std::string text = watched.size() == 1 ? "a rule records reads of " : "rules record reads of ";
  for (std::size_t i = 0; i < watched.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += watched[i].empty() ? "(a rule with perm=r and no path)" : watched[i];
  }
  if (watched.size() > kNamed) text += " and " + std::to_string(watched.size() - kNamed) + " more";
  return text;
}

std::string CannotAsk(int error) {
  if (error == EPERM || error == EACCES) return "cannot tell without root (the kernel lists its rules to root only)";
  return std::string("cannot ask the kernel: ") + std::strerror(error);
}

// The next reply from the kernel, waiting at most a second: a kernel that never answers must
// not hang the check.
bool NextReply(int fd, audit_reply& reply) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 1000) <= 0) return false;
  reply = audit_reply{};
  return audit_get_reply(fd, &reply, GET_REPLY_NONBLOCKING, 0) > 0;
}

// The kernel's audit flag (0 off, 1 on, 2 on and locked), which it tells root only.
void LookAtKernelAuditing(TSetupFacts& facts) {
  facts.kernelAuditsRemedy = "turn it on as root: auditctl -e 1";
  int fd = audit_open();
  if (fd < 0) return;
  if (audit_request_status(fd) > 0) {
    audit_reply reply;
    while (NextReply(fd, reply)) {
      if (reply.type == AUDIT_GET) {
        facts.kernelAudits = reply.status->enabled != 0 ? TKnown::Yes : TKnown::No;
        break;
      }
      if (reply.type == NLMSG_ERROR && reply.error->error != 0) break;
    }
  }
  audit_close(fd);
}

void LookAtRules(TSetupFacts& facts) {
  facts.readsAuditedRemedy = "add one as root, e.g.: auditctl -w /srv/plans -p r -k glimmerpane";
  int fd = audit_open();
  if (fd < 0) {
    facts.readsAudited = TKnown::Unknown;
    facts.readsAuditedDetail = CannotAsk(errno);
    return;
  }
  int sent = audit_request_rules_list_data(fd);
  if (sent < 0) {
    facts.readsAudited = TKnown::Unknown;
    facts.readsAuditedDetail = CannotAsk(-sent);
    audit_close(fd);
    return;
  }
  std::vector<std::string> watched;  // the paths of the rules that record reads
  bool found = false;
  bool done = false;
  int refused = 0;  // the kernel's errno, when it turned the request down after all
  audit_reply reply;
  while (!done && NextReply(fd, reply)) {
    switch (reply.type) {
      case AUDIT_LIST_RULES:
        if (RecordsReads(*reply.ruledata)) {
          found = true;
          watched.push_back(WatchedPath(*reply.ruledata));
        }
        break;
      case NLMSG_ERROR:  // an error of 0 is the kernel's acknowledgement
        refused = -reply.error->error;
        done = refused != 0;
        break;
      case NLMSG_DONE:
        done = true;
        break;
      default:
        break;
    }
  }
  audit_close(fd);
  if (refused != 0 && !found) {
    facts.readsAudited = TKnown::Unknown;
    facts.readsAuditedDetail = CannotAsk(refused);
    return;
  }
  facts.readsAudited = found ? TKnown::Yes : TKnown::No;
  facts.readsAuditedDetail = found ? RulesSaid(watched) : "no rule records reads";
}

void LookAtDisplay(TSetupFacts& facts) {
  const vclqt::DisplayChoice choice = vclqt::ChooseDisplayHere();
  facts.display = choice.run;
  if (!choice.run) {
    std::string message = choice.message;
    const std::string head = "glimmerpane: ";
    if (message.rfind(head, 0) == 0) message.erase(0, head.size());
    facts.displayDetail = message;
  } else if (choice.forceX) {
    facts.displayDetail = std::string("X display \"") + std::getenv("DISPLAY") + "\" answers";
  } else {
    facts.displayDetail = std::string("QT_QPA_PLATFORM=") + std::getenv("QT_QPA_PLATFORM") + " (chosen on purpose)";
  }
}

}  // namespace

TSetupFacts GatherSetupFacts() {
  TSetupFacts facts;
  LookAtLog(facts);
  LookAtAuditd(facts);
  LookAtKernelAuditing(facts);
  LookAtRules(facts);
  LookAtDisplay(facts);
  CountBitmapsInWorkingDirectory(facts);
  return facts;
}
