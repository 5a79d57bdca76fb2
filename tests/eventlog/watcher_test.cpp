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

struct Failure {
  const char* name;
  std::function<void()> script;
  Lines lines;  // after "Thread in eventlog Starting"
  Calls calls;
};

// What ends the watcher: nothing that trying again would mend.
TEST_F(WatcherTest, EachFailureThatEndsTheWatcherEndsWithItsMessagesAndClosesWhatWasOpened) {
  const std::vector<Failure> failures = {
      {"module missing", [] { fake::State().moduleError = ERROR_MOD_NOT_FOUND; },
       {Stdout(L"LoadLibrary failed with 126.\n"), DebugW(L"GetMessageResources failed.\n")},
       {"LoadLibraryExW"}},
      {"event not created", [] { fake::State().eventError = ERROR_NOT_ENOUGH_MEMORY; },
       {DebugW(L"CreateEvent failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW"}},
      {"wait fails",
       [] { Append("C:\\a\\old.pxp"); },  // no wake scripted: the first wait fails
       {DebugW(L"WaitForSingleObject failed with\n")},
       Concat(kSetUp, {"WaitForSingleObject", "CloseEventLog", "CloseHandle(event)"})},
  };

  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    fake::Reset();
    failure.script();
    MonitorSecurityLog(sink_);

    Lines expected = {DebugW(L"Thread in eventlog Starting")};
    expected.insert(expected.end(), failure.lines.begin(), failure.lines.end());
    EXPECT_EQ(fake::State().lines, expected);
    EXPECT_EQ(fake::State().calls, failure.calls);
    EXPECT_TRUE(fake::State().sleeps.empty());
    EXPECT_TRUE(fake::State().liveEvents.empty());
    EXPECT_TRUE(fake::State().liveLogs.empty());
    EXPECT_TRUE(fake::State().liveModules.empty());
    EXPECT_EQ(destination_[0], '\0');
  }
}

struct Loss {
  const char* name;
  std::function<void()> script;
  Lines lines;  // of the failed try, after "Thread in eventlog Starting"
  Calls calls;  // of the failed try
  std::string why;
};

