// SPDX-License-Identifier: MIT
// The watcher thread: waits for the security log to change and turns each new access to a
// ".pxp" file into a picture request. A log it cannot open or read is tried again until it
// can be followed, so a wall never stops switching for good; the window is never affected.
#include "watcher.h"

#include <algorithm>
#include <string>

#include "bitmap_path.h"
#include "journal.h"
#include "log_reading.h"
#include "missing_bitmap_note.h"
#include "security_audit.h"

namespace {

constexpr DWORD kPassReadFlags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

// A wait ends after this long even when nobody signals the event, and a pass runs. The event
// log service pulses the change event: a record written after a pass met the log's end and
// before the watcher waits again wakes nobody, and would wait for the next record, hours on a
// quiet wall. The bound makes that at most this late; while idle it costs one read at the end
// of the log per bound.
constexpr DWORD kWaitBoundMs = 5000;

// Tries to follow a log that cannot be opened or read: kFirstRetryMs after the first failure,
// doubling to at most 5 s, so that a log that appears (auditd started after the session, the
// relay's log made later) or becomes readable is followed within seconds, at a cost nobody
// notices.
constexpr DWORD kLongestRetryMs = 5000;

// Why the log cannot be followed, as the journal says it: the step that failed and its code.
// An empty log fails the seek with 1, which is no system code.
std::string WhyNotFollowed(const char* step, DWORD status) {
  const std::string code = "(error " + std::to_string(status) + ")";
  const std::string what = step;
  if (what == "open") return "which cannot be opened " + code;
  if (what == "seek" && status == 1) return "which holds no record to start from";
  if (what == "notify") return "whose changes cannot be watched " + code;
  return "which cannot be read " + code;
}

// When to open the log again, and what the journal hears of it: once that the watcher waits
// and once that it follows again, never once per try.
class Retry {
 public:
  // The log is opened and watched.
  void Following() {
    if (told_) JournalLine("following the security audit log now; pictures switch again");
    told_ = false;
    delay_ = kFirstRetryMs;
  }
  // A pass went well: a log lost from here on is opened again at once.
  void Followed() {
    delay_ = 0;
    reopenedAtOnce_ = false;
  }
  // The log was cleared or archived, which is no fault of it: opened again at once, unless that
  // was just done and no pass has gone well since (a log replaced again and again).
  void Replaced() {
    if (!reopenedAtOnce_) delay_ = 0;
  }
  // The log could not be followed at `step` with `status`; returns once it is worth another try.
  void Wait(const char* step, DWORD status) {
    if (delay_ == 0) {
      delay_ = kFirstRetryMs;
      reopenedAtOnce_ = true;
      return;
    }
    if (!told_) {
      JournalLine("waiting for the security audit log, " + WhyNotFollowed(step, status) +
                  "; trying again every few seconds");
      told_ = true;
    }
    Sleep(delay_);
    delay_ = std::min(delay_ * 2, kLongestRetryMs);
  }

 private:
  DWORD delay_ = kFirstRetryMs;
  bool reopenedAtOnce_ = false;
  bool told_ = false;
};

// Why FollowLog returned: the log is to be opened again after `step` failed with `status`, or
// the watcher ends.
struct Loss {
  bool ends;
  const char* step;
  DWORD status;
};

// Everything after the log is opened; returns when the log is lost or the watcher is to end.
//
// The debugger lines of the setup that end in "failed with" carry no code after them, here
// and in MonitorSecurityLog. That is how the program writes them, and whoever reads the
// channel matches them as they stand: leave them so. The code is still there for a debugger
// (GetLastError), the journal line of a wait carries it, and the one who set the program up
// gets the reason a log cannot be read on standard error, from the system layer.
Loss FollowLog(HANDLE log, HANDLE changed, PictureRequestSink sink, Retry& retry) {
  DWORD status = SeekToLastRecord(log);
  if (status != 0) {
    OutputDebugStringW(L"SeekToLastRecord failed with\n");
    return {false, "seek", status};
  }
  if (!NotifyChangeEventLog(log, changed)) {
    status = GetLastError();
    OutputDebugStringW(L"NotifyChangeEventLog failed with.\n");
    return {false, "notify", status};
  }
  retry.Following();
  for (;;) {
    DWORD waited = WaitForSingleObject(changed, kWaitBoundMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) {
      // Only a broken handle of the watcher's own fails a wait: no try again would mend it.
      if (waited == WAIT_FAILED) OutputDebugStringW(L"WaitForSingleObject failed with\n");
      return {true, "wait", waited};
    }
    // Reset before the pass, not after it: a record written while the pass reads sets the
    // event again and gets a pass of its own. Resetting afterwards would swallow that signal
    // and leave the record waiting for some unrelated later change of the log.
    ResetEvent(changed);
    status = DumpNewRecords(log, sink);
    if (status == ERROR_EVENTLOG_FILE_CHANGED) {
      // Cleared or archived: this handle reads no more, a new one reads the new log.
      OutputDebugStringW(L"Event log cleared or replaced; opening it again.\n");
      retry.Replaced();
      return {false, "read", status};
    }
    if (status != 0) {
      OutputDebugStringW(L"DumpNewRecords failed.\n");
      return {false, "read", status};
    }
    retry.Followed();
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
  // Each try opens the log afresh, so the system chooses it again: on Linux a relay's log
  // that appeared since is taken.
  Retry retry;
  for (;;) {
    Loss loss{false, "open", ERROR_SUCCESS};
    HANDLE log = OpenEventLogW(nullptr, security_audit::kSourceName);
    if (log == nullptr) {
      loss.status = GetLastError();
      OutputDebugStringW(L"OpenEventLog failed with\n");
    } else {
      loss = FollowLog(log, changed, sink, retry);
      CloseEventLog(log);
    }
    if (loss.ends) break;
    retry.Wait(loss.step, loss.status);
  }
  CloseHandle(changed);
}

void RunWatcher(PictureRequestSink sink) {
  OutputDebugStringA("Thread Starting");
  // Give the window time to settle before the log is touched.
  Sleep(kStartDelayMs);
  MonitorSecurityLog(sink);
}
