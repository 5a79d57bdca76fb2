// SPDX-License-Identifier: MIT
// The test build's event log: the six event-log functions the program calls, over a file that
// the test appends records to (write_security_log), in place of advapi32's. Everything else the
// test build calls is the system's own.
//
// How they take advapi32's place: the program's code calls them through winapi.h, which on
// Windows is <windows.h>, where they are declared as imported from a DLL; every call then goes
// through the pointer named __imp_<function> that the import library defines. This file
// defines those six pointers, aimed at its own functions. The linker takes a symbol from the
// objects it is given before it looks in a library, so in the test build the six never come
// from advapi32 (tools/test.d/40-windows.sh checks that the test program imports none of them,
// and that Glimmerpane.exe imports all six).
//
// The functions keep the documented contract of the real ones (learn.microsoft.com: OpenEventLogW,
// GetOldestEventLogRecord, GetNumberOfEventLogRecords, ReadEventLogW, NotifyChangeEventLog,
// CloseEventLog):
//   - ReadEventLogW takes exactly one of EVENTLOG_SEQUENTIAL_READ and EVENTLOG_SEEK_READ and
//     exactly one of EVENTLOG_FORWARDS_READ and EVENTLOG_BACKWARDS_READ, a buffer of at most
//     0x7FFFF bytes; it fills the buffer with as many whole records as fit and leaves the
//     position after the last of them (a seek read by record number goes on from there);
//     when the next record does not fit, it fails with ERROR_INSUFFICIENT_BUFFER, the record's
//     size in *pnMinNumberOfBytesNeeded and the position unmoved; past the last record, with
//     ERROR_HANDLE_EOF; a record number the log does not hold, with ERROR_INVALID_PARAMETER.
//   - A fresh handle reads forwards from the oldest record, backwards from the newest.
//   - NotifyChangeEventLog's event is signalled when a record is written to the log: a thread
//     of this file waits on a change notification of the log's folder
//     (FindFirstChangeNotificationW) and signals every event registered on the log's handles
//     when the file has changed (its size, or its last write: a clear). It sets the event, or, in the pulsing mode, pulses it as
//     the real service documents (PulseEvent: a thread not waiting at that moment hears
//     nothing).
//   - A cleared log (ClearEventLog's remark: afterwards no handle to the log can read it): a
//     handle opened before the clear fails every ReadEventLogW with
//     ERROR_EVENTLOG_FILE_CHANGED; a handle opened afterwards reads the new log. The clear is
//     write_security_log's: the log's file replaced by a new one that holds the service's 1102
//     record, so a handle tells it by the file's identity (volume and file index).
//   - Only the local Security log is kept: OpenEventLogW answers the name "Security" or the
//     name of its auditing source, on this computer.
//
// Settings (environment):
//   GLIMMERPANE_TEST_SECURITY_LOG   the log's file (a path as Windows reads it).
//   GLIMMERPANE_TEST_READ_HOLD      a file name: while that file exists, a sequential read that
//                                   has a record to hand over first creates HOLD.held, then
//                                   waits inside ReadEventLogW until HOLD is removed (a record
//                                   being read for as long as the test likes).
//   GLIMMERPANE_TEST_END_HOLD       the same for a sequential read that has met the log's end:
//                                   it holds before it fails with ERROR_HANDLE_EOF, so the test
//                                   can write a record between a pass's end and the next wait.
//   GLIMMERPANE_TEST_PULSE_EVENT=1  the pulsing mode; each pulse then writes "test event log:
//                                   pulsed" to the debugger channel.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMaxReadSize = 0x7FFFF;
constexpr DWORD kFixedPartSize = sizeof(EVENTLOGRECORD);
constexpr DWORD kSignature = 0x654c664c;

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return std::wstring(value, n);
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD Get32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// What the notifier compares: the size, which a written record changes, and the time of the
// last write, which a clear changes too (its new file may be as long as the old one).
struct FileState {
  ULONGLONG size = 0;
  ULONGLONG written = 0;
  bool operator!=(const FileState& other) const { return size != other.size || written != other.written; }
};

struct Log {
  std::wstring path;
  std::wstring folder;
  // The file this handle reads: another under the log's name is a cleared log.
  bool identified = false;
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool cleared = false;

  std::mutex lock;
  std::vector<BYTE> bytes;          // the file as read so far, whole records and a torn tail
  std::vector<std::size_t> starts;  // where each whole record starts in `bytes`
  std::size_t scanned = 0;          // `bytes` up to here is cut into whole records
  bool positioned = false;          // a read has set the position
  std::size_t next = 0;             // index into `starts` of the next sequential read
  bool nextBeforeFirst = false;     // a backwards read passed the oldest record

  // The change notification's thread and the events it sets.
  HANDLE notifier = nullptr;
  HANDLE stop = nullptr;
  HANDLE change = INVALID_HANDLE_VALUE;
  FileState seen;
  std::vector<HANDLE> events;
  bool pulsing = false;
};

