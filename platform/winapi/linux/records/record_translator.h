// SPDX-License-Identifier: MIT
// Turns one audit event into one event-log record, in the layout the Windows event log uses,
// so that the program reads the Linux audit trail as it would read the Security log. A file
// access (wall_access.h says which) becomes the object-access record the program acts on;
// every other event becomes a record of its lines, under its record type's number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wall_access.h"
#include "audit_format.h"
#include "security_audit.h"
#include "winapi.h"

namespace winapi_linux {

constexpr DWORD kEventObjectAccess = security_audit::kObjectAccessEvent;
// A code the program would take for something it is not is never used for another event.
constexpr DWORD kEventProcessCreation = 4688;
constexpr WORD kCategoryFileSystem = 12800;

struct RecordHead;

class RecordTranslator {
 public:
  RecordTranslator();
  ~RecordTranslator();
  RecordTranslator(const RecordTranslator&) = delete;
  RecordTranslator& operator=(const RecordTranslator&) = delete;

  void Translate(const AuditEvent& event, DWORD recordNumber, std::vector<BYTE>& out);

 private:
  const std::vector<BYTE>& Names();

  // Reads what a file access says; declared first, as it names this machine.
  wallaccess::WallAccess access_;
  std::string computer_;
  // The machine the event being translated happened on: the node named in a log that gathers
  // several machines' events, else this one.
  std::string eventComputer_;
  std::vector<BYTE> names_;  // source and computer name, as every record carries them
  std::vector<BYTE> nodeNames_;  // the same for the node named last in the log
  std::string nodeNamesFor_;
  // Kept from event to event for the room they have made.
  std::vector<std::string_view> lines_;
};

}  // namespace winapi_linux
