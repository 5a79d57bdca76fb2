// Turns one audit event into one event-log record, in the layout the Windows event log uses,
// so that the program reads the Linux audit trail as it would read the Security log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit_fields.h"
#include "audit_scan.h"
#include "audit_value.h"
#include "security_audit.h"
#include "windows_path.h"
#include "winapi.h"

namespace winapi_linux {

constexpr DWORD kEventObjectAccess = security_audit::kObjectAccessEvent;
constexpr DWORD kEventProcessCreation = 4688;
constexpr WORD kCategoryFileSystem = 12800;
constexpr WORD kCategoryProcessCreation = 13312;

struct RecordHead;

class RecordTranslator {
 public:
  RecordTranslator();
  ~RecordTranslator();
  RecordTranslator(const RecordTranslator&) = delete;
  RecordTranslator& operator=(const RecordTranslator&) = delete;

  // `text` holds exactly the lines of one event, each ending in a newline.
  void Translate(std::string_view text, const EventKey& key, DWORD recordNumber, std::vector<BYTE>& out);

 private:
  std::string UserName(std::uint32_t uid);
  const std::vector<BYTE>& Names();
  // The file access and program start records; false when the event is neither.
  bool TranslateInterpreted(const EventFacts& facts, RecordHead head, std::vector<BYTE>& out);

  std::string computer_;
  // The machine the event being translated happened on: the node named in a log that gathers
  // several machines' events, else this one.
  std::string eventComputer_;
  std::unordered_map<std::uint32_t, std::string> users_;
  std::vector<BYTE> names_;  // source and computer name, as every record carries them
  std::vector<BYTE> nodeNames_;  // the same for the node named last in the log
  std::string nodeNamesFor_;
  std::vector<std::string_view> lines_;
  std::vector<std::string_view> types_;  // each line's record type
  // Kept from event to event for the room they have made.
  EventFacts facts_;
  std::string commandLine_;
};

}  // namespace winapi_linux
