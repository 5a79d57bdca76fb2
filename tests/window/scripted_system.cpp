// SPDX-License-Identifier: MIT
#include "scripted_system.h"

#include "winapi.h"

namespace {
std::string rawCommandLine = "glimmerpane";
}

void SetRawCommandLine(const std::string& line) { rawCommandLine = line; }

std::vector<std::string>& DebugMessages() {
  static std::vector<std::string> messages;
  return messages;
}

LPSTR WINAPI GetCommandLineA() { return rawCommandLine.data(); }

void WINAPI OutputDebugStringA(LPCSTR text) { DebugMessages().emplace_back(text ? text : ""); }

// The watcher's side of the system. The window only starts the watcher; these tests look at
// that start and never run the thread, so the rest of the system simply fails.
std::vector<ThreadStart>& ThreadStarts() {
  static std::vector<ThreadStart> starts;
  return starts;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                           DWORD, LPDWORD) {
  ThreadStarts().push_back({routine, parameter});
  return nullptr;  // as if it failed: the form must not depend on the handle
}

std::vector<EXECUTION_STATE>& ExecutionStateRequests() {
  static std::vector<EXECUTION_STATE> requests;
  return requests;
}

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags) {
  static EXECUTION_STATE standing = ES_CONTINUOUS;
  const EXECUTION_STATE before = standing;
  ExecutionStateRequests().push_back(flags);
  if (flags & ES_CONTINUOUS) standing = flags;
  return before;
}

DWORD WINAPI GetLastError() { return ERROR_INVALID_HANDLE; }
void WINAPI SetLastError(DWORD) {}
void WINAPI OutputDebugStringW(LPCWSTR) {}
int StdoutPrintfW(const wchar_t*, ...) { return 0; }
void WINAPI Sleep(DWORD) {}
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) { return nullptr; }
BOOL WINAPI SetEvent(HANDLE) { return FALSE; }
BOOL WINAPI ResetEvent(HANDLE) { return FALSE; }
DWORD WINAPI WaitForSingleObject(HANDLE, DWORD) { return WAIT_FAILED; }
BOOL WINAPI CloseHandle(HANDLE) { return FALSE; }
HMODULE WINAPI LoadLibraryExW(LPCWSTR, HANDLE, DWORD) { return nullptr; }
BOOL WINAPI FreeLibrary(HMODULE) { return FALSE; }
HANDLE WINAPI OpenEventLogW(LPCWSTR, LPCWSTR) { return nullptr; }
BOOL WINAPI CloseEventLog(HANDLE) { return FALSE; }
BOOL WINAPI GetOldestEventLogRecord(HANDLE, PDWORD) { return FALSE; }
BOOL WINAPI GetNumberOfEventLogRecords(HANDLE, PDWORD) { return FALSE; }
BOOL WINAPI ReadEventLogW(HANDLE, DWORD, DWORD, LPVOID, DWORD, DWORD*, DWORD*) { return FALSE; }
BOOL WINAPI NotifyChangeEventLog(HANDLE, HANDLE) { return FALSE; }
