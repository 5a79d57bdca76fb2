// SPDX-License-Identifier: MIT
// Event-log reading: the newest record's number, one record at a time into a buffer that
// grows to fit, and the seek past the newest record.
#pragma once

#include "record_buffer.h"
#include "winapi.h"

struct LastRecordNumber {
  DWORD status;  // 0 on success, otherwise the system's error code
  DWORD number;  // oldest + count - 1; meaningful only on success
};

struct RecordRead {
  DWORD bytesRead;  // > 0 exactly when status is 0
  DWORD status;     // 0, ERROR_HANDLE_EOF at the end of the log, or the failure's code
};

LastRecordNumber GetLastRecordNumber(HANDLE log);

// Reads one record into a fresh buffer in `slot`, growing it to the size the record needs.
RecordRead ReadRecord(HANDLE log, RecordBuffer& slot, DWORD recordOffset, DWORD readFlags);

// Moves the log's sequential read position past the newest record. 0 on success.
DWORD SeekToLastRecord(HANDLE log);
