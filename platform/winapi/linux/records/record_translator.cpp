// SPDX-License-Identifier: MIT
#include "record_translator.h"

#include <string_view>

#include "event_record.h"
#include "line_facts.h"
#include "audit_format.h"
#include "record_texts.h"

namespace winapi_linux {

RecordTranslator::RecordTranslator() : computer_(access_.ThisComputer()) {
  security_audit::AppendNames(names_, computer_);
}

RecordTranslator::~RecordTranslator() = default;

// The source and computer names as the event's record carries them: built once for this
// machine, and again only when the node named in the log changes.
const std::vector<BYTE>& RecordTranslator::Names() {
  if (eventComputer_ == computer_) return names_;
  if (nodeNames_.empty() || nodeNamesFor_ != eventComputer_) {
    nodeNames_.clear();
    security_audit::AppendNames(nodeNames_, eventComputer_);
    nodeNamesFor_ = eventComputer_;
  }
  return nodeNames_;
}

void RecordTranslator::Translate(const AuditEvent& event, DWORD recordNumber, std::vector<BYTE>& out) {
  std::vector<std::string_view>& lines = lines_;
  lines.clear();
  bool failed = false;
  for (const AuditEvent::Line& l : event.lines) {
    std::string_view line = event.LineText(l).substr(0, l.head.recordEnd);
    failed = failed || SaysFailed(line);
    lines.push_back(line);
  }
  RecordHead head{recordNumber,
                  static_cast<DWORD>(event.key.seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : event.key.seconds), 0,
                  failed ? EVENTLOG_AUDIT_FAILURE : EVENTLOG_AUDIT_SUCCESS, 0};

  // A file access the wall acts on, by the one definition the relay and --check share, becomes
  // the object-access record. Every other event keeps its record type as its code and its
  // lines as its strings, so it stays readable without ever passing for an object access.
  if (access_.Read(event)) {
    eventComputer_ = access_.Computer();
    head.eventId = kEventObjectAccess;
    head.category = kCategoryFileSystem;
    std::string_view strings[security_audit::kObjectAccessStrings];
    for (std::size_t i = 0; i < security_audit::kObjectAccessStrings; ++i) strings[i] = access_.Strings()[i];
    BuildRecord(out, head, Names(), security_audit::UnixUserSid(access_.Uid()), strings);
    return;
  }
  eventComputer_ = computer_;
  if (!event.lines.empty() && event.lines.front().head.hasNode) {
    const AuditEvent::Line& first = event.lines.front();
    eventComputer_ = std::string(first.head.Node(event.LineText(first)));
  }
  int type = event.lines.empty() ? 0 : event.lines.front().head.type;
  head.eventId = static_cast<DWORD>(type);
  if (head.eventId == kEventObjectAccess || head.eventId == kEventProcessCreation || head.eventId == 0)
    head.eventId = 1;
  BuildRecord(out, head, Names(), {}, lines);
}

}  // namespace winapi_linux
