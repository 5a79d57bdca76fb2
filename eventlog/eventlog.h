// The security audit watcher: a background thread that follows the security event log and
// turns every recorded access to a ".pxp" file into a picture request for the window.
//
// Everything here talks to the system only through winapi.h, so the same code runs over the
// real Windows event log and over the Linux audit trail, and tests can put a scripted system
// underneath it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "winapi.h"

// --- Record filter -------------------------------------------------------------------------

// For one event record of `n` bytes: when it is an object-access record (code 4663 from the
// security auditing source) whose text names a ".pxp" file, returns the bare file name with
// ".bmp" appended, provided that bitmap exists in the current directory. Returns nothing for
// every other record, and never reads outside the `n` bytes.
std::optional<std::string> BitmapPathForRecord(const BYTE* record, DWORD n);

// --- Record buffers ------------------------------------------------------------------------

// Every allocation, grow and release of a record buffer goes through one function with the
// contract of realloc, except that a size of 0 releases `block` and returns nullptr. It can be
// swapped (tests make a grow fail or count live buffers); passing nullptr restores the heap.
// Returns the function in use before.
using RecordMemoryFunction = void* (*)(void* block, std::size_t size);
RecordMemoryFunction SetRecordMemoryFunction(RecordMemoryFunction function);

// The caller's slot for the record last read. It owns at most one heap block at a time and
// releases it when it goes out of scope.
class RecordBuffer {
 public:
  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer();

  BYTE* Data() const { return data_; }
  DWORD Size() const { return size_; }

  // Releases the block held, then takes a fresh one of `size` bytes. False when none could be
  // had; the slot is then empty.
  bool Allocate(DWORD size);
  // Enlarges the block to `size` bytes. False when that fails; the slot keeps its block.
  bool Grow(DWORD size);
  void Release();

 private:
  BYTE* data_ = nullptr;
  DWORD size_ = 0;
};

// --- Event-log reading ---------------------------------------------------------------------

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

// --- Watcher thread ------------------------------------------------------------------------

// Loads the system's audit message module as data; nullptr when it is missing.
HMODULE GetMessageResources();

// One pass over the records added since the last pass; every match becomes a request in the
// picture slot at `destination`. 0 on success (including "nothing new").
DWORD DumpNewRecords(HANDLE log, char* destination);

// Sets up the log and its change notification, then runs a pass on every change until
// something fails. Returns only then, with every handle it opened closed.
void MonitorSecurityLog(char* destination);

// The thread's entry: `parameter` is the address of the form's requested-picture field. The
// watcher writes to it only through the picture slot, so it is safe if the form goes first.
DWORD WINAPI WatcherThreadProc(LPVOID parameter);
