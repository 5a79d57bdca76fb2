// SPDX-License-Identifier: MIT
// The one writer of the Wine tests' Security log: event-log records laid out byte for byte as
// ReadEventLogW hands them over (the published EVENTLOGRECORD layout), filled as Windows'
// Security auditing fills them. Written from Microsoft's documentation of EVENTLOGRECORD and of
// the events 4663, 4656, 4658 and 1102; plain C++, so that the Linux side of the tests writes
// the records that the Windows program reads under Wine.
//
// One record is:
//   the fixed part, 56 bytes: Length, Reserved ("LfLe", 0x654c664c), RecordNumber,
//     TimeGenerated, TimeWritten, EventID, EventType, NumStrings, EventCategory, ReservedFlags,
//     ClosingRecordNumber, StringOffset, UserSidLength, UserSidOffset, DataLength, DataOffset
//     (little-endian, offsets from the record's start);
//   the source name and the computer name, UTF-16, each NUL-terminated;
//   the user SID, DWORD-aligned (the Security log's audit records carry none: the subject's
//     SID is their first insertion string; UserSidOffset still points where it would be);
//   the insertion strings, UTF-16, each NUL-terminated;
//   the event data (none for audit records);
//   padding to a DWORD boundary and a second copy of Length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace security_log {

inline constexpr std::uint32_t kSignature = 0x654c664c;  // "LfLe"
inline constexpr std::size_t kFixedPartSize = 56;
inline constexpr std::uint16_t kAuditSuccess = 0x0008;   // EVENTLOG_AUDIT_SUCCESS

// Categories of the Security log's audit records: the subcategory's number.
inline constexpr std::uint16_t kCategoryFileSystem = 12800;
inline constexpr std::uint16_t kCategoryLogClear = 104;

inline constexpr char16_t kAuditingSource[] = u"Microsoft-Windows-Security-Auditing";
inline constexpr char16_t kEventlogSource[] = u"Microsoft-Windows-Eventlog";

struct Record {
  std::uint32_t recordNumber = 1;
  std::uint32_t timeGenerated = 0;  // seconds since 1970-01-01 00:00 UTC
  std::uint32_t timeWritten = 0;
  std::uint32_t eventId = 0;
  std::uint16_t eventType = kAuditSuccess;
  std::uint16_t eventCategory = 0;
  std::u16string source = kAuditingSource;
  std::u16string computer;
  std::vector<std::u16string> strings;
  std::vector<std::uint8_t> userSid;
  std::vector<std::uint8_t> data;
};