std::mutex handlesLock;
std::vector<Log*> handles;

Log* Live(HANDLE handle) {
  std::lock_guard<std::mutex> guard(handlesLock);
  auto* log = static_cast<Log*>(handle);
  return std::find(handles.begin(), handles.end(), log) != handles.end() ? log : nullptr;
}

// Reads what the file gained since the last look and cuts the whole records out of it. A
// record still being written is left for a later look. Call with the log's lock held.
bool Refresh(Log& log) {
  HANDLE file = CreateFileW(log.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    if (!log.identified) {
      log.identified = true;
      log.volume = info.dwVolumeSerialNumber;
      log.indexHigh = info.nFileIndexHigh;
      log.indexLow = info.nFileIndexLow;
    } else if (info.dwVolumeSerialNumber != log.volume || info.nFileIndexHigh != log.indexHigh ||
               info.nFileIndexLow != log.indexLow) {
      log.cleared = true;
    }
  }
  if (log.cleared) {
    CloseHandle(file);
    return true;
  }
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(log.bytes.size());
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    BYTE chunk[65536];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) log.bytes.insert(log.bytes.end(), chunk, chunk + n);
  }
  CloseHandle(file);
  while (log.scanned + kFixedPartSize <= log.bytes.size()) {
    const BYTE* record = log.bytes.data() + log.scanned;
    const DWORD length = Get32(record);
    if (Get32(record + 4) != kSignature || length < kFixedPartSize + 4) break;  // not a record
    if (log.scanned + length > log.bytes.size()) break;                         // still being written
    if (Get32(record + length - 4) != length) break;
    log.starts.push_back(log.scanned);
    log.scanned += length;
  }
  return true;
}

DWORD NumberAt(const Log& log, std::size_t index) { return Get32(log.bytes.data() + log.starts[index] + 8); }
DWORD LengthAt(const Log& log, std::size_t index) { return Get32(log.bytes.data() + log.starts[index]); }

void HoldWhileAsked(const wchar_t* setting) {
  const std::wstring hold = Environment(setting);
  if (hold.empty() || !FileExists(hold)) return;
  OutputDebugStringA("test event log: holding a read");
  HANDLE held = CreateFileW((hold + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  while (FileExists(hold)) Sleep(50);
}

FileState StateOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
  return {ULONGLONG{data.nFileSizeHigh} << 32 | data.nFileSizeLow,
          ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime};
}

// Armed by NotifyChangeEventLog before it returns (the notification and the size it compares
// with), so a record written once the call has returned is never missed.
DWORD WINAPI NotifierThread(LPVOID parameter) {
  auto* log = static_cast<Log*>(parameter);
  HANDLE waits[2] = {log->change, log->stop};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
    const FileState now = StateOf(log->path);
    if (now != log->seen) {
      log->seen = now;
      std::lock_guard<std::mutex> guard(log->lock);
      for (HANDLE event : log->events) {
        if (log->pulsing) {
          PulseEvent(event);
          OutputDebugStringA("test event log: pulsed");
        } else {
          SetEvent(event);
        }
      }
    }
    if (!FindNextChangeNotification(log->change)) break;
  }
  return 0;
}

