// SPDX-License-Identifier: MIT
// What a file access says, read field by field from the records that the translation needs
// (SYSCALL, CWD, PATH), the way libauparse, the audit system's own parser, splits a record into
// its fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "event_grouper.h"

namespace wallaccess {

struct PathItem {
  std::string name;
  std::string nametype;
};

// What one event says, gathered field by field.
struct EventFacts {
  bool syscall = false;
  std::string success, key, exitCode, pid, uid, ses, exe, syscallName, syscallNumber, arch, a1, a2;
  std::string enrichedUser;
  std::string cwd;
  std::vector<PathItem> paths;
  bool operator==(const EventFacts&) const = default;
  // Empty again, keeping what the strings and lists have room for: one translator reads
  // event after event into the same facts.
  void Clear() {
    syscall = false;
    for (std::string* s : {&success, &key, &exitCode, &pid, &uid, &ses, &exe, &syscallName, &syscallNumber,
                           &arch, &a1, &a2, &enrichedUser, &cwd})
      s->clear();
    paths.clear();
  }
};

inline bool operator==(const PathItem& a, const PathItem& b) { return a.name == b.name && a.nametype == b.nametype; }

// Whether a record of type `type` is read for a file access's record.
bool WantedRecord(std::string_view type);

// Reads the records of one event that `WantedRecord` picks out into `facts`. A record whose
// head libauparse would not take (an odd stamp, an empty node name) is passed over as
// libauparse passes over it; false when no record is left, where libauparse finds no event.
bool ReadFacts(const auditformat::AuditEvent& event, EventFacts& facts);
// The same for lines given one by one, each without its newline; lines that are no audit
// record are passed over.
bool ReadFacts(const std::vector<std::string_view>& lines, EventFacts& facts);

// One field of auditd's interpreted tail (after the record's 0x1D byte): NAME=value or
// NAME="value", decoded; empty when the tail has none.
std::string EnrichedValue(std::string_view tail, std::string_view name);

}  // namespace wallaccess
