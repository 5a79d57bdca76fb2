// SPDX-License-Identifier: MIT
// The watcher thread: follows the security log and hands on every picture a new record asks
// for. It knows nothing of the window; whoever starts it says where the requests go.
#pragma once

#include "winapi.h"

// The watcher's first look at the log comes this long after the window shows, and a log it
// cannot follow is tried again this long after the first failure (then after longer pauses).
// `glimmerpane --check` tells a window in either pause from one whose watcher has ended.
inline constexpr DWORD kStartDelayMs = 3000;
inline constexpr DWORD kFirstRetryMs = 1000;

// Takes one bitmap path for `destination`; true when it was taken. It is called on the
// watcher thread, which is never stopped, so it must stay safe to call to the end of the
// process, also once whatever owned `destination` is gone.
using PictureRequestWriter = bool (*)(char* destination, const char* path);

// Called once after a pass in which `write` took at least one path, so that whoever reads
// `destination` can look at once; the same rules as for the writer. The result is ignored.
using PictureRequestWaker = bool (*)(char* destination);

// Where a pass puts each match, in log order: every one replaces the last. Without a waker
// the reader finds the requests in its own time.
struct PictureRequestSink {
  PictureRequestWriter write;
  char* destination;
  PictureRequestWaker wake = nullptr;
};

// Loads the system's audit message module as data; nullptr when it is missing.
HMODULE GetMessageResources();

// One pass over the records added since the last pass; every match goes to `sink`, and the
// sink is woken once after the pass when a match was taken (also when the pass then failed).
// 0 on success (including "nothing new").
DWORD DumpNewRecords(HANDLE log, PictureRequestSink sink);

// Sets up the log and its change notification, then runs a pass on every change, and at the
// latest every few seconds. A log that cannot be opened or read is closed and opened again,
// after a back-off of at most a few seconds, for as long as the process runs; the journal
// hears once that it waits and once that it follows again. Returns only when the message
// module is missing, the change event cannot be made or a wait fails, with every handle it
// opened closed.
void MonitorSecurityLog(PictureRequestSink sink);

// The thread's body: announces itself, gives the window time to settle, then watches.
void RunWatcher(PictureRequestSink sink);

// The thread's entry, for CreateThread: `parameter` is the destination, every request is
// written to it with `Write`, and each pass that wrote ends with `Wake`. The window starts
// WatcherThreadProc<WritePictureRequest, WakePictureDestination> on its requested-picture field.
template <PictureRequestWriter Write, PictureRequestWaker Wake = nullptr>
DWORD WINAPI WatcherThreadProc(LPVOID parameter) {
  RunWatcher({Write, static_cast<char*>(parameter), Wake});
  return 0;
}
