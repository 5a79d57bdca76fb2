// SPDX-License-Identifier: MIT
// Which of auditd's events the relay hands on, and which of their records: exactly the events
// the wall program acts on (wallaccess/wall_access.h, the definition the program's own reading
// uses), and of those only the records the program reads. Everything else (other files' reads,
// program starts with their arguments, command lines, logins) stays out of the relay's log,
// which is the point of the relay.
#pragma once

#include <string_view>

#include "event_grouper.h"
#include "wall_access.h"

namespace relay {

class ReadFilter {
 public:
  // True for an event the wall program would take a picture name from: a successful file
  // access by a syscall, no program start, whose record's texts hold ".pxp" where the picture
  // filter finds it. Whether the bitmap exists is the wall's business, not the relay's.
  bool Keeps(const auditformat::AuditEvent& event) { return wallaccess::ActsOn(access_, event); }

 private:
  wallaccess::WallAccess access_;
};

// Whether a record of a kept event is handed on: SYSCALL (with auditd's interpreted tail), CWD
// and PATH, the records the program builds its record from. Never EXECVE, PROCTITLE or others.
bool HandsOnRecord(int type);

}  // namespace relay
