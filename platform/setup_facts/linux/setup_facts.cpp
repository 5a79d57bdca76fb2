// SPDX-License-Identifier: MIT
// The facts `glimmerpane --check` looks at on Linux: the log the program follows and whether
// this user can read it, the relay and whether this user could read auditd's whole log
// instead, whether auditd runs, whether the kernel has a watch rule that records reads (asked
// through libaudit, which the kernel answers for root only), and the X display.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libaudit.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audit_log_path.h"
#include "conf_file.h"
#include "display_choice.h"
#include "log_diagnostics.h"
#include "running_windows.h"
#include "setup_facts.h"
#include "wall_rule.h"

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

// Empty when this user can read the log at `path`, else why not. Opened as the watcher opens
// it, so the answer is the one the watcher would get.
std::string WhyUnreadable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Reason(path, errno);
  std::string why;
  struct stat info;
  char byte;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = Reason(path, 0);
  } else if (::read(fd, &byte, 1) < 0) {
    why = Reason(path, errno);
  }
  ::close(fd);
  return why;
}

void LookAtLog(TSetupFacts& facts) {
  const winapi_linux::AuditLogChoice choice = winapi_linux::ChooseAuditLog();
  facts.log = choice.path;
  facts.logChosenBy = choice.why;
  facts.logUnreadable = WhyUnreadable(facts.log);
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool IsPid(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

bool IsAuditd(const std::string& pid) { return IsPid(pid) && FirstLine("/proc/" + pid + "/comm") == "auditd"; }

// auditd starts the relay by its path, so argv[0] names it; the kernel's name for it is cut
// to 15 characters.
bool IsRelay(const std::string& pid) {
  if (!IsPid(pid)) return false;
  std::ifstream cmdline("/proc/" + pid + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  const std::size_t slash = argv0.find_last_of('/');
  const std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  return name == "glimmerpane-relay" || FirstLine("/proc/" + pid + "/comm") == "glimmerpane-rel";
}

// The first process `is` takes, by pid; empty when none. /proc is readable by every user.
std::string FindProcess(const std::function<bool(const std::string&)>& is) {
  std::string found;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      if (is(entry->d_name)) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(proc);
  }
  return found;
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
  pid = FindProcess(IsAuditd);
  facts.logServiceRuns = !pid.empty();
  facts.logServiceDetail = pid.empty() ? "no auditd process" : "pid " + pid;
}

// When the relay started, in seconds since the epoch; 0 when unknown.
double StartedAt(const std::string& pid) {
  const double running = setup_facts_linux::SecondsRunning(pid);
  if (running < 0) return 0;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - running;
}

// The relay touches its log each time it opens it, first when it starts. A log left untouched
// since the relay started, while auditd's own has been written since, says the relay cannot
// write it (the journal says why); empty when it has written, or when this account cannot see
// both files' times.
std::string RelayNotWriting(const std::string& pid, const std::string& relayLog, const std::string& auditdLog) {
  // Slack for the clock ticks the start is counted in, and a clock set while it ran.
  constexpr double kSlack = 2;
  const double started = StartedAt(pid);
  struct stat relayStat, auditdStat;
  if (started <= 0 || ::stat(relayLog.c_str(), &relayStat) != 0 || ::stat(auditdLog.c_str(), &auditdStat) != 0)
    return std::string();
  auto seconds = [](const struct timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; };
  if (seconds(relayStat.st_mtim) + kSlack >= started || seconds(auditdStat.st_mtim) <= started + kSlack)
    return std::string();
  return "its log \"" + relayLog + "\" has not been written since the relay started, while auditd's has: it "
         "cannot write there, and reads are lost (see: journalctl -t glimmerpane-relay)";
}

void LookAtRelay(TSetupFacts& facts) {
  const winapi_linux::RelaySetup setup = winapi_linux::LookUpRelay();
  TSetupFacts::TRelay relay;
  relay.conf = setup.conf;
  switch (setup.confState) {
    case winapi_linux::ConfState::Missing:
      relay.confState = TSetupFacts::TRelayConf::Missing;
      break;
    case winapi_linux::ConfState::Unreadable:
      relay.confState = TSetupFacts::TRelayConf::Unreadable;
      break;
    case winapi_linux::ConfState::Read:
      relay.confState = setup.active ? TSetupFacts::TRelayConf::Active : TSetupFacts::TRelayConf::Inactive;
      break;
  }
  relay.pid = FindProcess(IsRelay);
  relay.log = setup.log;
  relay.logUnreadable = WhyUnreadable(relay.log);
  struct stat folder;
  const std::size_t slash = relay.log.find_last_of('/');
  relay.logFolderThere = slash != std::string::npos && slash > 0 &&
                         ::stat(relay.log.substr(0, slash).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  relay.reload = "auditctl --signal HUP";
  if (!relay.pid.empty()) relay.notWriting = RelayNotWriting(relay.pid, relay.log, winapi_linux::AuditdLogPath());
  facts.relay = relay;
}

// Whether this user could read auditd's whole log: as root, through a group auditd gives it
// (log_group, and Debian's adm), or through the file's own mode.
void LookAtWholeLog(TSetupFacts& facts) {
  facts.wholeLog = winapi_linux::AuditdLogPath();
  if (::geteuid() == 0) {
    facts.wholeLogAccess = "as root";
    facts.wholeLogRemedy = std::string("run the program as an account of its own in group \"") +
                           winapi_linux::kRelayGroup + "\"";
    return;
  }
  std::set<std::string> opening = {"adm"};
  const std::map<std::string, std::string> conf = winapi_linux::ReadConfFile(kAuditdConf);
  auto logGroup = conf.find("log_group");
  if (logGroup != conf.end() && logGroup->second != "root") opening.insert(logGroup->second);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
  groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  groups.push_back(::getegid());
  for (const std::string& name : opening) {
    const struct group* entry = ::getgrnam(name.c_str());
    if (!entry) continue;
    for (gid_t gid : groups) {
      if (gid != entry->gr_gid) continue;
      facts.wholeLogAccess = "as a member of group \"" + name + "\"";
      facts.wholeLogRemedy = "take the account out of group \"" + name + "\" (then log in again)";
      return;
    }
  }
  if (winapi_linux::LogOpenError(facts.wholeLog) == 0) {
    facts.wholeLogAccess = "by the file's own mode";
    facts.wholeLogRemedy = "keep it to root and auditd's log_group (log_group, and log_file's mode, in " +
                           std::string(kAuditdConf) + ")";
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

// "rules record reads of /srv/plans, /srv/maps"; a rule without a path (a syscall rule) is
// named as such. A machine with hundreds of rules gets the first few and a count.
std::string RulesSaid(const std::vector<std::string>& watched) {
  constexpr std::size_t kNamed = 5;
  std::string text = watched.size() == 1 ? "a rule records reads of " : "rules record reads of ";
  for (std::size_t i = 0; i < watched.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += watched[i].empty() ? "(a rule without a path)" : watched[i];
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
  facts.readsAuditedRemedy = "add one as root, e.g.: auditctl -w /srv/plans -p r (every read), or "
                             "auditctl -a always,exit -F dir=/srv/plans -F perm=r -F auid>=1000 -F auid!=unset "
                             "(people's reads; see glimmerpane-relay(8))";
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
        // Counted by the definition the program's reading shares: a rule key is not needed.
        if (const wallaccess::RuleReading rule = wallaccess::ReadRule(*reply.ruledata); rule.recordsReads) {
          found = true;
          watched.push_back(WatchedPath(*reply.ruledata) + (rule.loginsOnly ? " (people's reads: auid)" : ""));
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

// Neither an X nor a Wayland display named: a shell outside any graphical session.
bool DisplayNamedNowhere() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

void LookAtDisplay(TSetupFacts& facts) {
  const vclqt::DisplayChoice choice = vclqt::ChooseDisplayHere();
  facts.display = choice.run;
  facts.displayNamedNowhere = DisplayNamedNowhere();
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
  LookAtRelay(facts);
  LookAtWholeLog(facts);
  LookAtKernelAuditing(facts);
  LookAtRules(facts);
  LookAtDisplay(facts);
  setup_facts_linux::LookAtRunningWindows(facts);
  CountBitmapsInWorkingDirectory(facts);
  return facts;
}
