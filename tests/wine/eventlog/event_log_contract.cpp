// SPDX-License-Identifier: MIT
// Holds the test event log (test_event_log.cpp) to the documented contract of the event-log
// functions, for the calls the program does not make itself: several whole records in one
// read, backwards reads, seeks, a buffer too small, the end of the log, bad flags and handles.
// A console program run under Wine by test_eventlog.py on a log of three records that
// write_security_log wrote; it prints one line per failed check and exits 1 if any failed.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s (last error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    ++failures;
  }
}

DWORD Get32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// The record numbers of the records in the first `n` bytes of `buffer`.
std::vector<DWORD> Numbers(const BYTE* buffer, DWORD n) {
  std::vector<DWORD> numbers;
  for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= n; at += Get32(buffer + at)) numbers.push_back(Get32(buffer + at + 8));
  return numbers;
}

}  // namespace

int main() {
  HANDLE log = OpenEventLogW(nullptr, L"Security");
  Check(log != nullptr, "OpenEventLogW opens the Security log");
  if (!log) return 1;
  Check(OpenEventLogW(L"\\\\elsewhere", L"Security") == nullptr, "a remote computer is refused");

  DWORD oldest = 0, count = 0;
  Check(GetOldestEventLogRecord(log, &oldest) && oldest == 1, "the oldest record is 1");
  Check(GetNumberOfEventLogRecords(log, &count) && count == 3, "the log holds 3 records");

  static BYTE buffer[0x10000];
  DWORD read = 0, needed = 0;
  const DWORD forwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

  // Too small for the first record: the size it needs, and the position unmoved.
  SetLastError(0);
  Check(!ReadEventLogW(log, forwards, 0, buffer, sizeof(EVENTLOGRECORD), &read, &needed) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && read == 0 && needed > sizeof(EVENTLOGRECORD),
        "a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed");
  const DWORD first = needed;
  Check(ReadEventLogW(log, forwards, 0, buffer, first, &read, &needed) && read == first &&
            Numbers(buffer, read) == std::vector<DWORD>{1},
        "a buffer of the size needed reads record 1 whole");
  // The rest in one call: every whole record that fits.
  Check(ReadEventLogW(log, forwards, 0, buffer, sizeof buffer, &read, &needed) &&
            Numbers(buffer, read) == std::vector<DWORD>({2, 3}),
        "one read hands over records 2 and 3");
  SetLastError(0);
  Check(!ReadEventLogW(log, forwards, 0, buffer, sizeof buffer, &read, &needed) &&
            GetLastError() == ERROR_HANDLE_EOF && read == 0,
        "past the last record: ERROR_HANDLE_EOF");

  // A seek, then on backwards from it.
  const DWORD seekBackwards = EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ;
  SetLastError(0);
  Check(!ReadEventLogW(log, seekBackwards, 2, buffer, sizeof(EVENTLOGRECORD), &read, &needed) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER,
        "a seek with a buffer too small fails with ERROR_INSUFFICIENT_BUFFER");
  Check(ReadEventLogW(log, seekBackwards, 2, buffer, needed, &read, &needed) &&
            Numbers(buffer, read) == std::vector<DWORD>{2},
        "a seek to record 2 reads it");
  Check(ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer, sizeof buffer, &read,
                      &needed) &&
            Numbers(buffer, read) == std::vector<DWORD>{1},
        "a backwards read after it reads record 1");
  SetLastError(0);
  Check(!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer, sizeof buffer, &read,
                       &needed) &&
            GetLastError() == ERROR_HANDLE_EOF,
        "before the first record: ERROR_HANDLE_EOF");
  SetLastError(0);
  Check(!ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 4, buffer, sizeof buffer, &read, &needed) &&
            GetLastError() == ERROR_INVALID_PARAMETER,
        "a seek to a record the log does not hold: ERROR_INVALID_PARAMETER");

  // Flags and sizes the functions refuse.
  const DWORD bad[] = {EVENTLOG_SEQUENTIAL_READ, EVENTLOG_FORWARDS_READ,
                       EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ,
                       EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ};
  for (DWORD flags : bad) {
    SetLastError(0);
    Check(!ReadEventLogW(log, flags, 1, buffer, sizeof buffer, &read, &needed) &&
              GetLastError() == ERROR_INVALID_PARAMETER,
          "flags without one way to read and one direction: ERROR_INVALID_PARAMETER");
  }
  std::vector<BYTE> large(0x80000);
  SetLastError(0);
  Check(!ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, large.data(), 0x80000, &read, &needed) &&
            GetLastError() == ERROR_INVALID_PARAMETER,
        "a buffer larger than 0x7FFFF bytes: ERROR_INVALID_PARAMETER");

  Check(CloseEventLog(log), "CloseEventLog closes the log");
  SetLastError(0);
  Check(!ReadEventLogW(log, forwards, 0, buffer, sizeof buffer, &read, &needed) && GetLastError() == ERROR_INVALID_HANDLE,
        "a closed handle: ERROR_INVALID_HANDLE");
  SetLastError(0);
  Check(!CloseEventLog(log) && GetLastError() == ERROR_INVALID_HANDLE, "a second close: ERROR_INVALID_HANDLE");

  std::printf("%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
