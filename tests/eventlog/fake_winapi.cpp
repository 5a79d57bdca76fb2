// SPDX-License-Identifier: MIT
#include "fake_winapi.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>

namespace fake {
namespace {

System state;
std::mutex linesLock;  // a thread started through CreateThread may write lines too
std::uintptr_t nextHandle = 0x1000;
thread_local DWORD lastError = ERROR_SUCCESS;

HANDLE NewHandle() { return reinterpret_cast<HANDLE>(nextHandle += 0x10); }

void AddLine(Channel channel, std::wstring text) {
  std::lock_guard<std::mutex> guard(linesLock);
  state.lines.push_back({channel, std::move(text)});
}

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

}  // namespace

System& State() { return state; }

void Reset() {
  std::lock_guard<std::mutex> guard(linesLock);
  state = System{};
}

}  // namespace fake

using fake::state;

DWORD WINAPI GetLastError() { return fake::lastError; }
void WINAPI SetLastError(DWORD code) { fake::lastError = code; }

LPSTR WINAPI GetCommandLineA() {
  static char line[] = "glimmerpane";
  return line;
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  std::wstring wide;
  for (const char* p = text; *p != '\0'; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  fake::AddLine(fake::Channel::DebugA, wide);
}

void WINAPI OutputDebugStringW(LPCWSTR text) { fake::AddLine(fake::Channel::DebugW, text); }

int StdoutPrintfW(const wchar_t* format, ...) {
  wchar_t text[4096];
  va_list args;
  va_start(args, format);
  int n = std::vswprintf(text, sizeof text / sizeof text[0], format, args);
  va_end(args);
  if (n < 0) return n;
  fake::AddLine(fake::Channel::Stdout, std::wstring(text, static_cast<std::size_t>(n)));
  return n;
}

void WINAPI Sleep(DWORD milliseconds) {
  state.calls.push_back("Sleep");
  state.sleeps.push_back(milliseconds);
  state.linesBeforeSleep = state.lines.size();
  if (state.onSleep) {
    auto onSleep = state.onSleep;  // it may script a new one
    onSleep(state.sleeps.size());
  }
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE routine,
                           LPVOID parameter, DWORD, LPDWORD threadId) {
  std::thread(routine, parameter).detach();
  if (threadId != nullptr) *threadId = 1;
  return fake::NewHandle();
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCWSTR name) {
  state.calls.push_back("CreateEventW");
  state.eventManualReset = manualReset;
  state.eventInitiallySet = initialState;
  state.eventNamed = name != nullptr;
  if (state.eventError != 0) {
    fake::Fail(state.eventError);
    return nullptr;
  }
  HANDLE event = fake::NewHandle();
  state.liveEvents.insert(event);
  return event;
}

BOOL WINAPI SetEvent(HANDLE event) {
  state.calls.push_back("SetEvent");
  return state.liveEvents.count(event) != 0 ? TRUE : fake::Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI ResetEvent(HANDLE event) {
  state.calls.push_back("ResetEvent");
  state.readsAtReset.push_back(state.reads.size());
  return state.liveEvents.count(event) != 0 ? TRUE : fake::Fail(ERROR_INVALID_HANDLE);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  state.calls.push_back("WaitForSingleObject");
  state.waitTimeouts.push_back(milliseconds);
  if (state.liveEvents.count(handle) == 0 || state.wakes.empty()) {
    fake::Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  fake::Wake wake = std::move(state.wakes.front());
  state.wakes.pop_front();
  if (wake.before) wake.before();
  if (wake.result == WAIT_FAILED) fake::Fail(ERROR_INVALID_HANDLE);
  return wake.result;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (state.liveEvents.erase(handle) != 0) {
    state.calls.push_back("CloseHandle(event)");
    return TRUE;
  }
  state.calls.push_back("CloseHandle(other)");
  return fake::Fail(ERROR_INVALID_HANDLE);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  state.calls.push_back("LoadLibraryExW");
  state.loadedModuleName = fileName;
  state.loadedModuleFlags = flags;
  if (state.moduleError != 0) {
    fake::Fail(state.moduleError);
    return nullptr;
  }
  HMODULE module = fake::NewHandle();
  state.liveModules.insert(module);
  return module;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  state.calls.push_back("FreeLibrary");
  return state.liveModules.erase(module) != 0 ? TRUE : fake::Fail(ERROR_INVALID_HANDLE);
}

HANDLE WINAPI OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName) {
  state.calls.push_back("OpenEventLogW");
  state.openedWithServerName = serverName != nullptr;
  state.openedSource = sourceName;
  if (state.openError != 0) {
    fake::Fail(state.openError);
    return nullptr;
  }
  HANDLE log = fake::NewHandle();
  state.liveLogs.insert(log);
  return log;
}

BOOL WINAPI CloseEventLog(HANDLE log) {
  state.calls.push_back("CloseEventLog");
  return state.liveLogs.erase(log) != 0 ? TRUE : fake::Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI GetOldestEventLogRecord(HANDLE log, PDWORD oldestRecord) {
  if (state.liveLogs.count(log) == 0) return fake::Fail(ERROR_INVALID_HANDLE);
  if (state.oldestError != 0) return fake::Fail(state.oldestError);
  *oldestRecord = state.oldest;
  return TRUE;
}

BOOL WINAPI GetNumberOfEventLogRecords(HANDLE log, PDWORD numberOfRecords) {
  if (state.liveLogs.count(log) == 0) return fake::Fail(ERROR_INVALID_HANDLE);
  if (state.countError != 0) return fake::Fail(state.countError);
  *numberOfRecords = static_cast<DWORD>(state.records.size());
  return TRUE;
}

BOOL WINAPI ReadEventLogW(HANDLE log, DWORD readFlags, DWORD recordOffset, LPVOID buffer,
                          DWORD numberOfBytesToRead, DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
  state.reads.push_back({readFlags, recordOffset, numberOfBytesToRead});
  *bytesRead = 0;
  *minNumberOfBytesNeeded = 0;
  if (state.liveLogs.count(log) == 0) return fake::Fail(ERROR_INVALID_HANDLE);
  auto scripted = state.failRead.find(state.reads.size());
  if (scripted != state.failRead.end()) return fake::Fail(scripted->second);

  std::size_t index;
  if (readFlags == (EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ)) {
    if (recordOffset < state.oldest || recordOffset - state.oldest >= state.records.size()) {
      return fake::Fail(ERROR_INVALID_PARAMETER);
    }
    index = recordOffset - state.oldest;
  } else if (readFlags == (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ)) {
    if (state.readPosition >= state.records.size()) return fake::Fail(ERROR_HANDLE_EOF);
    index = state.readPosition;
  } else {
    return fake::Fail(ERROR_INVALID_PARAMETER);  // no caller reads backwards
  }

  const std::vector<BYTE>& record = state.records[index];
  if (record.size() > numberOfBytesToRead) {
    *minNumberOfBytesNeeded = static_cast<DWORD>(record.size());
    return fake::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, record.data(), record.size());
  *bytesRead = static_cast<DWORD>(record.size());
  state.readPosition = index + 1;
  return TRUE;
}

BOOL WINAPI NotifyChangeEventLog(HANDLE log, HANDLE event) {
  state.calls.push_back("NotifyChangeEventLog");
  state.notifiedLogAndEvent = state.liveLogs.count(log) != 0 && state.liveEvents.count(event) != 0;
  if (state.notifyError != 0) return fake::Fail(state.notifyError);
  return TRUE;
}
