// SPDX-License-Identifier: MIT
// Which of auditd's events the relay hands on: those the wall program could act on, a
// successful syscall that names a ".pxp" file. Everything else (other files' reads, commands,
// logins) stays out of the relay's log, which is the point of the relay.
#pragma once

#include "event_grouper.h"

namespace relay {

// True for an event with a syscall record that does not say it failed and a file name (a
// PATH record's name, or the working folder it was named from) that holds ".pxp" once
// decoded as libauparse decodes it. It keeps a little more than the program takes (an event
// without a rule key, a ".pxp" in a folder's name), never less.
bool KeepsEvent(const auditformat::AuditEvent& event);

}  // namespace relay
