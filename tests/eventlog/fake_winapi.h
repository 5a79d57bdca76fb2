// SPDX-License-Identifier: MIT
// A scripted stand-in for the system-API layer. Tests set up what each system function will
// answer, run the watcher's code, and read back every diagnostic line (with its channel), the
// calls that matter and the handles still open. Nothing here sleeps or blocks.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "winapi.h"

namespace fake {

enum class Channel { DebugA, DebugW, Stdout };

struct Line {
  Channel channel;
  std::wstring text;
  bool operator==(const Line&) const = default;
};

struct ReadCall {
  DWORD flags;
  DWORD offset;
  DWORD size;
  bool operator==(const ReadCall&) const = default;
};

// One answer of WaitForSingleObject; `before` runs first (to append records, say).
struct Wake {
  DWORD result;
  std::function<void()> before;
};

struct System {
  // What the code under test wrote and did.
  std::vector<Line> lines;
  std::vector<std::string> calls;  // e.g. "OpenEventLogW", "CloseEventLog", "CloseHandle(event)"
  std::vector<ReadCall> reads;
  std::vector<DWORD> sleeps;
  std::size_t linesBeforeSleep = 0;  // how many lines were written when Sleep was last called
  std::vector<DWORD> waitTimeouts;
  std::vector<std::size_t> readsAtReset;  // how many reads had been made at each ResetEvent
  std::wstring loadedModuleName;
  DWORD loadedModuleFlags = 0;
  bool openedWithServerName = false;
  std::wstring openedSource;
  BOOL eventManualReset = FALSE;
  BOOL eventInitiallySet = TRUE;
  bool eventNamed = false;
  std::set<HANDLE> liveEvents;
  std::set<HANDLE> liveLogs;
  std::set<HMODULE> liveModules;
  bool notifiedLogAndEvent = false;  // NotifyChangeEventLog got the open log and the event

  // The script. A null error means the call succeeds.
  DWORD moduleError = 0;
  DWORD eventError = 0;
  DWORD openError = 0;
  DWORD oldestError = 0;
  DWORD countError = 0;
  DWORD notifyError = 0;
  // The log: records[i] has number oldest + i. Reads deliver one record per call, with
  // ERROR_INSUFFICIENT_BUFFER and the size needed when it does not fit, and ERROR_HANDLE_EOF
  // after the last one.
  DWORD oldest = 1;
  std::vector<std::vector<BYTE>> records;
  std::size_t readPosition = 0;  // index of the next sequential forwards read
  // ReadEventLogW call number (from 1) → the error that call fails with, whatever the log says.
  std::map<std::size_t, DWORD> failRead;
  // Answers of WaitForSingleObject in turn; once used up, every wait fails.
  std::deque<Wake> wakes;
  // Runs at the end of each Sleep, with how many there have been: the back-off between two
  // tries to open the log is where a test changes what the next try meets.
  std::function<void(std::size_t)> onSleep;
};

// The one system the fake functions use. Reset() gives a fresh one: a log with no records,
// every other call succeeding.
System& State();
void Reset();

}  // namespace fake