// A log that cannot be opened or read never ends the watcher: it closes what it holds, waits,
// opens the log again and follows it. The journal hears once why it waits and once that it
// follows again.
TEST_F(WatcherTest, EachLossOfTheLogIsTriedAgainAfterABackOffAndThenFollowed) {
  const std::vector<Loss> losses = {
      {"log not opened", [] { fake::State().openError = ERROR_ACCESS_DENIED; },
       {DebugW(L"OpenEventLog failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW"},
       "which cannot be opened (error 5)"},
      {"empty log at the seek", [] {},
       {Stdout(L"ReadEventLog failed with 87.\n"), DebugW(L"ReadRecord failed seeking to record\n"),
        DebugW(L"SeekToLastRecord failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW", "CloseEventLog"},
       "which holds no record to start from"},
      {"record count unreadable", [] { fake::State().countError = ERROR_ACCESS_DENIED; },
       {Stdout(L"GetNumberOfEventLogRecords failed with 5.\n"), DebugW(L"GetLastRecordNumber failed.\n"),
        DebugW(L"SeekToLastRecord failed with\n")},
       {"LoadLibraryExW", "FreeLibrary", "CreateEventW", "OpenEventLogW", "CloseEventLog"},
       "which cannot be read (error 5)"},
      {"notification refused", [] { fake::State().notifyError = ERROR_INVALID_HANDLE; },
       {DebugW(L"NotifyChangeEventLog failed with.\n")},
       Concat(kSetUp, {"CloseEventLog"}),
       "whose changes cannot be watched (error 6)"},
      {"first pass fails",
       [] { fake::State().wakes.push_back(Wake([] { FailNextRead(ERROR_ACCESS_DENIED); })); },
       {DebugW(L"In Dump New Records"), Stdout(L"ReadEventLog failed with 5.\n"),
        Stdout(L"ReadRecord (priming read) failed.\n"), DebugW(L"DumpNewRecords failed.\n")},
       Concat(kSetUp, {"WaitForSingleObject", "ResetEvent", "CloseEventLog"}),
       "which cannot be read (error 5)"},
  };

  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    fake::Reset();
    if (std::string(loss.name) != "empty log at the seek") Append("C:\\a\\old.pxp");
    loss.script();
    // During the back-off the log becomes one that can be followed; a record then asks for
    // a picture, and a failed wait ends the test.
    directory_.Touch("plan.pxp.bmp");
    fake::State().onSleep = [](std::size_t) {
      fake::System& s = fake::State();
      s.openError = s.countError = s.notifyError = 0;
      if (s.records.empty()) Append("C:\\a\\old.pxp");
      s.wakes.clear();
      s.wakes.push_back(Wake([] { Append("C:\\data\\plan.pxp"); }));
    };
    testing::internal::CaptureStderr();
    MonitorSecurityLog(sink_);
    const std::string journal = testing::internal::GetCapturedStderr();

    Lines expected = {DebugW(L"Thread in eventlog Starting")};
    expected.insert(expected.end(), loss.lines.begin(), loss.lines.end());
    expected.insert(expected.end(), {DebugW(L"In Dump New Records"), DebugW(L"WaitForSingleObject failed with\n")});
    EXPECT_EQ(fake::State().lines, expected);
    EXPECT_EQ(fake::State().calls,
              Concat(loss.calls, {"Sleep", "OpenEventLogW", "NotifyChangeEventLog", "WaitForSingleObject",
                                  "ResetEvent", "WaitForSingleObject", "CloseEventLog", "CloseHandle(event)"}));
    EXPECT_EQ(fake::State().sleeps, (std::vector<DWORD>{1000}));
    EXPECT_EQ(journal, "glimmerpane: waiting for the security audit log, " + loss.why +
                           "; trying again every few seconds\n"
                           "glimmerpane: following the security audit log now; pictures switch again\n");
    EXPECT_EQ(std::string(destination_), "plan.pxp.bmp");
    EXPECT_TRUE(fake::State().liveEvents.empty());
    EXPECT_TRUE(fake::State().liveLogs.empty());
    EXPECT_TRUE(fake::State().liveModules.empty());
    destination_[0] = '\0';
  }
}

// Tries go on for as long as the log stays away, 1 s apart at first and doubling to at most
// 5 s, without a word more in the journal; a log lost later, after it was followed, is opened
// again at once, and waited for the same way when that fails.
TEST_F(WatcherTest, TheBackOffDoublesToFiveSecondsAndALaterLossIsToldAgain) {
  fake::State().openError = ERROR_FILE_NOT_FOUND;
  fake::State().onSleep = [](std::size_t sleeps) {
    fake::System& s = fake::State();
    if (sleeps == 6) {  // the log appears
      s.openError = 0;
      Append("C:\\a\\old.pxp");
      s.wakes.push_back(Wake());  // a pass with nothing new: the log is followed
      s.wakes.push_back(Wake([] {
        FailNextRead(ERROR_ACCESS_DENIED);          // lost,
        fake::State().openError = ERROR_ACCESS_DENIED;  // and not to be opened at once
      }));
    }
    if (sleeps == 8) s.openError = 0;
  };
  testing::internal::CaptureStderr();
  MonitorSecurityLog(sink_);
  const std::string journal = testing::internal::GetCapturedStderr();

  EXPECT_EQ(fake::State().sleeps, (std::vector<DWORD>{1000, 2000, 4000, 5000, 5000, 5000, 1000, 2000}));
  EXPECT_EQ(journal,
            "glimmerpane: waiting for the security audit log, which cannot be opened (error 2); trying again every few seconds\n"
            "glimmerpane: following the security audit log now; pictures switch again\n"
            "glimmerpane: waiting for the security audit log, which cannot be opened (error 5); trying again every few seconds\n"
            "glimmerpane: following the security audit log now; pictures switch again\n");
  std::size_t opens = 0;
  for (const std::string& call : fake::State().calls) opens += call == "OpenEventLogW";
  EXPECT_EQ(opens, 6u + 1u + 1u + 2u);  // six failed, followed, lost and failed at once, twice more
}

// A cleared or archived log fails the handle's reads with ERROR_EVENTLOG_FILE_CHANGED: the
// watcher says so once on the debugger channel, opens the log again at once, starts at its
// newest record and switches on the next access. Nothing reaches the journal, also when the
// clear comes before any pass has gone well.
TEST_F(WatcherTest, AClearedLogIsOpenedAgainAtOnceAndTheNextAccessSwitches) {
  directory_.Touch("plan.pxp.bmp");
  Append("C:\\a\\old.pxp");
  fake::State().wakes.push_back(Wake([] {
    FailNextRead(ERROR_EVENTLOG_FILE_CHANGED);
    Append("C:\\a\\cleared.txt");  // the record of the clear: the newest, where the new handle starts
  }));
  fake::State().wakes.push_back(Wake([] { Append("C:\\data\\plan.pxp"); }));
  testing::internal::CaptureStderr();
  MonitorSecurityLog(sink_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(std::string(destination_), "plan.pxp.bmp");
  EXPECT_TRUE(fake::State().sleeps.empty());
  EXPECT_EQ(fake::State().lines,
            (Lines{DebugW(L"Thread in eventlog Starting"), DebugW(L"In Dump New Records"),
                   Stdout(L"ReadEventLog failed with 1503.\n"),
                   Stdout(L"ReadRecord (priming read) failed.\n"),
                   DebugW(L"Event log cleared or replaced; opening it again.\n"), DebugW(L"In Dump New Records"),
                   DebugW(L"WaitForSingleObject failed with\n")}));
  EXPECT_EQ(fake::State().calls,
            Concat(kSetUp, {"WaitForSingleObject", "ResetEvent", "CloseEventLog", "OpenEventLogW", "NotifyChangeEventLog", "WaitForSingleObject", "ResetEvent",
                            "WaitForSingleObject", "CloseEventLog", "CloseHandle(event)"}));
}

// A wait ends after five seconds whatever the event does, and a pass runs then: a record whose
// signal nobody heard (the service pulses the event, and the watcher was not waiting) is read
// within that bound.
TEST_F(WatcherTest, AWaitThatTimesOutStillRunsAPass) {
  directory_.Touch("plan.pxp.bmp");
  Append("C:\\a\\old.pxp");
  fake::State().wakes.push_back({WAIT_TIMEOUT, [] { Append("C:\\data\\plan.pxp"); }});
  MonitorSecurityLog(sink_);
  EXPECT_EQ(std::string(destination_), "plan.pxp.bmp");
  EXPECT_EQ(fake::State().waitTimeouts, (std::vector<DWORD>{5000, 5000}));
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
  EXPECT_EQ(s.waitTimeouts, (std::vector<DWORD>{5000, 5000}));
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
