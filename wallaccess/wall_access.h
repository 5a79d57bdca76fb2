// SPDX-License-Identifier: MIT
// The one definition of an audited access the wall acts on, for everyone who must agree on it:
// the Linux layer builds the wall's object-access record from what this reads, the relay keeps
// an event exactly when this finds a picture name in it, and `--check` counts a rule by the
// same terms. No Windows type is in it: the record's texts are plain strings here.
//
// An event is such an access when it is a syscall that succeeded, names an item (a PATH
// record), and is no program start (an EXECVE record: the program run is no file read, and its
// arguments are nobody's business). A rule key is not needed: a watch without -k records reads
// as well as one with it. Where ".pxp" is looked for is where the picture filter looks in the
// record: the first ".pxp" in the record's texts, read in their order (the source name, the
// machine's name, the user's id, then the insertion strings), and the file name from the last
// backslash before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "event_facts.h"
#include "event_grouper.h"
#include "security_audit.h"

namespace wallaccess {

// The item an access is about: the opened, deleted or created one, not its parent folder. A
// rename records the old name as deleted and the new one as created; the item renamed is the
// old one. Null when no item has a name.
const PathItem* AccessedItem(const std::vector<PathItem>& paths);

// The insertion strings of the wall's object-access record, in the record's order.
using AccessStrings = std::string[security_audit::kObjectAccessStrings];

class WallAccess {
 public:
  WallAccess();  // this machine's name is read once
  WallAccess(const WallAccess&) = delete;
  WallAccess& operator=(const WallAccess&) = delete;

  // Reads one event. True when it is a file access the wall's record is made of; then the
  // getters below describe it.
  bool Read(const auditformat::AuditEvent& event);

  // The machine the access happened on: the node named in a log that gathers several
  // machines' events, else this one.
  const std::string& Computer() const { return computer_; }
  const std::string& ThisComputer() const { return thisComputer_; }
  std::uint32_t Uid() const { return uid_; }
  const AccessStrings& Strings() const { return strings_; }

  // The file name ("plan.pxp") the picture filter takes from the record of the access read
  // last, or empty when it takes none: the bitmap it looks for is that name and ".bmp".
  std::string PictureName() const;

 private:
  const std::string& UserName(std::uint32_t uid);

  std::string thisComputer_;
  std::string computer_;
  std::uint32_t uid_ = 0;
  AccessStrings strings_;
  EventFacts facts_;  // kept from event to event for the room it has made
  std::unordered_map<std::uint32_t, std::string> users_;
};

// The same question for a whole event at once: the relay's filter.
bool ActsOn(WallAccess& reader, const auditformat::AuditEvent& event);

}  // namespace wallaccess
