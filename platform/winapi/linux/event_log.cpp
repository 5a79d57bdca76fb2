// The event-log functions over auditd's log. The Linux audit trail is this machine's
// security log, so it answers to the security auditing source on the local machine.
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <string>

#include "audit_log.h"
#include "log_diagnostics.h"
#include "security_audit.h"
#include "system_error.h"
#include "winapi.h"

namespace {

using winapi_linux::AuditLog;

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

bool IsLocalMachine(LPCWSTR server) {
  if (server == nullptr || server[0] == L'\0') return true;
  std::wstring name(server);
  while (!name.empty() && name[0] == L'\\') name.erase(0, 1);
  if (name == L"." || SameIgnoringCase(name, L"localhost")) return true;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  std::wstring wideHost(host, host + std::char_traits<char>::length(host));
  return SameIgnoringCase(name, wideHost);
}

std::shared_ptr<AuditLog> LogFor(HANDLE log) {
  auto object = winapi_linux::LookupHandleAs<AuditLog>(log);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

HANDLE WINAPI OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName) {
  if (!IsLocalMachine(serverName)) {
    SetLastError(winapi_linux::kErrorServerUnavailable);
    return nullptr;
  }
  if (sourceName == nullptr || !(SameIgnoringCase(sourceName, security_audit::kSourceName) ||
                                 SameIgnoringCase(sourceName, L"Security"))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  std::string path = winapi_linux::AuditLogPath();
  errno = 0;
  auto log = AuditLog::Open(path, &error);
  if (!log) {
    // The program's own diagnostics carry no reason; the one who set it up needs it.
    winapi_linux::ReportUnreadableLog(path, errno);
    SetLastError(error);
    return nullptr;
  }
  return winapi_linux::InsertHandle(log);
}

BOOL WINAPI CloseEventLog(HANDLE log) {
  if (!LogFor(log)) return FALSE;
  winapi_linux::RemoveHandle(log);
  return TRUE;
}

BOOL WINAPI GetOldestEventLogRecord(HANDLE log, PDWORD oldestRecord) {
  auto object = LogFor(log);
  if (!object) return FALSE;
  if (!oldestRecord) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *oldestRecord = object->Oldest();
  return TRUE;
}

BOOL WINAPI GetNumberOfEventLogRecords(HANDLE log, PDWORD numberOfRecords) {
  auto object = LogFor(log);
  if (!object) return FALSE;
  if (!numberOfRecords) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *numberOfRecords = object->Count();
  return TRUE;
}

BOOL WINAPI ReadEventLogW(HANDLE log, DWORD readFlags, DWORD recordOffset, LPVOID buffer,
                          DWORD numberOfBytesToRead, DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
  auto object = LogFor(log);
  if (!object) return FALSE;
  bool sequential = (readFlags & EVENTLOG_SEQUENTIAL_READ) != 0;
  bool seek = (readFlags & EVENTLOG_SEEK_READ) != 0;
  bool forwards = (readFlags & EVENTLOG_FORWARDS_READ) != 0;
  bool backwards = (readFlags & EVENTLOG_BACKWARDS_READ) != 0;
  if (sequential == seek || forwards == backwards || !bytesRead || !minNumberOfBytesNeeded ||
      (buffer == nullptr && numberOfBytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesRead = 0;
  *minNumberOfBytesNeeded = 0;
  DWORD error = ERROR_SUCCESS;
  if (!object->Read(readFlags, recordOffset, static_cast<BYTE*>(buffer), numberOfBytesToRead, bytesRead,
                    minNumberOfBytesNeeded, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI NotifyChangeEventLog(HANDLE log, HANDLE event) {
  auto object = LogFor(log);
  if (!object) return FALSE;
  auto target = winapi_linux::LookupHandleAs<winapi_linux::Waitable>(event);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD error = object->Notify(target);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