bool SameName(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

HANDLE WINAPI TestOpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName) {
  if (serverName != nullptr && serverName[0] != L'\0') {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (sourceName == nullptr ||
      !(SameName(sourceName, L"Security") || SameName(sourceName, L"Microsoft-Windows-Security-Auditing"))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::wstring path = Environment(L"GLIMMERPANE_TEST_SECURITY_LOG");
  if (path.empty() || !FileExists(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  wchar_t full[MAX_PATH];
  wchar_t* name = nullptr;
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, &name);
  if (n == 0 || n >= MAX_PATH || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* log = new Log;
  log->path = full;
  log->folder.assign(full, name);
  log->pulsing = Environment(L"GLIMMERPANE_TEST_PULSE_EVENT") == L"1";
  Refresh(*log);  // the file this handle reads is the one there now
  std::lock_guard<std::mutex> guard(handlesLock);
  handles.push_back(log);
  return log;
}

BOOL WINAPI TestCloseEventLog(HANDLE handle) {
  Log* log = Live(handle);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(handlesLock);
    handles.erase(std::find(handles.begin(), handles.end(), log));
  }
  if (log->notifier) {
    SetEvent(log->stop);
    WaitForSingleObject(log->notifier, INFINITE);
    CloseHandle(log->notifier);
    CloseHandle(log->stop);
    FindCloseChangeNotification(log->change);
  }
  delete log;
  return TRUE;
}

BOOL WINAPI TestGetOldestEventLogRecord(HANDLE handle, PDWORD oldestRecord) {
  Log* log = Live(handle);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(log->lock);
  Refresh(*log);
  *oldestRecord = log->starts.empty() ? 0 : NumberAt(*log, 0);
  return TRUE;
}

BOOL WINAPI TestGetNumberOfEventLogRecords(HANDLE handle, PDWORD numberOfRecords) {
  Log* log = Live(handle);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(log->lock);
  Refresh(*log);
  *numberOfRecords = static_cast<DWORD>(log->starts.size());
  return TRUE;
}

BOOL WINAPI TestReadEventLogW(HANDLE handle, DWORD readFlags, DWORD recordOffset, LPVOID buffer,
                              DWORD numberOfBytesToRead, DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
  Log* log = Live(handle);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool sequential = (readFlags & EVENTLOG_SEQUENTIAL_READ) != 0;
  const bool seek = (readFlags & EVENTLOG_SEEK_READ) != 0;
  const bool forwards = (readFlags & EVENTLOG_FORWARDS_READ) != 0;
  const bool backwards = (readFlags & EVENTLOG_BACKWARDS_READ) != 0;
  if (sequential == seek || forwards == backwards || buffer == nullptr || bytesRead == nullptr ||
      minNumberOfBytesNeeded == nullptr || numberOfBytesToRead > kMaxReadSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesRead = 0;
  *minNumberOfBytesNeeded = 0;

  std::unique_lock<std::mutex> guard(log->lock);
  Refresh(*log);
  if (log->cleared) {
    SetLastError(ERROR_EVENTLOG_FILE_CHANGED);
    return FALSE;
  }
  const std::size_t count = log->starts.size();

  // The index of the first record to hand over; `count` when there is none.
  std::size_t first = count;
  if (seek) {
    if (count == 0 || recordOffset < NumberAt(*log, 0) || recordOffset - NumberAt(*log, 0) >= count) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    first = recordOffset - NumberAt(*log, 0);
  } else if (!log->positioned) {
    first = forwards ? 0 : (count == 0 ? count : count - 1);
  } else if (!(backwards && log->nextBeforeFirst)) {
    first = log->next;
  }
  if (first >= count) {
    if (sequential) {
      // The end is met, and stays the answer however long the test holds the read.
      guard.unlock();
      HoldWhileAsked(L"GLIMMERPANE_TEST_END_HOLD");
    }
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  if (LengthAt(*log, first) > numberOfBytesToRead) {
    *minNumberOfBytesNeeded = LengthAt(*log, first);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }

  if (sequential) {
    // A record is being read: the test may keep it so for as long as it likes.
    guard.unlock();
    HoldWhileAsked(L"GLIMMERPANE_TEST_READ_HOLD");
    guard.lock();
  }

  auto* out = static_cast<BYTE*>(buffer);
  DWORD filled = 0;
  std::size_t at = first;
  bool beforeFirst = false;
  for (;;) {
    const DWORD length = LengthAt(*log, at);
    if (filled + length > numberOfBytesToRead) break;
    std::memcpy(out + filled, log->bytes.data() + log->starts[at], length);
    filled += length;
    if (forwards) {
      ++at;
      if (at >= count) break;
    } else {
      if (at == 0) {
        beforeFirst = true;
        break;
      }
      --at;
    }
  }
  log->positioned = true;
  log->next = at;
  log->nextBeforeFirst = beforeFirst;
  *bytesRead = filled;
  return TRUE;
}

BOOL WINAPI TestNotifyChangeEventLog(HANDLE handle, HANDLE event) {
  Log* log = Live(handle);
  if (!log || event == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(log->lock);
    log->events.push_back(event);
  }
  if (!log->notifier) {
    log->change = FindFirstChangeNotificationW(
        log->folder.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME);
    if (log->change == INVALID_HANDLE_VALUE) return FALSE;
    log->seen = StateOf(log->path);
    log->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    log->notifier = log->stop ? CreateThread(nullptr, 0, NotifierThread, log, 0, nullptr) : nullptr;
    if (!log->notifier) {
      DWORD error = GetLastError();
      if (log->stop) CloseHandle(log->stop);
      FindCloseChangeNotification(log->change);
      log->stop = nullptr;
      log->change = INVALID_HANDLE_VALUE;
      SetLastError(error);
      return FALSE;
    }
  }
  // For the tests: from here on every record written to the log reaches the program.
  OutputDebugStringA("test event log: change notification armed");
  return TRUE;
}

}  // namespace

// The import pointers the program's calls go through (see the top of this file).
extern "C" {
decltype(&OpenEventLogW) __imp_OpenEventLogW = &TestOpenEventLogW;
decltype(&CloseEventLog) __imp_CloseEventLog = &TestCloseEventLog;
decltype(&GetOldestEventLogRecord) __imp_GetOldestEventLogRecord = &TestGetOldestEventLogRecord;
decltype(&GetNumberOfEventLogRecords) __imp_GetNumberOfEventLogRecords = &TestGetNumberOfEventLogRecords;
decltype(&ReadEventLogW) __imp_ReadEventLogW = &TestReadEventLogW;
decltype(&NotifyChangeEventLog) __imp_NotifyChangeEventLog = &TestNotifyChangeEventLog;
}
