// SPDX-License-Identifier: MIT
// What the watcher and the system's security log must agree on: the log's source name, the
// audit message module, and the object-access event with the places of its insertion strings.
// On Windows these are the system's own; the Linux layer writes its records to match them, and
// the wall's definition of an access names its texts by them. All take them from here, below
// each of them, so that they cannot drift apart.
#pragma once

#include <cstddef>

namespace security_audit {

// The security log answers to this source name and stamps it on every record it delivers.
inline constexpr wchar_t kSourceName[] = L"Microsoft-Windows-Security-Auditing";
inline constexpr char16_t kSourceNameUtf16[] = u"Microsoft-Windows-Security-Auditing";
inline constexpr char kSourceNameUtf8[] = "Microsoft-Windows-Security-Auditing";

// The message module that tells the security auditing is installed.
inline constexpr wchar_t kMessageModule[] = L"c:\\windows\\system32\\MsAuditE.dll";

// "An attempt was made to access an object": the record the watcher acts on.
inline constexpr unsigned kObjectAccessEvent = 4663;
// Its insertion strings, in order.
enum ObjectAccessString : std::size_t {
  kSubjectUserSid,
  kSubjectUserName,
  kSubjectDomainName,
  kSubjectLogonId,
  kObjectServer,
  kObjectType,
  kObjectName,
  kHandleId,
  kAccessList,
  kAccessMask,
  kProcessId,
  kProcessName,
  kResourceAttributes,
  kObjectAccessStrings  // how many there are
};

}  // namespace security_audit
