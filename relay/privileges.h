// SPDX-License-Identifier: MIT
// What the relay does as root before it reads a single event: makes the log's folder its own
// user's, readable by the group that may see the reads (only a folder it makes itself or that
// its user owns already; it refuses any other), then becomes that user with no
// supplementary groups, no capabilities and no way to gain any. Everything after, the log
// file included, is done as that user, so a link planted in the folder gains nothing.
#pragma once

#include <sys/types.h>

#include <string>

namespace relay {

constexpr char kRelayUser[] = "glimmerpane-relay";
constexpr char kReadersGroup[] = "glimmerpane";

// Prepares `folder` and drops privileges. Returns the mode the log file gets (0640 when the
// readers' group exists, 0600 when it does not), or -1 when the relay must not run (said on
// standard error and to the journal): the folder is no folder, or not its own. Run as another user (a test), it only makes the folder and forbids gaining
// privileges.
int PrepareAndDrop(const std::string& folder);

}  // namespace relay
