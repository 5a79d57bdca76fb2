// SPDX-License-Identifier: MIT
// This account's running picture windows, read from /proc (see running_windows.h for why):
// which audit log each holds open, and whether its own user and groups may read that log, or
// the one it waits for. Only this account's processes are looked at; /proc shows their open
// files, working directory and environment to their own user.
#include "running_windows.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

}  // namespace

namespace setup_facts_linux {

void LookAtRunningWindows(TSetupFacts& facts, const std::string& relayLog, const std::string& auditdLog) {
  std::vector<TSetupFacts::TRunningWindow> found;
  const uid_t me = ::getuid();
  const std::string self = std::to_string(::getpid());
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
      struct stat owner;
      if (::stat(("/proc/" + pid).c_str(), &owner) != 0 || owner.st_uid != me || !IsPictureWindow(pid)) continue;

      TSetupFacts::TRunningWindow window;
      window.pid = pid;
      window.workingDirectory = Link("/proc/" + pid + "/cwd");
      std::vector<std::string> logs = {relayLog, auditdLog};
      std::string named;  // GLIMMERPANE_AUDIT_LOG in its environment, which wins over both
      for (const std::string& variable : NulSeparated(ReadAll("/proc/" + pid + "/environ"))) {
        if (variable.rfind("GLIMMERPANE_AUDIT_LOG=", 0) == 0) named = variable.substr(22);
      }
      if (!named.empty()) logs = {named};
      const Credentials who = CredentialsOf(pid);
      window.followed = HeldLog(pid, logs);
      if (!window.followed.empty()) {
        window.unreadable = WhyCannotRead(who, window.followed);
      } else {
        // The log it would take: the first it may read; else the relay's where the relay is
        // set up (the one the account is meant to read), else auditd's.
        for (const std::string& log : logs) {
          if (window.awaited.empty() && Exists(log) && WhyCannotRead(who, log).empty()) window.awaited = log;
        }
        if (window.awaited.empty())
          window.awaited = logs.size() > 1 && !FolderExists(logs.front()) ? logs.back() : logs.front();
        window.awaitedThere = Exists(window.awaited);
        window.unreadable = WhyCannotRead(who, window.awaited);
      }
      found.push_back(window);
    }
    ::closedir(proc);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return std::stoul(a.pid) < std::stoul(b.pid); });
  facts.runningWindows = found;
}

}  // namespace setup_facts_linux
