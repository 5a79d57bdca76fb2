// SPDX-License-Identifier: MIT
// This account's running picture windows, read from /proc (see running_windows.h for why):
// which audit log each holds open, and whether its own user and groups may read that log, or
// the one it waits for. Only this account's processes are looked at; /proc shows their open
// files, working directory and environment to their own user.
#include "running_windows.h"

#include "audit_log_path.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How long a window seen between two tries is given before it is looked at again: far more
// than a try takes, far less than anyone waits for the check.
constexpr useconds_t kSecondLookMicroseconds = 300000;

// A process's rights over files: its filesystem user and group, and its other groups.
struct Credentials {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool In(gid_t g) const { return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end(); }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> NulSeparated(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Link(const std::string& path) {
  char target[4096];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return std::string();
  std::string text(target, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
    text.erase(text.size() - deleted.size());
  return text;
}

// The fourth figure of "Uid:" and "Gid:" is the one the kernel checks file access by.
Credentials CredentialsOf(const std::string& pid) {
  Credentials who;
  std::istringstream status(ReadAll("/proc/" + pid + "/status"));
  bool uid = false, gid = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    unsigned long value[4] = {};
    if (key == "Uid:" || key == "Gid:") {
      if (!(fields >> value[0] >> value[1] >> value[2] >> value[3])) continue;
      if (key == "Uid:") {
        who.uid = static_cast<uid_t>(value[3]);
        uid = true;
      } else {
        who.gid = static_cast<gid_t>(value[3]);
        gid = true;
      }
    } else if (key == "Groups:") {
      for (unsigned long g; fields >> g;) who.groups.push_back(static_cast<gid_t>(g));
    }
  }
  who.known = uid && gid;
  return who;
}

bool IsPictureWindow(const std::string& pid) {
  const std::string exe = Link("/proc/" + pid + "/exe");
  const std::size_t slash = exe.find_last_of('/');
  if (exe.substr(slash == std::string::npos ? 0 : slash + 1) != "glimmerpane") return false;
  for (std::string argument : NulSeparated(ReadAll("/proc/" + pid + "/cmdline"))) {
    std::transform(argument.begin(), argument.end(), argument.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (argument.find("/picture=") != std::string::npos) return true;
  }
  return false;
}

// `path` itself, or one of its rotated files (path.1, path.2, ...).
bool IsLogFile(const std::string& target, const std::string& path) {
  if (path.empty() || target.compare(0, path.size(), path) != 0) return false;
  if (target.size() == path.size()) return true;
  return target[path.size()] == '.' && target.size() > path.size() + 1 &&
         target.find_first_not_of("0123456789", path.size() + 1) == std::string::npos;
}

std::string HeldLog(const std::string& pid, const std::vector<std::string>& logs) {
  const std::string folder = "/proc/" + pid + "/fd";
  std::string held;
  if (DIR* fds = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const std::string target = Link(folder + "/" + entry->d_name);
      for (const std::string& log : logs) {
        if (held.empty() && IsLogFile(target, log)) held = target;
      }
    }
    ::closedir(fds);
  }
  return held;
}

std::string GroupName(gid_t gid) {
  const struct group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

// Whether the account `uid` belongs to group `gid` now, as a new start of the program would
// find (the group file, not the process).
bool AccountInGroupNow(uid_t uid, gid_t gid) {
  const struct passwd* account = ::getpwuid(uid);
  if (!account) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Why `who` may not `want` (4 read, 1 search) the file `path` with `info`; empty when it may.
// By the mode bits, as the kernel decides without access control lists.
std::string Refusal(const Credentials& who, const std::string& path, const struct stat& info, unsigned want) {
  if (who.uid == 0) return std::string();
  const unsigned owner = (info.st_mode >> 6) & 7, group = (info.st_mode >> 3) & 7, other = info.st_mode & 7;
  unsigned bits = who.uid == info.st_uid ? owner : who.In(info.st_gid) ? group : other;
  if ((bits & want) == want) return std::string();
  const std::string name = GroupName(info.st_gid);
  const std::string verb = want == 4 ? "read" : "enter";
  if (who.uid != info.st_uid && !who.In(info.st_gid) && (group & want) == want) {
    if (AccountInGroupNow(who.uid, info.st_gid))
      return "it cannot " + verb + " \"" + path + "\": it lacks group \"" + name +
             "\", which the account was given after it started; restart it from a session that has the "
             "group (the user's systemd manager keeps the groups it started with)";
    const struct passwd* account = ::getpwuid(who.uid);
    return "it cannot " + verb + " \"" + path + "\": it is not in group \"" + name + "\"; as root: usermod -aG " +
           name + " " + (account ? account->pw_name : std::to_string(who.uid)) +
           ", then restart it from a session that has the group";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  const struct passwd* owningUser = ::getpwuid(info.st_uid);
  return "it cannot " + verb + " \"" + path + "\" (mode " + mode + ", owner " +
         (owningUser ? owningUser->pw_name : std::to_string(info.st_uid)) + ", group " + name + ")";
}

// Why `who` cannot read the file at `path` (each folder on the way searched, the file read);
// empty when it can or the file is not there.
std::string WhyCannotRead(const Credentials& who, const std::string& path) {
  if (!who.known || path.empty() || path[0] != '/') return std::string();
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) return std::string();
    std::string why = Refusal(who, folder, info, 1);
    if (!why.empty()) return why;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::string();
  return Refusal(who, path, info, 4);
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool FolderExists(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  struct stat info;
  return slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

// `path` as the window opens it: a relative one (GLIMMERPANE_AUDIT_LOG=reads.log) from its
// working directory.
std::string Absolute(const std::string& path, const std::string& folder) {
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

// The name the kernel gives the file at `path` among a process's open files: every symbolic
// link resolved. A file not there yet keeps its own name in its resolved folder.
std::string Canonical(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return path;
  if (char* real = ::realpath(path.substr(0, slash).c_str(), nullptr)) {
    std::string resolved = std::string(real) + path.substr(slash);
    std::free(real);
    return resolved;
  }
  return path;
}

// What opening `path` would give the process `who`, as LogOpenError answers for this one: 0,
// or the errno (EINVAL for a file that is no regular file).
int OpenErrorFor(const Credentials& who, const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (!WhyCannotRead(who, path).empty()) return EACCES;
  return S_ISREG(info.st_mode) ? 0 : EINVAL;
}

// The "(a, b)" pair after `key` in a /proc fdinfo text, in seconds; unset when absent.
std::optional<double> FdinfoSeconds(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + ": (");
  if (at == std::string::npos) return std::nullopt;
  unsigned long long seconds = 0, nanoseconds = 0;
  if (std::sscanf(text.c_str() + at + key.size() + 3, "%llu, %llu", &seconds, &nanoseconds) != 2) return std::nullopt;
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

// The time left on the window's pause: the Linux layer's Sleep waits on a one-shot timer, and
// only the watcher sleeps, before its first look at the log and between two tries.
std::optional<double> PauseLeft(const std::string& pid) {
  const std::string folder = "/proc/" + pid + "/fd";
  std::optional<double> left;
  if (DIR* fds = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.' || Link(folder + "/" + entry->d_name) != "anon_inode:[timerfd]") continue;
      const std::string info = ReadAll("/proc/" + pid + "/fdinfo/" + entry->d_name);
      const std::optional<double> value = FdinfoSeconds(info, "it_value");
      const std::optional<double> interval = FdinfoSeconds(info, "it_interval");
      if (value && *value > 0 && interval && *interval == 0) left = std::max(left.value_or(0), *value);
    }
    ::closedir(fds);
  }
  return left;
}

// What the window at `pid` follows, or waits for, by the Linux layer's own choice made with
// its environment, working directory and rights. `checkedLog` is the one the lines above
// checked, canonical.
TSetupFacts::TRunningWindow LookAtWindow(const std::string& pid, const std::string& checkedLog) {
  TSetupFacts::TRunningWindow window;
  window.pid = pid;
  window.workingDirectory = Link("/proc/" + pid + "/cwd");
  winapi_linux::ChoosingProcess process;
  for (const std::string& variable : NulSeparated(ReadAll("/proc/" + pid + "/environ"))) {
    if (variable.rfind("GLIMMERPANE_AUDIT_LOG=", 0) == 0) process.namedLog = variable.substr(22);
  }
  const Credentials who = CredentialsOf(pid);
  const std::string cwd = window.workingDirectory;
  process.openError = [&](const std::string& path) { return OpenErrorFor(who, Canonical(Absolute(path, cwd))); };
  const std::string chosen = Canonical(Absolute(winapi_linux::ChooseAuditLogFor(process).path, cwd));

  // It may still hold the log an earlier choice took (opened before the relay's log appeared,
  // or before it lost the right to open it again): it follows that one until it is lost.
  std::vector<std::string> logs = {chosen};
  const bool named = process.namedLog && !process.namedLog->empty();
  const std::string relayLog = Canonical(winapi_linux::LookUpRelay().log);
  if (!named) {
    logs.push_back(relayLog);
    logs.push_back(Canonical(winapi_linux::AuditdLogPath()));
  }
  window.followed = HeldLog(pid, logs);
  if (!window.followed.empty()) {
    window.unreadable = WhyCannotRead(who, window.followed);
    return window;
  }
  window.awaited = chosen;
  // Where it may read neither log, the relay's is named where the relay is set up: it is the
  // one the account is meant to read, and the layer takes it as soon as it may.
  if (!named && chosen != relayLog && OpenErrorFor(who, chosen) != 0 && FolderExists(relayLog) &&
      OpenErrorFor(who, relayLog) != ENOENT)
    window.awaited = relayLog;
  window.awaitedThere = Exists(window.awaited);
  window.unreadable = WhyCannotRead(who, window.awaited);
  window.awaitedChecked = window.awaited == checkedLog;
  // A start /proc does not give is taken as long past: never "starting" on a guess.
  const double running = setup_facts_linux::SecondsRunning(pid);
  window.runningFor = running < 0 ? 1e9 : running;
  window.triesIn = PauseLeft(pid);
  return window;
}

}  // namespace

namespace setup_facts_linux {

double SecondsRunning(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (uptime <= 0 || ticks <= 0 || field.empty()) return -1;
  return std::max(0.0, uptime - std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks));
}

void LookAtRunningWindows(TSetupFacts& facts) {
  // Its own working directory is where a relative GLIMMERPANE_AUDIT_LOG of this shell points.
  const std::string checkedLog = Canonical(Absolute(facts.log, Link("/proc/self/cwd")));
  std::vector<TSetupFacts::TRunningWindow> found;
  const uid_t me = ::getuid();
  const std::string self = std::to_string(::getpid());
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
      struct stat owner;
      if (::stat(("/proc/" + pid).c_str(), &owner) != 0 || owner.st_uid != me || !IsPictureWindow(pid)) continue;
      found.push_back(LookAtWindow(pid, checkedLog));
    }
    ::closedir(proc);
  }
  // A window that holds no log and is not pausing is between two tries, or its watcher has
  // ended: a moment later tells which.
  bool slept = false;
  for (TSetupFacts::TRunningWindow& window : found) {
    if (!window.followed.empty() || window.triesIn) continue;
    if (!slept) ::usleep(kSecondLookMicroseconds);
    slept = true;
    window = LookAtWindow(window.pid, checkedLog);
  }
  // One that ended meanwhile is no longer this account's running window.
  found.erase(std::remove_if(found.begin(), found.end(), [](const auto& w) { return !Exists("/proc/" + w.pid); }),
              found.end());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return std::stoul(a.pid) < std::stoul(b.pid); });
  facts.runningWindows = found;
}

}  // namespace setup_facts_linux
