// SPDX-License-Identifier: MIT
// Writes every record the layer makes of a log to standard output, all of them read forwards,
// with the oldest number and count first. Two builds of the layer that dump the same bytes for
// the same log read it alike. (Backward reads and seeks re-read the log from its start each
// time, which is quadratic over a whole log, so they are left to the tests.)
//   dump_records LOG > records.bin
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winapi.h"

namespace {

void Put(const void* p, std::size_t n) { std::fwrite(p, 1, n, stdout); }

// Reads in `flags` order until the end; a buffer too small is grown as the program grows it.
void ReadThrough(HANDLE log, DWORD flags, DWORD size) {
  std::vector<BYTE> buffer(size);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, flags, 0, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
      DWORD error = GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        continue;
      }
      Put(&error, sizeof error);
      return;
    }
    Put(buffer.data(), read);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  setenv("GLIMMERPANE_AUDIT_LOG", argv[1], 1);
  HANDLE log = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
  if (!log) return 1;
  DWORD oldest = 0, count = 0;
  GetOldestEventLogRecord(log, &oldest);
  GetNumberOfEventLogRecords(log, &count);
  Put(&oldest, sizeof oldest);
  Put(&count, sizeof count);
  ReadThrough(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 1 << 16);
  CloseEventLog(log);
  return 0;
}
