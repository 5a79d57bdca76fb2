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

  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Say("cannot make " + folder + ": " + std::strerror(errno));
    return -1;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Say("cannot open " + folder + ": " + std::strerror(errno));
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
