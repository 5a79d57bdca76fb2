// SPDX-License-Identifier: MIT
// Thin layers over the event-log functions: the newest record's number, one record read into
// a buffer that grows to fit, and the seek past the newest record.
#include "log_reading.h"

namespace {
// No record fits in its fixed part alone, so the first read of every record only learns the
// size it needs.
constexpr DWORD kFirstReadSize = sizeof(EVENTLOGRECORD);
}  // namespace

LastRecordNumber GetLastRecordNumber(HANDLE log) {
  DWORD oldest = 0;
  if (!GetOldestEventLogRecord(log, &oldest)) {
    DWORD status = GetLastError();
    StdoutPrintfW(L"GetOldestEventLogRecord failed with %lu.\n", static_cast<unsigned long>(status));
    return {status, 0};
  }
  DWORD count = 0;
  if (!GetNumberOfEventLogRecords(log, &count)) {
    DWORD status = GetLastError();
    StdoutPrintfW(L"GetNumberOfEventLogRecords failed with %lu.\n",
                  static_cast<unsigned long>(status));
    return {status, 0};
  }
  // Unsigned on purpose: an empty log yields oldest - 1, which the seek then fails to read.
  return {ERROR_SUCCESS, oldest + count - 1};
}

RecordRead ReadRecord(HANDLE log, RecordBuffer& slot, DWORD recordOffset, DWORD readFlags) {
  if (!slot.Allocate(kFirstReadSize)) return {0, ERROR_NOT_ENOUGH_MEMORY};

  DWORD bytesRead = 0;
  DWORD bytesNeeded = 0;
  if (ReadEventLogW(log, readFlags, recordOffset, slot.Data(), kFirstReadSize, &bytesRead,
                    &bytesNeeded)) {
    return {bytesRead, ERROR_SUCCESS};
  }

  DWORD status = GetLastError();
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    if (!slot.Grow(bytesNeeded)) {
      StdoutPrintfW(L"Failed to reallocate memory for the record buffer (%d bytes).\n",
                    static_cast<int>(bytesNeeded));
      return {0, status};
    }
    if (!ReadEventLogW(log, readFlags, recordOffset, slot.Data(), bytesNeeded, &bytesRead,
                       &bytesNeeded)) {
      status = GetLastError();
      StdoutPrintfW(L"Second ReadEventLog failed with %lu.\n", static_cast<unsigned long>(status));
      return {0, status};
    }
    return {bytesRead, ERROR_SUCCESS};
  }
  if (status == ERROR_HANDLE_EOF) return {0, status};  // the normal end of a pass: no noise

  StdoutPrintfW(L"ReadEventLog failed with %lu.\n", static_cast<unsigned long>(status));
  return {0, status};
}

DWORD SeekToLastRecord(HANDLE log) {
  LastRecordNumber last = GetLastRecordNumber(log);
  if (last.status != ERROR_SUCCESS) {
    OutputDebugStringW(L"GetLastRecordNumber failed.\n");
    return last.status;
  }

  // Reading the newest record by number leaves the sequential position right after it.
  RecordBuffer slot;
  RecordRead read = ReadRecord(log, slot, last.number, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ);
  DWORD result = 0;
  if (read.bytesRead == 0) {
    OutputDebugStringW(L"ReadRecord failed seeking to record\n");
    result = 1;
  }
  slot.Release();
  return result;
}
