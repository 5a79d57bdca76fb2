// SPDX-License-Identifier: MIT
// The event-log functions over auditd's log. The Linux audit trail is this machine's
// security log, so it answers to the security auditing source on the local machine. Here the
// log follower (auditlog/) and the record translation (records/) meet, and here the person who
// set the program up is told what keeps the log from being read.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "audit_log_path.h"
#include "change_notifier.h"
#include "handle_table.h"
#include "log_diagnostics.h"
#include "log_follower.h"
#include "record_translator.h"
#include "security_audit.h"
#include "system_error.h"
#include "waitable.h"
#include "winapi.h"

namespace {

// Why a log cannot be read, told once however often the watcher tries it again; told afresh
// for another log or another reason, and once a log has opened, for its next loss. Never
// destroyed: the watcher thread may still try while exit handlers run.
std::mutex& toldLock = *new std::mutex;
std::string& toldPath = *new std::string;
int toldError = -1;

void TellUnreadable(const std::string& path, int error) {
  {
    std::lock_guard<std::mutex> guard(toldLock);
    if (path == toldPath && error == toldError) return;
    toldPath = path;
    toldError = error;
  }
  winapi_linux::ReportUnreadableLog(path, error);
}

void ForgetUnreadable() {
  std::lock_guard<std::mutex> guard(toldLock);
  toldPath.clear();
  toldError = -1;
}

using winapi_linux::AuditEvent;
using winapi_linux::LogFollower;

// One open view of the log as a Windows event log: record numbers, a read position, and
// change notification.
class SecurityLog final : public winapi_linux::KernelObject {
 public:
  explicit SecurityLog(std::unique_ptr<LogFollower> log) : log_(std::move(log)) {}

  DWORD Oldest() {
    std::lock_guard<std::mutex> guard(lock_);
    CatchUp();
    return log_->Oldest();
  }
  DWORD Count() {
    std::lock_guard<std::mutex> guard(lock_);
    CatchUp();
    return log_->End() - log_->Oldest();
  }
  // ReadEventLogW's contract; false with the error code in `error`.
  bool Read(DWORD flags, DWORD offset, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD* needed, DWORD* error);
  // Signals `event` whenever the log grows or is rotated. 0 or a Windows error code.
  DWORD Notify(const std::shared_ptr<winapi_linux::Waitable>& event);

 private:
  void CatchUp() {
    log_->CatchUp();
    Tell();
  }
  // A file that took the log's name but may not be read: say why, once.
  void Tell() {
    int error = log_->TakeUnreadableFile();
    if (error >= 0) TellUnreadable(log_->Path(), error);
  }
  const std::vector<BYTE>* Translated(DWORD number);

  std::mutex lock_;
  std::unique_ptr<LogFollower> log_;
  bool positioned_ = false;
  DWORD position_ = 0;  // the record the next sequential read starts at
  // A record is asked for twice, once for its size and once with room for it.
  winapi_linux::RecordTranslator translator_;
  DWORD translatedNumber_ = 0;
  std::vector<BYTE> translated_;

  std::mutex notifyLock_;
  std::vector<std::shared_ptr<winapi_linux::Waitable>> targets_;
  winapi_linux::ChangeNotifier notifier_;  // last: its thread ends before the rest goes
};

const std::vector<BYTE>* SecurityLog::Translated(DWORD number) {
  if (number == translatedNumber_ && !translated_.empty()) return &translated_;
  const AuditEvent* event = log_->Event(number);
  Tell();
  if (!event) return nullptr;
  translator_.Translate(*event, number, translated_);
  translatedNumber_ = number;
  return &translated_;
}

bool SecurityLog::Read(DWORD flags, DWORD offset, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD* needed,
                       DWORD* error) {
  std::lock_guard<std::mutex> guard(lock_);
  bool forwards = (flags & EVENTLOG_FORWARDS_READ) != 0;
  DWORD n;
  if (flags & EVENTLOG_SEEK_READ) {
    if (offset < log_->Oldest() || offset >= log_->End()) CatchUp();
    if (offset < log_->Oldest() || offset >= log_->End()) {
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    n = offset;
  } else if (forwards) {
    // Records let go with an old file are skipped; a record not there yet is read on for.
    n = std::max(positioned_ ? position_ : log_->Oldest(), log_->Oldest());
  } else {
    if (!positioned_) CatchUp();
    n = positioned_ ? position_ : log_->End() - 1;
    if (n < log_->Oldest() || n >= log_->End()) {
      *error = ERROR_HANDLE_EOF;
      return false;
    }
  }

  DWORD total = 0;
  DWORD next = n;
  for (;;) {
    if (!forwards && (next < log_->Oldest() || next >= log_->End())) break;
    const std::vector<BYTE>* record = Translated(next);
    if (!record) break;
    if (record->size() > size - total) {
      if (total == 0) {
        *needed = static_cast<DWORD>(record->size());
        *error = ERROR_INSUFFICIENT_BUFFER;
        return false;
      }
      break;
    }
    std::memcpy(buffer + total, record->data(), record->size());
    total += static_cast<DWORD>(record->size());
    next = forwards ? next + 1 : next - 1;
  }
  if (total == 0) {
    // The log goes on in a file this handle cannot read: as a cleared log on Windows, it must
    // be opened again, which says why it cannot and chooses the log afresh.
    *error = forwards && log_->GoesOnUnreadable() ? ERROR_EVENTLOG_FILE_CHANGED : ERROR_HANDLE_EOF;
    return false;
  }
  positioned_ = true;
  position_ = next;
  *bytesRead = total;
  return true;
}

DWORD SecurityLog::Notify(const std::shared_ptr<winapi_linux::Waitable>& event) {
  {
    std::lock_guard<std::mutex> guard(notifyLock_);
    if (!notifier_.Started()) {
      int e = notifier_.Start(log_->Path(), LogFollower::kQuietMs, [this] {
        std::lock_guard<std::mutex> signal(notifyLock_);
        for (auto& target : targets_) target->Set();
      });
      if (e != 0) return winapi_linux::Win32FromErrno(e);
    }
    targets_.push_back(event);
  }
  // A change between the caller's last read and this call would otherwise wait for the next
  // one: the caller would not hear of records that are already there.
  bool unread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    unread = log_->HasUnread();
  }
  if (unread) event->Set();
  return ERROR_SUCCESS;
}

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

// Every read looks its handle up, twice per record: the exact type is checked rather than
// cast for, which a class nothing derives from allows.
std::shared_ptr<SecurityLog> LogFor(HANDLE log) {
  std::shared_ptr<winapi_linux::KernelObject> object = winapi_linux::LookupHandle(log);
  if (!object || typeid(*object) != typeid(SecurityLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<SecurityLog>(std::move(object));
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
  std::string path = winapi_linux::AuditLogPath();
  int error = 0;
  auto log = LogFollower::Open(path, &error);
  if (!log) {
    // The program's own diagnostics carry no reason; the one who set it up needs it.
    TellUnreadable(path, error);
    SetLastError(error == 0 ? ERROR_ACCESS_DENIED : winapi_linux::Win32FromErrno(error));
    return nullptr;
  }
  ForgetUnreadable();
  return winapi_linux::InsertHandle(std::make_shared<SecurityLog>(std::move(log)));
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
