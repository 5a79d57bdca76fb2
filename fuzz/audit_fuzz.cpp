// SPDX-License-Identifier: MIT
// Arbitrary log text and bytes through the whole event-log path: the input is written as the
// audit log, opened the way the program opens it, and read record by record in every way the
// API allows. Every record must be well formed (its own length at both ends, strings and data
// inside it, numbers contiguous), whatever the log holds. The same bytes also go straight
// through the translation of one event, as the log hands an event's lines over.
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "line_head.h"
#include "record_translator.h"
#include "winapi.h"

namespace {

constexpr DWORD kSignature = 0x654c664cu;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_audit: %s\n", what);
    std::abort();
  }
}

DWORD At(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A UTF-16 string that starts at `offset` must end inside the record; returns where the next
// one starts.
DWORD WideStringEnd(const BYTE* record, DWORD offset, DWORD end) {
  for (DWORD at = offset; at + 1 < end; at += 2)
    if (record[at] == 0 && record[at + 1] == 0) return at + 2;
  Check(false, "string runs past the record");
  return end;
}

// Checks one record at `record` (with `available` bytes after it); returns its length.
DWORD CheckRecord(const BYTE* record, DWORD available, DWORD number) {
  Check(available >= sizeof(EVENTLOGRECORD) + 4, "record shorter than its fixed part");
  EVENTLOGRECORD head;
  std::memcpy(&head, record, sizeof head);
  Check(head.Length >= sizeof(EVENTLOGRECORD) + 4 && head.Length <= available, "Length out of range");
  Check(head.Length % 4 == 0, "Length not a multiple of four");
  Check(head.Reserved == kSignature, "signature");
  Check(head.RecordNumber == number, "record numbers not contiguous");
  Check(At(record + head.Length - 4) == head.Length, "trailing length copy");
  DWORD body = head.Length - 4;
  DWORD names = WideStringEnd(record, sizeof(EVENTLOGRECORD), body);  // source
  names = WideStringEnd(record, names, body);                           // computer
  Check(head.UserSidLength == 0 || (head.UserSidOffset >= names && head.UserSidOffset <= body &&
                                    head.UserSidLength <= body - head.UserSidOffset),
        "user SID outside the record");
  Check(head.StringOffset >= sizeof(EVENTLOGRECORD) && head.StringOffset <= body, "StringOffset");
  DWORD at = head.StringOffset;
  for (WORD i = 0; i < head.NumStrings; ++i) at = WideStringEnd(record, at, body);
  Check(head.DataOffset <= body && head.DataLength <= body - head.DataOffset, "data outside the record");
  return head.Length;
}

// Seek reads of every record, each into a buffer of exactly the size asked for (so any
// write past it is seen), after a first try with too small a buffer.
void SeekThrough(HANDLE log, DWORD oldest, DWORD count) {
  for (DWORD n = oldest; n - oldest < count; ++n) {
    BYTE small[8];
    DWORD read = 0, needed = 0;
    BOOL ok = ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, n, small, sizeof small, &read, &needed);
    Check(!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER, "a record fit into eight bytes");
    Check(needed >= sizeof(EVENTLOGRECORD) + 4 && needed < (1u << 26), "needed size");
    std::vector<BYTE> buffer(needed);
    ok = ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, n, buffer.data(), needed, &read, &needed);
    Check(ok && read == buffer.size(), "seek read of the size asked for");
    Check(CheckRecord(buffer.data(), read, n) == read, "one record per seek read");
  }
  BYTE buffer[256];
  DWORD read = 0, needed = 0;
  Check(!ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest + count, buffer, sizeof buffer,
                       &read, &needed),
        "seek read past the end");
}

