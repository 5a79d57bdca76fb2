// SPDX-License-Identifier: MIT
#include <cstring>
#include <functional>

#include "picture_slot.h"
#include "temp_directory.h"
#include "watcher_fixture.h"

namespace {

using Lines = std::vector<fake::Line>;
using Calls = std::vector<std::string>;

class WatcherTest : public ScriptedSystemTest {
 protected:
  void SetUp() override {
    ScriptedSystemTest::SetUp();
    RegisterPictureDestination(destination_);
  }
  void TearDown() override {
    UnregisterPictureDestination(destination_);
    // Whatever way the watcher ended, it holds nothing any more.
    EXPECT_TRUE(fake::State().liveEvents.empty());
    EXPECT_TRUE(fake::State().liveLogs.empty());
    EXPECT_TRUE(fake::State().liveModules.empty());
    ScriptedSystemTest::TearDown();
  }

  // Makes the next ReadEventLogW call fail with `error`.
  static void FailNextRead(DWORD error) { fake::State().failRead[fake::State().reads.size() + 1] = error; }

  static fake::Wake Wake(std::function<void()> before = {}) { return {WAIT_OBJECT_0, std::move(before)}; }

  TemporaryCurrentDirectory directory_;
  char destination_[kPicturePathSize] = {};
  // The window's own sink: the picture slot's write into a registered field.
  const PictureRequestSink sink_{WritePictureRequest, destination_};
};

// Everything up to and including the registration of the change notification.
const Calls kSetUp = {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW",
                      "NotifyChangeEventLog"};

Calls Concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SetupFailure {
  const char* name;
  std::function<void()> script;
  Lines lines;  // after "Thread in eventlog Starting"
  Calls calls;
};

TEST_F(WatcherTest, EachSetupFailureEndsWithItsMessagesAndClosesWhatWasOpened) {
  const std::vector<SetupFailure> failures = {
      {"module missing", [] { fake::State().moduleError = ERROR_MOD_NOT_FOUND; },
       {Stdout(L"LoadLibrary failed with 126.\n"), DebugW(L"GetMessageResources failed.\n")},
       {"LoadLibraryExW"}},
      {"event not created", [] { fake::State().eventError = ERROR_NOT_ENOUGH_MEMORY; },
       {DebugW(L"CreateEvent failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW"}},
      {"log not opened", [] { fake::State().openError = ERROR_ACCESS_DENIED; },
       {DebugW(L"OpenEventLog failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW", "CloseHandle(event)"}},
      {"empty log at the seek", [] {},
       {Stdout(L"ReadEventLog failed with 87.\n"), DebugW(L"ReadRecord failed seeking to record\n"),
        DebugW(L"SeekToLastRecord failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW", "CloseEventLog",
        "CloseHandle(event)"}},
      {"record count unreadable", [] { fake::State().countError = ERROR_ACCESS_DENIED; },
       {Stdout(L"GetNumberOfEventLogRecords failed with 5.\n"), DebugW(L"GetLastRecordNumber failed.\n"),
        DebugW(L"SeekToLastRecord failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW", "CloseEventLog",
        "CloseHandle(event)"}},
      {"notification refused",
       [] {
         Append("C:\\a\\old.pxp");
         fake::State().notifyError = ERROR_INVALID_HANDLE;
       },
       {DebugW(L"NotifyChangeEventLog failed with.\n")},
       Concat(kSetUp, {"CloseEventLog", "CloseHandle(event)"})},
      {"wait fails",
       [] { Append("C:\\a\\old.pxp"); },  // no wake scripted: the first wait fails
       {DebugW(L"WaitForSingleObject failed with\n")},
       Concat(kSetUp, {"WaitForSingleObject", "CloseEventLog", "CloseHandle(event)"})},
      {"wait times out",
       [] {
         Append("C:\\a\\old.pxp");
         fake::State().wakes.push_back({WAIT_TIMEOUT, {}});
       },
       {},
       Concat(kSetUp, {"WaitForSingleObject", "CloseEventLog", "CloseHandle(event)"})},
      {"pass fails",
       [] {
         Append("C:\\a\\old.pxp");
         fake::State().wakes.push_back(Wake([] { FailNextRead(ERROR_ACCESS_DENIED); }));
       },
       {DebugW(L"In Dump New Records"), Stdout(L"ReadEventLog failed with 5.\n"),
        Stdout(L"ReadRecord (priming read) failed.\n"), DebugW(L"DumpNewRecords failed.\n")},
       Concat(kSetUp, {"WaitForSingleObject", "ResetEvent", "CloseEventLog", "CloseHandle(event)"})},
  };

  for (const SetupFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    fake::Reset();
    failure.script();
    MonitorSecurityLog(sink_);

    Lines expected = {DebugW(L"Thread in eventlog Starting")};
    expected.insert(expected.end(), failure.lines.begin(), failure.lines.end());
    EXPECT_EQ(fake::State().lines, expected);
    EXPECT_EQ(fake::State().calls, failure.calls);
    EXPECT_TRUE(fake::State().liveEvents.empty());
    EXPECT_TRUE(fake::State().liveLogs.empty());
    EXPECT_TRUE(fake::State().liveModules.empty());
    EXPECT_EQ(destination_[0], '\0');
  }
}

TEST_F(WatcherTest, SetsUpWithTheDocumentedArguments) {
  Append("C:\\a\\old.pxp");
  fake::State().wakes.push_back(Wake());
  MonitorSecurityLog(sink_);

  const fake::System& s = fake::State();
  EXPECT_EQ(s.loadedModuleName, L"c:\\windows\\system32\\MsAuditE.dll");
  EXPECT_EQ(s.loadedModuleFlags, 0x22u);
  EXPECT_TRUE(s.eventManualReset);
  EXPECT_FALSE(s.eventInitiallySet);
  EXPECT_FALSE(s.eventNamed);
  EXPECT_FALSE(s.openedWithServerName);
  EXPECT_EQ(s.openedSource, L"Microsoft-Windows-Security-Auditing");
  EXPECT_TRUE(s.notifiedLogAndEvent);
  EXPECT_EQ(s.waitTimeouts, (std::vector<DWORD>{INFINITE, INFINITE}));
}

// The road of events through a running watcher: records already in the log are never
// handled, a wake-up with nothing new passes silently, and of two matches in one pass the
// later one is what the slot holds.
TEST_F(WatcherTest, HandlesOnlyNewRecordsAndTheLastMatchOfAPassWins) {
  for (const char* bitmap : {"old.pxp.bmp", "first.pxp.bmp", "second.pxp.bmp", "coded.pxp.bmp"}) {
    directory_.Touch(bitmap);
  }
  Append("C:\\data\\old.pxp");
  fake::State().wakes.push_back(Wake());  // nothing new
  fake::State().wakes.push_back(Wake([this] {
    EXPECT_EQ(std::string(destination_), "");
    Append("C:\\data\\first.pxp");
    Append("C:\\data\\coded.pxp", 4656);
    Append("C:\\data\\notes.txt");
    Append("C:\\data\\second.pxp");
  }));
  fake::State().wakes.push_back({WAIT_FAILED, {}});

  MonitorSecurityLog(sink_);

  EXPECT_EQ(std::string(destination_), "second.pxp.bmp");
  EXPECT_EQ(fake::State().lines, (Lines{DebugW(L"Thread in eventlog Starting"), DebugW(L"In Dump New Records"),
                                        DebugW(L"In Dump New Records"),
                                        DebugW(L"WaitForSingleObject failed with\n")}));
  EXPECT_EQ(fake::State().calls,
            Concat(kSetUp, {"WaitForSingleObject", "ResetEvent", "WaitForSingleObject", "ResetEvent",
                            "WaitForSingleObject", "CloseEventLog", "CloseHandle(event)"}));
  EXPECT_EQ(CountingRecordMemory::MostLive(), 1);
}

// A record that lands while a pass is reading must not wait for the next unrelated change
// of the log: the event is reset before the pass reads, so that record's signal survives.
TEST_F(WatcherTest, ResetsTheChangeEventBeforeThePassReads) {
  Append("C:\\a\\old.txt");
  fake::State().wakes.push_back(Wake([] { Append("C:\\a\\new.txt"); }));
  fake::State().wakes.push_back({WAIT_FAILED, {}});
  MonitorSecurityLog(sink_);

  const fake::System& s = fake::State();
  // The seek reads twice (fixed part, then the grown buffer); the pass comes after the reset.
  ASSERT_EQ(s.readsAtReset.size(), 1u);
  EXPECT_EQ(s.readsAtReset[0], 2u);
  EXPECT_GT(s.reads.size(), 2u);
}

// What the sink held each time a pass woke it.
std::vector<std::string>& WokenWith() {
  static std::vector<std::string> woken;
  return woken;
}
bool RecordWake(char* destination) {
  WokenWith().push_back(destination);
  return true;
}

// A pass wakes the sink once, after its last match, and only when a match was taken: a pass
// with nothing new, with no match, or with a match whose bitmap is absent wakes nothing, and
// neither does one whose writes the slot refused (the form gone).
TEST_F(WatcherTest, APassThatTookAMatchWakesTheSinkOnceAfterItsLastMatch) {
  WokenWith().clear();
  directory_.Touch("first.pxp.bmp");
  directory_.Touch("second.pxp.bmp");
  Append("C:\\a\\old.txt");
  fake::State().wakes.push_back(Wake());  // nothing new
  fake::State().wakes.push_back(Wake([] { Append("C:\\a\\notes.txt"); }));
  fake::State().wakes.push_back(Wake([] { Append("C:\\a\\absent.pxp"); }));
  fake::State().wakes.push_back(Wake([] {
    Append("C:\\a\\first.pxp");
    Append("C:\\a\\second.pxp");
    Append("C:\\a\\notes.txt");
  }));
  fake::State().wakes.push_back(Wake([this] {
    UnregisterPictureDestination(destination_);
    Append("C:\\a\\first.pxp");
  }));
  fake::State().wakes.push_back({WAIT_FAILED, {}});

  MonitorSecurityLog({WritePictureRequest, destination_, RecordWake});

  EXPECT_EQ(WokenWith(), (std::vector<std::string>{"second.pxp.bmp"}));
  RegisterPictureDestination(destination_);  // as TearDown expects it
}

// A pass that fails after taking a match still wakes the sink for it.
TEST_F(WatcherTest, APassThatFailsAfterAMatchStillWakesTheSink) {
  WokenWith().clear();
  directory_.Touch("one.pxp.bmp");
  HANDLE log = OpenLog();
  Append("C:\\a\\one.pxp");
  Append("C:\\a\\two.pxp");
  fake::State().failRead[3] = 1500;  // the first read of the second record
  EXPECT_EQ(DumpNewRecords(log, {WritePictureRequest, destination_, RecordWake}), 1500u);
  EXPECT_EQ(WokenWith(), (std::vector<std::string>{"one.pxp.bmp"}));
  CloseEventLog(log);
}

TEST_F(WatcherTest, WritesNothingOnceTheFormIsGone) {
  directory_.Touch("plan.pxp.bmp");
  Append("C:\\a\\old.txt");
  std::strcpy(destination_, "kept.bmp");
  fake::State().wakes.push_back(Wake([this] {
    UnregisterPictureDestination(destination_);
    Append("C:\\a\\plan.pxp");
  }));
  MonitorSecurityLog(sink_);
  EXPECT_EQ(std::string(destination_), "kept.bmp");
}

TEST_F(WatcherTest, ALaterFailedReadEndsThePassWithItsCodeAndNoPrimingMessage) {
  directory_.Touch("one.pxp.bmp");
  HANDLE log = OpenLog();
  Append("C:\\a\\one.pxp");
  Append("C:\\a\\two.pxp");
  fake::State().failRead[3] = 1500;  // the first read of the second record

  EXPECT_EQ(DumpNewRecords(log, sink_), 1500u);
  EXPECT_EQ(std::string(destination_), "one.pxp.bmp");
  EXPECT_EQ(fake::State().lines,
            (Lines{DebugW(L"In Dump New Records"), Stdout(L"ReadEventLog failed with 1500.\n")}));
  CloseEventLog(log);
}

TEST_F(WatcherTest, ThreadAnnouncesItselfWaitsThenWatches) {
  fake::State().moduleError = ERROR_MOD_NOT_FOUND;
  EXPECT_EQ(WatcherThreadProc<WritePictureRequest>(destination_), 0u);
  EXPECT_EQ(fake::State().sleeps, (std::vector<DWORD>{3000}));
  EXPECT_EQ(fake::State().linesBeforeSleep, 1u);
  ASSERT_GE(fake::State().lines.size(), 2u);
  EXPECT_EQ(fake::State().lines[0], DebugA(L"Thread Starting"));
  EXPECT_EQ(fake::State().lines[1], DebugW(L"Thread in eventlog Starting"));
  EXPECT_EQ(fake::State().calls, (Calls{"Sleep", "LoadLibraryExW"}));
}

}  // namespace
