// SPDX-License-Identifier: MIT
// The watcher thread: waits for the security log to change and turns each new access to a
// ".pxp" file into a picture request. Every failure ends it after one diagnostic; the window
// is never affected.
#include "watcher.h"

#include "bitmap_path.h"
#include "log_reading.h"
#include "missing_bitmap_note.h"
#include "security_audit.h"

namespace {

constexpr DWORD kStartDelayMs = 3000;
constexpr DWORD kPassReadFlags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

// Everything after the setup's first success; returns when the watcher is to end.
//
// The debugger lines of the setup that end in "failed with" carry no code after them, here
// and in MonitorSecurityLog. That is how the program writes them, and whoever reads the
// channel matches them as they stand: leave them so. The code is still there for a debugger
// (GetLastError), and the one who set the program up gets the reason a log cannot be read on
// standard error, from the system layer.
void FollowLog(HANDLE log, HANDLE changed, PictureRequestSink sink) {
  if (SeekToLastRecord(log) != 0) {
    OutputDebugStringW(L"SeekToLastRecord failed with\n");
    return;
  }
  if (!NotifyChangeEventLog(log, changed)) {
    OutputDebugStringW(L"NotifyChangeEventLog failed with.\n");
    return;
  }
  for (;;) {
    DWORD waited = WaitForSingleObject(changed, INFINITE);
    if (waited != WAIT_OBJECT_0) {
      if (waited == WAIT_FAILED) OutputDebugStringW(L"WaitForSingleObject failed with\n");
      return;
    }
    // Reset before the pass, not after it: a record written while the pass reads sets the
    // event again and gets a pass of its own. Resetting afterwards would swallow that signal
    // and leave the record waiting for some unrelated later change of the log.
    ResetEvent(changed);
    if (DumpNewRecords(log, sink) != 0) {
      OutputDebugStringW(L"DumpNewRecords failed.\n");
      return;
    }
  }
}

}  // namespace

HMODULE GetMessageResources() {
  HMODULE module = LoadLibraryExW(security_audit::kMessageModule, nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    StdoutPrintfW(L"LoadLibrary failed with %lu.\n", static_cast<unsigned long>(GetLastError()));
  }
  return module;
}

DWORD DumpNewRecords(HANDLE log, PictureRequestSink sink) {
  OutputDebugStringW(L"In Dump New Records");

  RecordBuffer slot;
  RecordRead read = ReadRecord(log, slot, 0, kPassReadFlags);
  if (read.bytesRead == 0) {
    if (read.status == ERROR_HANDLE_EOF) return ERROR_SUCCESS;  // woken with nothing new
    StdoutPrintfW(L"ReadRecord (priming read) failed.\n");
    return read.status;
  }

  DWORD status = ERROR_SUCCESS;
  bool taken = false;
  while (read.bytesRead > 0) {
    if (std::optional<std::string> bitmap = BitmapPathForRecord(slot.Data(), read.bytesRead, NoteMissingBitmap)) {
      // Last write wins: the window shows the newest match of the pass. Whether the
      // destination is still there is the sink's business.
      if (sink.write(sink.destination, bitmap->c_str())) taken = true;
    }
    read = ReadRecord(log, slot, 0, kPassReadFlags);
    if (read.bytesRead == 0 && read.status != ERROR_HANDLE_EOF) status = read.status;
  }
  slot.Release();
  // Once per pass, after it: a wake per match would only show pictures the same pass
  // replaces, and the reader finds the last one in any case.
  if (taken && sink.wake) sink.wake(sink.destination);
  return status;
}

void MonitorSecurityLog(PictureRequestSink sink) {
  OutputDebugStringW(L"Thread in eventlog Starting");

  // Only the module's presence matters (it tells that the security auditing is installed);
  // nothing in it is used, so it is not kept.
  HMODULE messages = GetMessageResources();
  if (messages == nullptr) {
    OutputDebugStringW(L"GetMessageResources failed.\n");
    return;
  }
  FreeLibrary(messages);

  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (changed == nullptr) {
    OutputDebugStringW(L"CreateEvent failed with\n");
    return;
  }
  HANDLE log = OpenEventLogW(nullptr, security_audit::kSourceName);
  if (log == nullptr) {
    OutputDebugStringW(L"OpenEventLog failed with\n");
    CloseHandle(changed);
    return;
  }

  FollowLog(log, changed, sink);

  CloseEventLog(log);
  CloseHandle(changed);
}

void RunWatcher(PictureRequestSink sink) {
  OutputDebugStringA("Thread Starting");
  // Give the window time to settle before the log is touched.
  Sleep(kStartDelayMs);
  MonitorSecurityLog(sink);
}
