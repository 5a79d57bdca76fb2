// SPDX-License-Identifier: MIT
// The system API as the program uses it: types, constants and functions of the Windows
// kernel and event-log services. On Windows this is the system's own API; elsewhere the
// declarations below are ours, written from the documented behaviour, and implemented by
// the layer in linux/.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else

#include <cstddef>
#include <cstdint>

// Calling conventions exist only on Windows.
#define WINAPI

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using CHAR = char;
// Wide text is wchar_t on both platforms so that L"..." literals compile unchanged. It is
// 16 bits on Windows and 32 bits here; the event-log records themselves always carry UTF-16,
// which code reads as 16-bit units from the record's bytes, never as WCHAR.
using WCHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HMODULE = void*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// Error codes (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
// The log was cleared or replaced since the handle was opened: the handle reads no more.
constexpr DWORD ERROR_EVENTLOG_FILE_CHANGED = 1503;

// Waiting.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// LoadLibraryExW flags.
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

// ReadEventLogW flags.
constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// Event types.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// The fixed part of one event-log record. The variable part follows it in the same buffer:
// the source name and computer name (NUL-terminated UTF-16), the user SID, the insertion
// strings (UTF-16, each NUL-terminated), the event data, padding to a DWORD boundary and a
// trailing copy of Length.
struct EVENTLOGRECORD {
  DWORD Length;
  DWORD Reserved;  // always 0x654c664c ("LfLe")
  DWORD RecordNumber;
  DWORD TimeGenerated;
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
};
using PEVENTLOGRECORD = EVENTLOGRECORD*;

// Kernel services.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD code);
LPSTR WINAPI GetCommandLineA();
void WINAPI OutputDebugStringA(LPCSTR text);
void WINAPI OutputDebugStringW(LPCWSTR text);
void WINAPI Sleep(DWORD milliseconds);
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD creationFlags,
                           LPDWORD threadId);
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCWSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE handle);
HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL WINAPI FreeLibrary(HMODULE module);

// Power requests: ES_CONTINUOUS with ES_DISPLAY_REQUIRED keeps the display on (no blanking,
// no power-saving) until a later call without ES_DISPLAY_REQUIRED or the end of the process.
// Returns the state before the call, or 0 on failure.
using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000u;
EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags);

// Event log.
HANDLE WINAPI OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL WINAPI CloseEventLog(HANDLE log);
BOOL WINAPI GetOldestEventLogRecord(HANDLE log, PDWORD oldestRecord);
BOOL WINAPI GetNumberOfEventLogRecords(HANDLE log, PDWORD numberOfRecords);
BOOL WINAPI ReadEventLogW(HANDLE log, DWORD readFlags, DWORD recordOffset, LPVOID buffer,
                          DWORD numberOfBytesToRead, DWORD* bytesRead, DWORD* minNumberOfBytesNeeded);
BOOL WINAPI NotifyChangeEventLog(HANDLE log, HANDLE event);

#endif

// Wide formatted printing to standard output, as the C runtime's wprintf does on Windows.
// Where wprintf would switch standard output to wide orientation and silently drop every
// narrow write after it (and the other way round), the layer formats and writes bytes (UTF-8).
// Pass 32-bit codes for %lu as unsigned long: DWORD is not unsigned long everywhere.
int StdoutPrintfW(const wchar_t* format, ...);

static_assert(sizeof(EVENTLOGRECORD) == 56, "the fixed part of an event record is 56 bytes");
