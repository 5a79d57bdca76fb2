// The watcher thread: follows the security log and hands on every picture a new record asks
// for. It knows nothing of the window; whoever starts it says where the requests go.
#pragma once

#include "winapi.h"

// Takes one bitmap path for `destination`; the watcher ignores the result. It is called on the
// watcher thread, which is never stopped, so it must stay safe to call to the end of the
// process, also once whatever owned `destination` is gone.
using PictureRequestWriter = bool (*)(char* destination, const char* path);

// Where a pass puts each match, in log order: every one replaces the last.
struct PictureRequestSink {
  PictureRequestWriter write;
  char* destination;
};

// Loads the system's audit message module as data; nullptr when it is missing.
HMODULE GetMessageResources();

// One pass over the records added since the last pass; every match goes to `sink`. 0 on
// success (including "nothing new").
DWORD DumpNewRecords(HANDLE log, PictureRequestSink sink);

// Sets up the log and its change notification, then runs a pass on every change until
// something fails. Returns only then, with every handle it opened closed.
void MonitorSecurityLog(PictureRequestSink sink);

// The thread's body: announces itself, gives the window time to settle, then watches.
void RunWatcher(PictureRequestSink sink);

// The thread's entry, for CreateThread: `parameter` is the destination, and every request is
// written to it with `Write`. The window starts WatcherThreadProc<WritePictureRequest> on its
// requested-picture field.
template <PictureRequestWriter Write>
DWORD WINAPI WatcherThreadProc(LPVOID parameter) {
  RunWatcher({Write, static_cast<char*>(parameter)});
  return 0;
}
