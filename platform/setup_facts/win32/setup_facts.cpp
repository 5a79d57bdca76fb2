// SPDX-License-Identifier: MIT
// The facts `glimmerpane --check` looks at on Windows: the Security log opens for this user,
// the audit message module is there, and File System auditing records successes (when this
// user may read the audit policy).
#include <windows.h>
#include <ntsecapi.h>

#include <string>

#include "security_audit.h"
#include "setup_facts.h"

namespace {

// The "File System" subcategory of Object Access, as the audit policy names it.
constexpr GUID kFileSystemSubcategory = {0x0cce921d, 0x69ae, 0x11d9, {0xbe, 0xd3, 0x50, 0x50, 0x54, 0x50, 0x30, 0x30}};

std::string SystemReason(DWORD error) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n && text ? std::string(text, n) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
    reason.pop_back();
  return reason + " (" + std::to_string(error) + ")";
}

void LookAtLog(TSetupFacts& facts) {
  facts.log = "Security";
  facts.logChosenBy = "the system's security event log";
  HANDLE log = OpenEventLogW(nullptr, security_audit::kSourceName);
  if (log == nullptr) {
    DWORD error = GetLastError();
    facts.logUnreadable = "cannot open the Security log: " + SystemReason(error);
    // The same words as docs/windows.md: the rights that read the Security log, least first.
    if (error == ERROR_ACCESS_DENIED)
      facts.logUnreadable +=
          "; this account needs read access to the Security log: the group \"Event Log Readers\" where the "
          "log's access names it (wevtutil gl Security, channelAccess), otherwise the right \"Manage auditing "
          "and security log\" (SeSecurityPrivilege) that administrators hold, in a program started elevated "
          "(a logon task with /RL HIGHEST, see docs/windows.md)";
    return;
  }
  CloseEventLog(log);
}

void LookAtMessageModule(TSetupFacts& facts) {
  for (const wchar_t* c = security_audit::kMessageModule; *c; ++c) facts.messageModuleName += static_cast<char>(*c);
  HMODULE module = LoadLibraryExW(security_audit::kMessageModule, nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  facts.messageModule = module != nullptr;
  if (module) FreeLibrary(module);
}

void LookAtFileSystemAuditing(TSetupFacts& facts) {
  facts.readsAuditedRemedy =
      "turn it on as an administrator: auditpol /set /subcategory:\"File System\" /success:enable, and give the "
      "folder an auditing entry for reads";
  PAUDIT_POLICY_INFORMATION policy = nullptr;
  if (!AuditQuerySystemPolicy(&kFileSystemSubcategory, 1, &policy)) {
    DWORD error = GetLastError();
    facts.readsAudited = TKnown::Unknown;
    facts.readsAuditedDetail = error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD
                                   ? "cannot tell without an administrator"
                                   : "cannot read the audit policy: " + SystemReason(error);
    return;
  }
  const bool on = (policy->AuditingInformation & POLICY_AUDIT_EVENT_SUCCESS) != 0;
  AuditFree(policy);
  facts.readsAudited = on ? TKnown::Yes : TKnown::No;
  facts.readsAuditedDetail = on ? "File System auditing records successes" : "File System auditing is off";
}

}  // namespace

TSetupFacts GatherSetupFacts() {
  TSetupFacts facts;
  LookAtLog(facts);
  LookAtMessageModule(facts);
  LookAtFileSystemAuditing(facts);
  CountBitmapsInWorkingDirectory(facts);
  return facts;
}