// A seek read of the record at one end, then sequential reads from there through the whole
// log in one direction; the records come in order and every one comes once.
void ReadAll(HANDLE log, DWORD direction, DWORD oldest, DWORD count) {
  std::vector<BYTE> buffer(2048);
  DWORD seen = 0;
  DWORD next = direction == EVENTLOG_FORWARDS_READ ? oldest : oldest + count - 1;
  DWORD flags = EVENTLOG_SEEK_READ | direction;
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, flags, next, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
      DWORD error = GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) {
        Check(needed > buffer.size(), "asked for less than the buffer had");
        buffer.resize(needed);
        continue;
      }
      Check(error == ERROR_HANDLE_EOF, "sequential read failed other than at the end");
      break;
    }
    flags = EVENTLOG_SEQUENTIAL_READ | direction;
    Check(read > 0 && read <= buffer.size(), "bytes read");
    for (DWORD at = 0; at < read; ++seen) {
      at += CheckRecord(buffer.data() + at, read - at, next);
      next = direction == EVENTLOG_FORWARDS_READ ? next + 1 : next - 1;
    }
  }
  Check(seen == count, "sequential read saw a different number of records");
}

void ThroughTheLog(const std::uint8_t* data, std::size_t size) {
  static std::string path;
  if (path.empty()) {
    char cwd[4096];
    Check(getcwd(cwd, sizeof cwd) != nullptr, "getcwd");
    path = std::string(cwd) + "/fuzz_audit.log";
    setenv("GLIMMERPANE_AUDIT_LOG", path.c_str(), 1);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "cannot write the log");
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A log that has been quiet a while: events still missing their closing record count as
  // whole, so the last lines are read too.
  struct timeval past[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  utimes(path.c_str(), past);

  const wchar_t* source = L"Security";
  HANDLE log = OpenEventLogW(nullptr, source);
  Check(log != nullptr, "open");
  DWORD oldest = 0, count = 0;
  Check(GetOldestEventLogRecord(log, &oldest) && GetNumberOfEventLogRecords(log, &count), "counts");
  Check(count <= size / 16 + 1, "more records than the log can hold");
  SeekThrough(log, oldest, count);
  if (count > 0) {
    ReadAll(log, EVENTLOG_FORWARDS_READ, oldest, count);
    ReadAll(log, EVENTLOG_BACKWARDS_READ, oldest, count);
  }
  CloseEventLog(log);
  // A fresh handle's first sequential read starts at the oldest record going forwards.
  log = OpenEventLogW(nullptr, source);
  Check(log != nullptr, "second open");
  BYTE buffer[4096];
  DWORD read = 0, needed = 0;
  if (ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer, sizeof buffer, &read, &needed))
    CheckRecord(buffer, read, oldest);
  else
    Check(count == 0 ? GetLastError() == ERROR_HANDLE_EOF : GetLastError() == ERROR_INSUFFICIENT_BUFFER,
          "first sequential read");
  CloseEventLog(log);
}

// The lines of the first event in the input, as the log would hand them to the translator.
void DirectTranslation(const std::uint8_t* data, std::size_t size) {
  static winapi_linux::RecordTranslator translator;
  const char* text = reinterpret_cast<const char*>(data);
  auditformat::AuditEvent event;
  for (std::size_t start = 0; start < size;) {
    const void* nl = std::memchr(text + start, '\n', size - start);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : size;
    auditformat::LineHead head;
    if (auditformat::ParseLineHead(text + start, end - start, &head) &&
        (event.lines.empty() || head.key == event.key)) {
      event.key = head.key;
      event.lines.push_back(auditformat::AuditEvent::Line{static_cast<std::uint32_t>(event.text.size()),
                                                           static_cast<std::uint32_t>(end - start), head});
      event.text.append(text + start, end - start).push_back('\n');
    }
    start = end + 1;
  }
  if (event.lines.empty()) return;
  std::vector<BYTE> out;
  translator.Translate(event, 7, out);
  CheckRecord(out.data(), static_cast<DWORD>(out.size()), 7);
  Check(CheckRecord(out.data(), static_cast<DWORD>(out.size()), 7) == out.size(), "translated length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DirectTranslation(data, size);
  ThroughTheLog(data, size);
  return 0;
}
