// SPDX-License-Identifier: MIT
#include <cstring>

#include "watcher_fixture.h"

namespace {

using fake::ReadCall;

constexpr DWORD kPass = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kSeek = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;

class LastRecordNumberTest : public ScriptedSystemTest {};

TEST_F(LastRecordNumberTest, IsOldestPlusCountMinusOneInUnsignedArithmetic) {
  struct Case {
    DWORD oldest;
    int count;
    DWORD expected;
  };
  for (Case c : {Case{10, 5, 14}, Case{1, 1, 1}, Case{7, 0, 6}, Case{0, 0, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.oldest);
    fake::Reset();
    HANDLE log = OpenLog();
    fake::State().oldest = c.oldest;
    for (int i = 0; i < c.count; ++i) Append("C:\\x\\r.txt");
    LastRecordNumber last = GetLastRecordNumber(log);
    EXPECT_EQ(last.status, 0u);
    EXPECT_EQ(last.number, c.expected);
    EXPECT_TRUE(fake::State().lines.empty());
  }
}

TEST_F(LastRecordNumberTest, FailuresReportTheSystemCodeOnStandardOutput) {
  HANDLE log = OpenLog();
  fake::State().oldestError = 5;
  EXPECT_EQ(GetLastRecordNumber(log).status, 5u);
  fake::State().oldestError = 0;
  fake::State().countError = 1502;
  EXPECT_EQ(GetLastRecordNumber(log).status, 1502u);
  EXPECT_EQ(fake::State().lines, (std::vector<fake::Line>{
                                     Stdout(L"GetOldestEventLogRecord failed with 5.\n"),
                                     Stdout(L"GetNumberOfEventLogRecords failed with 1502.\n")}));
}

class ReadRecordTest : public ScriptedSystemTest {
 protected:
  void SetUp() override {
    ScriptedSystemTest::SetUp();
    log_ = OpenLog();
  }
  // The caller owns the last buffer a read installs; here the test is that caller.
  void TearDown() override {
    slot_.Release();
    ScriptedSystemTest::TearDown();
  }
  HANDLE log_ = nullptr;
  RecordBuffer slot_;
};

TEST_F(ReadRecordTest, GrowsToTheSizeNeededAndReadsAgain) {
  fake::State().oldest = 7;
  Append("C:\\a\\one.pxp");
  std::vector<BYTE> second = Append("C:\\a\\second-and-longer-name.pxp");

  RecordRead read = ReadRecord(log_, slot_, 8, kSeek);
  ASSERT_EQ(read.status, 0u);
  ASSERT_EQ(read.bytesRead, second.size());
  EXPECT_EQ(std::memcmp(slot_.Data(), second.data(), second.size()), 0);
  const DWORD size = static_cast<DWORD>(second.size());
  EXPECT_EQ(fake::State().reads, (std::vector<ReadCall>{{kSeek, 8, 56}, {kSeek, 8, size}}));
  EXPECT_TRUE(fake::State().lines.empty());
}

TEST_F(ReadRecordTest, FailedGrowKeepsTheSmallBufferAndReports) {
  std::vector<BYTE> record = Append("C:\\a\\one.pxp");
  CountingRecordMemory::FailGrow(1);

  RecordRead read = ReadRecord(log_, slot_, 0, kPass);
  EXPECT_EQ(read.bytesRead, 0u);
  EXPECT_EQ(read.status, 122u);
  EXPECT_NE(slot_.Data(), nullptr);
  EXPECT_EQ(slot_.Size(), 56u);
  EXPECT_EQ(fake::State().reads.size(), 1u);
  std::wstring expected = L"Failed to reallocate memory for the record buffer (" +
                          std::to_wstring(record.size()) + L" bytes).\n";
  EXPECT_EQ(fake::State().lines, (std::vector<fake::Line>{Stdout(expected.c_str())}));
}

// Without even the small buffer there is nothing to read into: the read fails without
// touching the log, and the caller reports it.
TEST_F(ReadRecordTest, NoBufferAtAllFailsWithoutReading) {
  Append("C:\\a\\one.pxp");
  CountingRecordMemory::FailNextAllocation();
  RecordRead read = ReadRecord(log_, slot_, 0, kPass);
  EXPECT_EQ(read.bytesRead, 0u);
  EXPECT_EQ(read.status, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(fake::State().reads.empty());
  EXPECT_EQ(slot_.Data(), nullptr);
}

TEST_F(ReadRecordTest, FailedSecondReadReportsItsCode) {
  Append("C:\\a\\one.pxp");
  fake::State().failRead[2] = 1784;
  RecordRead read = ReadRecord(log_, slot_, 0, kPass);
  EXPECT_EQ(read.bytesRead, 0u);
  EXPECT_EQ(read.status, 1784u);
  EXPECT_EQ(fake::State().lines,
            (std::vector<fake::Line>{Stdout(L"Second ReadEventLog failed with 1784.\n")}));
}

TEST_F(ReadRecordTest, EndOfLogIsSilent) {
  RecordRead read = ReadRecord(log_, slot_, 0, kPass);
  EXPECT_EQ(read.bytesRead, 0u);
  EXPECT_EQ(read.status, 38u);
  EXPECT_TRUE(fake::State().lines.empty());
}

TEST_F(ReadRecordTest, OtherFirstReadFailureReportsItsCode) {
  Append("C:\\a\\one.pxp");
  fake::State().failRead[1] = 1500;
  RecordRead read = ReadRecord(log_, slot_, 0, kPass);
  EXPECT_EQ(read.bytesRead, 0u);
  EXPECT_EQ(read.status, 1500u);
  EXPECT_EQ(fake::State().lines,
            (std::vector<fake::Line>{Stdout(L"ReadEventLog failed with 1500.\n")}));
}

TEST_F(ReadRecordTest, SequentialReadsHoldOneBufferAtATime) {
  std::vector<std::vector<BYTE>> written = {Append("C:\\a\\one.pxp"), Append("C:\\a\\two.txt"),
                                            Append("C:\\a\\three-is-longest.pxp")};
  for (const std::vector<BYTE>& record : written) {
    RecordRead read = ReadRecord(log_, slot_, 0, kPass);
    ASSERT_EQ(read.status, 0u);
    ASSERT_EQ(read.bytesRead, record.size());
    EXPECT_EQ(std::memcmp(slot_.Data(), record.data(), record.size()), 0);
  }
  EXPECT_EQ(ReadRecord(log_, slot_, 0, kPass).status, 38u);
  EXPECT_EQ(CountingRecordMemory::MostLive(), 1);
  slot_.Release();
  EXPECT_EQ(CountingRecordMemory::Live(), 0);
}

class SeekTest : public ScriptedSystemTest {
 protected:
  void SetUp() override {
    ScriptedSystemTest::SetUp();
    log_ = OpenLog();
  }
  HANDLE log_ = nullptr;
};

TEST_F(SeekTest, LeavesTheReadPositionAfterTheNewestRecord) {
  fake::State().oldest = 10;
  Append("C:\\a\\old1.pxp");
  Append("C:\\a\\old2.pxp");
  Append("C:\\a\\old3.pxp");

  EXPECT_EQ(SeekToLastRecord(log_), 0u);
  EXPECT_EQ(fake::State().reads.front(), (ReadCall{kSeek, 12, 56}));
  EXPECT_EQ(CountingRecordMemory::Live(), 0);
  EXPECT_TRUE(fake::State().lines.empty());

  RecordBuffer slot;
  EXPECT_EQ(ReadRecord(log_, slot, 0, kPass).status, 38u);
  std::vector<BYTE> fresh = Append("C:\\a\\new.pxp");
  RecordRead read = ReadRecord(log_, slot, 0, kPass);
  EXPECT_EQ(read.bytesRead, fresh.size());
}

TEST_F(SeekTest, EmptyLogFailsTheSeekRead) {
  fake::State().oldest = 1;
  EXPECT_EQ(SeekToLastRecord(log_), 1u);
  EXPECT_EQ(fake::State().reads.front(), (ReadCall{kSeek, 0, 56}));
  EXPECT_EQ(fake::State().lines,
            (std::vector<fake::Line>{Stdout(L"ReadEventLog failed with 87.\n"),
                                     DebugW(L"ReadRecord failed seeking to record\n")}));
}

TEST_F(SeekTest, FailedRecordCountEndsBeforeAnyRead) {
  fake::State().countError = 5;
  EXPECT_EQ(SeekToLastRecord(log_), 5u);
  EXPECT_TRUE(fake::State().reads.empty());
  EXPECT_EQ(fake::State().lines,
            (std::vector<fake::Line>{Stdout(L"GetNumberOfEventLogRecords failed with 5.\n"),
                                     DebugW(L"GetLastRecordNumber failed.\n")}));
}

}  // namespace