namespace detail {

inline void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void AppendText(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

inline void PadToDword(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace detail

// The record's bytes, as ReadEventLogW puts them in the caller's buffer.
inline std::vector<std::uint8_t> Encode(const Record& r) {
  std::vector<std::uint8_t> out(kFixedPartSize, 0);
  detail::AppendText(out, r.source);
  detail::AppendText(out, r.computer);
  detail::PadToDword(out);
  const std::size_t sidOffset = out.size();
  out.insert(out.end(), r.userSid.begin(), r.userSid.end());
  const std::size_t stringOffset = out.size();
  for (const std::u16string& s : r.strings) detail::AppendText(out, s);
  const std::size_t dataOffset = out.size();
  out.insert(out.end(), r.data.begin(), r.data.end());
  detail::PadToDword(out);
  const auto length = static_cast<std::uint32_t>(out.size() + 4);
  out.resize(length);
  detail::Put32(out, length - 4, length);

  detail::Put32(out, 0, length);
  detail::Put32(out, 4, kSignature);
  detail::Put32(out, 8, r.recordNumber);
  detail::Put32(out, 12, r.timeGenerated);
  detail::Put32(out, 16, r.timeWritten);
  detail::Put32(out, 20, r.eventId);
  detail::Put16(out, 24, r.eventType);
  detail::Put16(out, 26, static_cast<std::uint16_t>(r.strings.size()));
  detail::Put16(out, 28, r.eventCategory);
  detail::Put16(out, 30, 0);  // ReservedFlags
  detail::Put32(out, 32, 0);  // ClosingRecordNumber
  detail::Put32(out, 36, static_cast<std::uint32_t>(stringOffset));
  detail::Put32(out, 40, static_cast<std::uint32_t>(r.userSid.size()));
  detail::Put32(out, 44, static_cast<std::uint32_t>(sidOffset));
  detail::Put32(out, 48, static_cast<std::uint32_t>(r.data.size()));
  detail::Put32(out, 52, static_cast<std::uint32_t>(dataOffset));
  return out;
}

// --- The records the tests write -------------------------------------------------------
// The subject, process and computer are those of Microsoft's example of event 4663 (a
// domain administrator reading a file with Notepad on a domain controller), the object is
// the test's own file.

inline constexpr char16_t kComputer[] = u"DC01.contoso.local";
inline constexpr char16_t kSubjectUserSid[] = u"S-1-5-21-3457937927-2839227994-823803824-1104";
inline constexpr char16_t kSubjectUserName[] = u"dadmin";
inline constexpr char16_t kSubjectDomainName[] = u"CONTOSO";
inline constexpr char16_t kSubjectLogonId[] = u"0x4367b";
inline constexpr char16_t kHandleId[] = u"0x1bc";
inline constexpr char16_t kProcessId[] = u"0x458";
inline constexpr char16_t kProcessName[] = u"C:\\Windows\\System32\\notepad.exe";

// 4663 "An attempt was made to access an object", from Audit File System: a file's data was
// read (AccessList %%4416 "ReadData (or ListDirectory)", AccessMask 0x1). Its 13 insertion
// strings, in the event's order: SubjectUserSid, SubjectUserName, SubjectDomainName,
// SubjectLogonId, ObjectServer, ObjectType, ObjectName, HandleId, AccessList, AccessMask,
// ProcessId, ProcessName, ResourceAttributes.
inline Record ObjectAccess(std::uint32_t number, std::uint32_t time, const std::u16string& objectName) {
  Record r;
  r.recordNumber = number;
  r.timeGenerated = r.timeWritten = time;
  r.eventId = 4663;
  r.eventCategory = kCategoryFileSystem;
  r.computer = kComputer;
  r.strings = {kSubjectUserSid, kSubjectUserName, kSubjectDomainName, kSubjectLogonId,
               u"Security", u"File", objectName, kHandleId, u"%%4416", u"0x1", kProcessId,
               kProcessName, u"S:AI"};
  return r;
}

// 4656 "A handle to an object was requested", from Audit File System and Handle Manipulation:
// the same file named, but nothing read yet. Its 17 insertion strings: SubjectUserSid,
// SubjectUserName, SubjectDomainName, SubjectLogonId, ObjectServer, ObjectType, ObjectName,
// HandleId, TransactionId, AccessList, AccessReason, AccessMask, PrivilegeList,
// RestrictedSidCount, ProcessId, ProcessName, ResourceAttributes.
inline Record HandleRequest(std::uint32_t number, std::uint32_t time, const std::u16string& objectName) {
  Record r;
  r.recordNumber = number;
  r.timeGenerated = r.timeWritten = time;
  r.eventId = 4656;
  r.eventCategory = kCategoryFileSystem;
  r.computer = kComputer;
  r.strings = {kSubjectUserSid, kSubjectUserName, kSubjectDomainName, kSubjectLogonId,
               u"Security", u"File", objectName, kHandleId,
               u"{00000000-0000-0000-0000-000000000000}", u"%%1541 %%4416", u"-", u"0x120089",
               u"-", u"0", kProcessId, kProcessName, u"S:AI"};
  return r;
}

// 4658 "The handle to an object was closed". Its 8 insertion strings: SubjectUserSid,
// SubjectUserName, SubjectDomainName, SubjectLogonId, ObjectServer, HandleId, ProcessId,
// ProcessName.
inline Record HandleClosed(std::uint32_t number, std::uint32_t time) {
  Record r;
  r.recordNumber = number;
  r.timeGenerated = r.timeWritten = time;
  r.eventId = 4658;
  r.eventCategory = kCategoryFileSystem;
  r.computer = kComputer;
  r.strings = {kSubjectUserSid, kSubjectUserName, kSubjectDomainName, kSubjectLogonId,
               u"Security", kHandleId, kProcessId, kProcessName};
  return r;
}

// 1102 "The audit log was cleared", which the event log service itself writes as the first
// record of a cleared Security log (so the log is never empty). Its 4 insertion strings:
// SubjectUserSid, SubjectUserName, SubjectDomainName, SubjectLogonId.
inline Record LogCleared(std::uint32_t number, std::uint32_t time) {
  Record r;
  r.recordNumber = number;
  r.timeGenerated = r.timeWritten = time;
  r.eventId = 1102;
  r.eventCategory = kCategoryLogClear;
  r.source = kEventlogSource;
  r.computer = kComputer;
  r.strings = {kSubjectUserSid, kSubjectUserName, kSubjectDomainName, kSubjectLogonId};
  return r;
}

}  // namespace security_log
