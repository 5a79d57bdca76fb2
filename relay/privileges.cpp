// SPDX-License-Identifier: MIT
#include "privileges.h"

#include <cap-ng.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "relay_log.h"

namespace relay {

namespace {

bool ForbidNewPrivileges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) return true;
  Say(std::string("cannot forbid new privileges: ") + std::strerror(errno));
  return false;
}

}  // namespace

int PrepareAndDrop(const std::string& folder) {
  if (::geteuid() != 0) {
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
      Say("cannot make " + folder + ": " + std::strerror(errno));
    }
    return ForbidNewPrivileges() ? 0640 : -1;
  }
  const struct passwd* user = ::getpwnam(kRelayUser);
  if (!user) {
    // Going on as root would leave the one process that reads every event with every right.
    Say(std::string("the user ") + kRelayUser + " is missing; the relay does not run as root");
    return -1;
  }
  const uid_t uid = user->pw_uid;
  const gid_t userGroup = user->pw_gid;
  const struct group* readers = ::getgrnam(kReadersGroup);
  const bool shared = readers != nullptr;
  const gid_t folderGroup = shared ? readers->gr_gid : userGroup;
  if (!shared) {
    Say(std::string("the group ") + kReadersGroup + " is missing; " + folder +
        " stays readable by root alone");
  }

  // The folder is the relay's only when it makes it here or its user owns it already (the
  // package's). Any other folder (/var/log itself, a shared sticky one) keeps its owner and
  // mode: handing it to an unprivileged user that parses other machines' text would give
  // that user whatever else lives there.
  const bool made = ::mkdir(folder.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    Say("cannot make " + folder + ": " + std::strerror(errno));
    return -1;
  }
  // O_NOFOLLOW: a link to a folder is no folder of the relay's own.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Say("cannot open " + folder + (errno == ELOOP || errno == ENOTDIR ? ": it is no folder (a link?)" : ": " + std::string(std::strerror(errno))) +
        "; the relay does not run");
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(made ? st.st_uid == ::geteuid() : st.st_uid == uid)) {
    Say("the log's folder " + folder + " is not the relay's own (it belongs to uid " + std::to_string(st.st_uid) +
        "); the relay does not change it and does not run: name a log in a folder of its own (the plugin's args, "
        "default /var/log/glimmerpane/reads.log) or make the folder " + kRelayUser + "'s");
    ::close(fd);
    return -1;
  }
  // setgid: the files the relay makes there belong to the readers' group without the relay's
  // user being in it.
  const mode_t folderMode = shared ? 02750 : 0700;
  bool ok = ::fchown(fd, uid, folderGroup) == 0 && ::fchmod(fd, folderMode) == 0;
  if (!ok) Say("cannot give " + folder + " to " + kRelayUser + ": " + std::strerror(errno));
  ::close(fd);
  if (!ok) return -1;

  capng_clear(CAPNG_SELECT_BOTH);
  if (capng_change_id(static_cast<int>(uid), static_cast<int>(userGroup), static_cast<capng_flags_t>(CAPNG_DROP_SUPP_GRP | CAPNG_CLEAR_BOUNDING)) != 0) {
    Say(std::string("cannot become ") + kRelayUser);
    return -1;
  }
  if (!ForbidNewPrivileges()) return -1;
  return shared ? 0640 : 0600;
}

}  // namespace relay
