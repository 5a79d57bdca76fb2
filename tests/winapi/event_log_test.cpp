// SPDX-License-Identifier: MIT
// Counting, seeking and reading, end of log, notification and rotation over written logs.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "audit_log_fixture.h"

namespace audit_test {
namespace {

constexpr DWORD kSeekBackwards = EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ;
constexpr DWORD kNextForwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kNextBackwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;

std::string ThreeEvents() {
  FileAccess access;
  access.serial = 101;
  return UserLogin(100) + Lines(access) + Execve(102);
}

// Reads until end of log, returning the record numbers seen.
std::vector<DWORD> ReadAll(HANDLE h, DWORD flags) {
  std::vector<DWORD> numbers;
  Record r;
  DWORD error;
  while ((error = ReadOne(h, flags, 0, &r)) == 0) numbers.push_back(r.fixed.RecordNumber);
  EXPECT_EQ(error, ERROR_HANDLE_EOF);
  return numbers;
}

TEST_F(AuditLogTest, CountsOldestAndSeeksToEveryRecord) {
  Write(ThreeEvents());
  HANDLE h = Open();
  EXPECT_EQ(Oldest(h), 1u);
  EXPECT_EQ(Count(h), 3u);
  const DWORD expectedIds[] = {1112, 4663, 1300};
  for (DWORD n = 1; n <= 3; ++n) {
    Record r;
    ASSERT_EQ(ReadOne(h, kSeekForwards, n, &r), 0u) << n;
    EXPECT_EQ(r.fixed.RecordNumber, n);
    EXPECT_EQ(r.fixed.EventID, expectedIds[n - 1]);
    EXPECT_EQ(r.fixed.Reserved, 0x654c664cu);
    EXPECT_EQ(r.fixed.Length, r.bytes.size());
    EXPECT_EQ(r.trailingLength, r.fixed.Length);
    EXPECT_EQ(r.fixed.Length % 4, 0u);
    EXPECT_EQ(r.source, "Microsoft-Windows-Security-Auditing");
  }
}

TEST_F(AuditLogTest, SequentialReadsGoBothWaysAndFollowASeek) {
  Write(ThreeEvents());
  HANDLE h = Open();
  EXPECT_EQ(ReadAll(h, kNextForwards), (std::vector<DWORD>{1, 2, 3}));
  HANDLE back = Open();
  EXPECT_EQ(ReadAll(back, kNextBackwards), (std::vector<DWORD>{3, 2, 1}));

  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 2, &r), 0u);
  EXPECT_EQ(ReadAll(h, kNextForwards), (std::vector<DWORD>{3}));
  ASSERT_EQ(ReadOne(h, kSeekBackwards, 2, &r), 0u);
  EXPECT_EQ(ReadAll(h, kNextBackwards), (std::vector<DWORD>{1}));
}

TEST_F(AuditLogTest, ShortBufferAsksForTheSizeAndKeepsThePosition) {
  Write(ThreeEvents());
  HANDLE h = Open();
  std::vector<BYTE> buffer(4096);
  DWORD read = 99, needed = 0;
  for (DWORD size : {0u, 56u, 100u}) {
    SetLastError(0);
    EXPECT_FALSE(ReadEventLogW(h, kNextForwards, 0, buffer.data(), size, &read, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(read, 0u);
  }
  Record first;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 1, &first), 0u);
  EXPECT_EQ(needed, first.fixed.Length);

  // A buffer with room for one and a half records gets exactly one whole record.
  HANDLE h2 = Open();
  Record second;
  ASSERT_EQ(ReadOne(h2, kSeekForwards, 2, &second), 0u);
  HANDLE h3 = Open();
  DWORD room = first.fixed.Length + second.fixed.Length / 2;
  ASSERT_TRUE(ReadEventLogW(h3, kNextForwards, 0, buffer.data(), room, &read, &needed));
  EXPECT_EQ(read, first.fixed.Length);
  ASSERT_TRUE(ReadEventLogW(h3, kNextForwards, 0, buffer.data(), 4096, &read, &needed));
  Record a = Decode(buffer.data(), read);
  EXPECT_EQ(a.fixed.RecordNumber, 2u);
  EXPECT_GT(read, a.fixed.Length);  // the rest of the log fits, so it came along whole
  EXPECT_EQ(ReadAll(h3, kNextForwards), std::vector<DWORD>{});
}

TEST_F(AuditLogTest, BadSeeksAndFlagsAreInvalidParameters) {
  Write(ThreeEvents());
  HANDLE h = Open();
  std::vector<BYTE> buffer(4096);
  DWORD read = 0, needed = 0;
  struct Case {
    DWORD flags, offset;
  } cases[] = {{kSeekForwards, 0}, {kSeekForwards, 4}, {kSeekBackwards, 0xFFFFFFFFu},
               {EVENTLOG_SEEK_READ | EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 1},
               {EVENTLOG_SEEK_READ, 1}, {EVENTLOG_FORWARDS_READ, 1},
               {kSeekForwards | EVENTLOG_BACKWARDS_READ, 1}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(ReadEventLogW(h, c.flags, c.offset, buffer.data(), 4096, &read, &needed)) << c.flags;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.flags << " " << c.offset;
  }
}

TEST_F(AuditLogTest, EmptyLogHasNothingToSeekOrRead) {
  Write("");
  HANDLE h = Open();
  EXPECT_EQ(Count(h), 0u);
  DWORD newest = Oldest(h) + Count(h) - 1;
  Record r;
  EXPECT_EQ(ReadOne(h, kSeekForwards, newest, &r), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadOne(h, kNextForwards, 0, &r), ERROR_HANDLE_EOF);
  EXPECT_EQ(ReadOne(h, kNextBackwards, 0, &r), ERROR_HANDLE_EOF);
}

TEST_F(AuditLogTest, GarbageBinaryAndTruncatedLinesAreSkipped) {
  FileAccess a;
  a.serial = 7;
  static const char kBinary[] = "type=SYSCALL msg=audit(1765700000.001:8): \0\x01\xff garbage";
  std::string binary(kBinary, sizeof kBinary - 1);
  Write("hello world\n" + binary + "\n" + UserLogin(6) + "type=SYSCALL msg=audit(17657\n" +
        "type=PATH msg=audit(x:y): name=\"a\"\n\n\x7f\x45LF\x02\x01\n" + Lines(a) + "msg=audit(1765700000.1:9):\n");
  HANDLE h = Open();
  EXPECT_EQ(Count(h), 2u);
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 2, &r), 0u);
  EXPECT_EQ(r.fixed.EventID, 4663u);
  ASSERT_EQ(r.strings.size(), 13u);
  EXPECT_EQ(r.strings[6], "\\srv\\plans\\plan.pxp");
}

TEST_F(AuditLogTest, LargeLogIsReadWholeAcrossReadChunks) {
  // Lines of every length straddling the read chunks, a binary line and one garbage line
  // longer than a chunk.
  constexpr int kEvents = 80000;
  std::string text;
  text.reserve(24 << 20);
  for (int i = 1; i <= kEvents; ++i) {
    if (i % 1000 == 0) {
      FileAccess a;
      a.serial = i;
      a.name = "\"plan" + std::to_string(i) + ".pxp\"";
      text += Lines(a);
    } else {
      std::string login = UserLogin(i);
      login.insert(login.size() - 1, " pad=" + std::string(static_cast<std::size_t>(i % 397), 'x'));
      text += login;
    }
    if (i == 20000) text += std::string(300000, 'g') + "\n";
    if (i == 50000) {
      static const char kBinary[] = "type=USER_LOGIN msg=audit(1765700000.1:1): \0\0\n";
      text += std::string(kBinary, sizeof kBinary - 1);
    }
  }
  Write(text);
  HANDLE h = Open();
  ASSERT_EQ(Count(h), static_cast<DWORD>(kEvents));
  for (DWORD n = 1; n <= kEvents; n += 997) {
    Record r;
    ASSERT_EQ(ReadOne(h, kSeekForwards, n, &r), 0u) << n;
    ASSERT_FALSE(r.strings.empty());
    EXPECT_NE(r.strings[0].find(":" + std::to_string(n) + ")"), std::string::npos) << n;
  }
  for (DWORD n : {1000u, 20000u, 50000u, 80000u}) {
    Record r;
    ASSERT_EQ(ReadOne(h, kSeekForwards, n, &r), 0u) << n;
    ASSERT_EQ(r.fixed.EventID, 4663u) << n;
    EXPECT_EQ(r.strings.at(6), "\\srv\\plans\\plan" + std::to_string(n) + ".pxp");
  }
}

// A record behind the reader is read by grouping the log's lines once more, from the nearest
// mark before it. Whichever way a record is reached (forwards, backwards, by seek in any
// order), it must read the same: with events that enclose other events' lines and garbage,
// and across a place where the quiet timeout closed an event.
TEST_F(AuditLogTest, EveryRecordReadsTheSameWhicheverWayItIsReached) {
  int serial = 1;
  DWORD events = 0;
  auto some = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i % 7 == 3) {
        FileAccess a;
        a.serial = serial++;
        a.name = "\"plan" + std::to_string(a.serial) + ".pxp\"";
        std::string syscall = SyscallLine(a);
        text += syscall + UserLogin(serial++) + "not a record\n" + Lines(a).substr(syscall.size());
        events += 2;
      } else if (i % 7 == 5) {  // an event whose record is its lines, enclosing the same
        std::string stamp = Stamp(serial++);
        text += "type=SYSCALL msg=" + stamp + ": arch=c000003e syscall=42 success=yes exit=0 items=0 pid=77 "
                "uid=0 ses=1 comm=\"curl\" exe=\"/usr/bin/curl\" key=(null)\n" +
                UserLogin(serial++) + "not a record\n" + "type=SOCKADDR msg=" + stamp + ": saddr=02000050\n" +
                "type=PROCTITLE msg=" + stamp + ": proctitle=6375726C\n";
        events += 2;
      } else {
        text += i % 5 == 0 ? Execve(serial++) : UserLogin(serial++);
        events += 1;
      }
    }
    return text;
  };
  std::string first = some(700);
  Write(first + "type=BPF msg=" + Stamp(serial++) + ": prog-id=21 op=UNLOAD\n");
  ++events;
  HANDLE h = Open();
  ASSERT_TRUE(WaitFor([&] { return Count(h) == events; }));
  Append(some(300));
  ASSERT_EQ(Count(h), events);

  // Numbers depend on when the quiet timeout struck, so one handle is read every way.
  auto readAll = [&](DWORD flags, DWORD from) {
    std::vector<std::vector<BYTE>> records;
    std::vector<BYTE> buffer(1 << 16);
    for (DWORD offset = from;; flags = (flags & ~EVENTLOG_SEEK_READ) | EVENTLOG_SEQUENTIAL_READ) {
      DWORD read = 0, needed = 0;
      if (!ReadEventLogW(h, flags, offset, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) break;
      for (DWORD at = 0; at < read;) {
        DWORD length;
        std::memcpy(&length, buffer.data() + at, sizeof length);
        records.emplace_back(buffer.begin() + at, buffer.begin() + at + length);
        at += length;
      }
    }
    return records;
  };
  std::vector<std::vector<BYTE>> forwards = readAll(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1);
  ASSERT_EQ(forwards.size(), events);
  std::vector<std::vector<BYTE>> backwards = readAll(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, events);
  ASSERT_EQ(backwards.size(), events);
  for (DWORD i = 0; i < events; ++i) ASSERT_EQ(backwards[events - 1 - i], forwards[i]) << i + 1;
  // Seeks jumping between blocks, each into a buffer of exactly the size asked for.
  for (DWORD k = 0; k < events; ++k) {
    DWORD n = 1 + (k * 389) % events;
    BYTE small[8];
    DWORD read = 0, needed = 0;
    ASSERT_FALSE(ReadEventLogW(h, kSeekForwards, n, small, sizeof small, &read, &needed));
    std::vector<BYTE> record(needed);
    ASSERT_TRUE(ReadEventLogW(h, kSeekForwards, n, record.data(), needed, &read, &needed)) << n;
    ASSERT_EQ(record, forwards[n - 1]) << n;
  }
  Record access;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 5, &access), 0u);
  ASSERT_EQ(access.fixed.EventID, 4663u);
  EXPECT_EQ(access.strings.at(6), "\\srv\\plans\\plan4.pxp");
  Record connect;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 8, &connect), 0u);
  ASSERT_EQ(connect.strings.size(), 3u);
  EXPECT_EQ(connect.strings[1].rfind("type=SOCKADDR", 0), 0u);
}

// The serial of one of the records below: in the line a user record keeps as its string, or
// in the file name of an access, given negative.
int SerialOf(const Record& r) {
  if (r.fixed.EventID == 4663) return -std::stoi(r.strings.at(6).substr(std::string("\\srv\\plans\\plan").size()));
  std::size_t colon = r.strings.empty() ? std::string::npos : r.strings[0].find(':');
  return colon == std::string::npos ? -1 : std::stoi(r.strings[0].substr(colon + 1));
}

// A large log is opened at a settled line near its end: its newest record is there at once,
// and the events from there on are read forwards, backwards and by seek alike. Events that
// straddle other lines (an access enclosing logins) must be neither split nor counted twice
// where reading begins.
TEST_F(AuditLogTest, LargeLogOpensNearItsEnd) {
  std::string text;
  text.reserve(76 << 20);
  std::vector<int> expected;  // serials in the order their events complete
  int serial = 1;
  // Each login is followed by a line of noise, so that the log is large while its records stay
  // small enough to be read back quickly under the sanitizers.
  auto login = [&] {
    std::string lines = UserLogin(serial) + std::string(static_cast<std::size_t>(2000 + serial % 4000), 'x') + "\n";
    expected.push_back(serial++);
    return lines;
  };
  // Nearly every line lies inside an access whose records enclose twenty logins, so wherever
  // reading begins, an event is likely to be open there.
  while (text.size() < (72u << 20)) {
    FileAccess a;
    a.serial = serial++;
    a.name = "\"plan" + std::to_string(a.serial) + ".pxp\"";
    std::string syscall = SyscallLine(a);
    text += syscall;
    for (int k = 0; k < 20; ++k) text += login();
    text += Lines(a).substr(syscall.size());
    expected.push_back(-a.serial);
    text += login();
  }
  Write(text);

  HANDLE h = Open();
  const DWORD oldest = Oldest(h);
  const DWORD count = Count(h);
  ASSERT_GT(count, 100u);
  ASSERT_LT(count, expected.size() / 4);  // it began near the end, not at the start
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekBackwards, oldest + count - 1, &r), 0u);
  EXPECT_EQ(SerialOf(r), expected.back());

  // From the oldest record on: exactly the newest events of the log, each whole.
  HANDLE fromOldest = Open();
  std::vector<std::vector<BYTE>> forwards;
  std::vector<int> serials;
  while (ReadOne(fromOldest, kNextForwards, 0, &r) == 0) {
    forwards.push_back(r.bytes);
    serials.push_back(SerialOf(r));
  }
  ASSERT_EQ(forwards.size(), count);
  EXPECT_EQ(serials, std::vector<int>(expected.end() - count, expected.end()));
  EXPECT_NE(std::count_if(serials.begin(), serials.end(), [](int s) { return s < 0; }), 0);

  // Backwards from the newest, and seeks: the same bytes.
  ASSERT_EQ(ReadOne(h, kSeekBackwards, oldest + count - 1, &r), 0u);
  for (DWORD k = 1; k < 20; ++k) {
    ASSERT_EQ(ReadOne(h, kNextBackwards, 0, &r), 0u);
    ASSERT_EQ(r.bytes, forwards[count - 1 - k]) << k;
  }
  for (DWORD k = 0; k < count; k += 97) {
    ASSERT_EQ(ReadOne(h, kSeekForwards, oldest + k, &r), 0u);
    ASSERT_EQ(r.bytes, forwards[k]) << oldest + k;
  }

  Append(UserLogin(serial));
  ASSERT_TRUE(WaitFor([&] { return Count(h) == count + 1; }));
  ASSERT_EQ(ReadOne(h, kSeekForwards, oldest + count, &r), 0u);
  EXPECT_EQ(SerialOf(r), serial);
}

TEST_F(AuditLogTest, LineStillBeingWrittenWaitsForItsEnd) {
  FileAccess a;
  std::string lines = Lines(a);
  Write(UserLogin(1) + lines.substr(0, lines.size() - 10));
  HANDLE h = Open();
  EXPECT_EQ(Count(h), 1u);
  Append(lines.substr(lines.size() - 10));
  EXPECT_EQ(Count(h), 2u);
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 2, &r), 0u);
  EXPECT_EQ(r.fixed.EventID, 4663u);
}

TEST_F(AuditLogTest, EventMissingItsLastRecordsIsHeldBack) {
  // A reader woken between the SYSCALL line and the rest must not see a half event.
  FileAccess a;
  std::string lines = Lines(a);
  std::string syscall = SyscallLine(a);
  Write(UserLogin(1) + syscall);
  HANDLE h = Open();
  EXPECT_EQ(Count(h), 1u);
  Append(lines.substr(syscall.size()));
  EXPECT_EQ(Count(h), 2u);
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 2, &r), 0u);
  EXPECT_EQ(r.fixed.EventID, 4663u);
  EXPECT_EQ(r.strings.at(6), "\\srv\\plans\\plan.pxp");
}

TEST_F(AuditLogTest, LoneRecordWithoutClosingRecordCountsOnceTheLogIsQuiet) {
  Write(UserLogin(1) + "type=BPF msg=" + Stamp(2) + ": prog-id=21 op=UNLOAD\n");
  HANDLE h = Open();
  EXPECT_TRUE(WaitFor([&] { return Count(h) == 2; }));
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 2, &r), 0u);
  EXPECT_EQ(r.fixed.EventID, 1334u);
}

TEST_F(AuditLogTest, InterleavedEventsAreToldApartBySerial) {
  FileAccess a;
  a.serial = 50;
  std::string syscall = SyscallLine(a);
  std::string rest = Lines(a).substr(syscall.size());
  Write(syscall + UserLogin(51) + rest);
  HANDLE h = Open();
  ASSERT_EQ(Count(h), 2u);
  Record login, access;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 1, &login), 0u);  // complete first, numbered first
  ASSERT_EQ(ReadOne(h, kSeekForwards, 2, &access), 0u);
  EXPECT_EQ(login.fixed.EventID, 1112u);
  ASSERT_EQ(access.fixed.EventID, 4663u);
  EXPECT_EQ(access.strings.at(6), "\\srv\\plans\\plan.pxp");
  for (const std::string& s : access.strings) EXPECT_EQ(s.find("USER_LOGIN"), std::string::npos);
}

TEST_F(AuditLogTest, AppendSignalsTheEventAndOnlyNewRecordsFollowTheSeek) {
  Write(ThreeEvents());
  HANDLE h = Open();
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, Oldest(h) + Count(h) - 1, &r), 0u);
  ASSERT_TRUE(NotifyChangeEventLog(h, changed));
  EXPECT_EQ(ReadOne(h, kNextForwards, 0, &r), ERROR_HANDLE_EOF);

  FileAccess a;
  a.serial = 200;
  Append(Lines(a));
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);
  ResetEvent(changed);
  ASSERT_EQ(ReadOne(h, kNextForwards, 0, &r), 0u);
  EXPECT_EQ(r.fixed.RecordNumber, 4u);
  EXPECT_EQ(r.fixed.EventID, 4663u);
  EXPECT_EQ(ReadOne(h, kNextForwards, 0, &r), ERROR_HANDLE_EOF);
  Close(h);
  EXPECT_TRUE(CloseHandle(changed));
}

TEST_F(AuditLogTest, RecordsWrittenBeforeTheNotificationWasAskedForStillSignal) {
  Write(UserLogin(1));
  HANDLE h = Open();
  Record r;
  ASSERT_EQ(ReadOne(h, kSeekForwards, 1, &r), 0u);
  Append(UserLogin(2));  // lands between the seek and the request for notification
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(h, changed));
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(ReadOne(h, kNextForwards, 0, &r), 0u);
  EXPECT_EQ(r.fixed.RecordNumber, 2u);
  CloseHandle(changed);
}

TEST_F(AuditLogTest, RotationLosesAndRepeatsNothing) {
  Write(UserLogin(1) + UserLogin(2));
  HANDLE h = Open();
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(h, changed));
  EXPECT_EQ(ReadAll(h, kNextForwards), (std::vector<DWORD>{1, 2}));

  // Written before the rotation but not yet read; then auditd's rename and a fresh file.
  Append(UserLogin(3));
  std::filesystem::rename(path_, path_ + ".1");
  Write(UserLogin(4) + UserLogin(5));
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);
  ResetEvent(changed);

  std::vector<std::string> stamps;
  Record r;
  while (ReadOne(h, kNextForwards, 0, &r) == 0) {
    stamps.push_back(r.strings.at(0));
    EXPECT_EQ(r.fixed.RecordNumber, 2 + stamps.size());
  }
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_NE(stamps[0].find(":3)"), std::string::npos);
  EXPECT_NE(stamps[1].find(":4)"), std::string::npos);
  EXPECT_NE(stamps[2].find(":5)"), std::string::npos);

  // A second, manual rotation: move away, new file, more lines.
  std::filesystem::rename(path_, path_ + ".manual");
  Write(UserLogin(6));
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(ReadOne(h, kNextForwards, 0, &r), 0u);
  EXPECT_EQ(r.fixed.RecordNumber, 6u);
  EXPECT_EQ(ReadOne(h, kNextForwards, 0, &r), ERROR_HANDLE_EOF);
  EXPECT_EQ(Oldest(h), 1u);
  EXPECT_EQ(Count(h), 6u);
  ASSERT_EQ(ReadOne(h, kSeekForwards, 3, &r), 0u);  // numbers stay put
  EXPECT_NE(r.strings.at(0).find(":3)"), std::string::npos);
  CloseHandle(changed);
}

TEST_F(AuditLogTest, FilesRotatedLongAgoAreLetGoAndTheOldestMovesOn) {
  Write(UserLogin(1));
  HANDLE h = Open();
  for (int i = 2; i <= 6; ++i) {
    std::filesystem::rename(path_, path_ + "." + std::to_string(i));
    Write(UserLogin(i));
    EXPECT_EQ(Count(h) + Oldest(h) - 1, static_cast<DWORD>(i));  // newest number follows
  }
  EXPECT_EQ(Oldest(h), 3u);
  EXPECT_EQ(Count(h), 4u);
  Record r;
  EXPECT_EQ(ReadOne(h, kSeekForwards, 2, &r), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(ReadOne(h, kSeekForwards, 3, &r), 0u);
  EXPECT_NE(r.strings.at(0).find(":3)"), std::string::npos);
  EXPECT_EQ(ReadAll(h, kNextForwards), (std::vector<DWORD>{4, 5, 6}));
}

TEST_F(AuditLogTest, OpeningChecksMachineSourceAndReadability) {
  Write(ThreeEvents());
  SetLastError(0);
  EXPECT_EQ(OpenEventLogW(L"\\\\elsewhere", L"Microsoft-Windows-Security-Auditing"), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(OpenEventLogW(nullptr, L"Application"), nullptr);
  HANDLE local = OpenEventLogW(L"localhost", L"microsoft-windows-security-auditing");
  EXPECT_NE(local, nullptr);
  CloseEventLog(local);

  setenv("GLIMMERPANE_AUDIT_LOG", (dir_ / "missing.log").c_str(), 1);
  SetLastError(0);
  EXPECT_EQ(OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  setenv("GLIMMERPANE_AUDIT_LOG", path_.c_str(), 1);
}

TEST_F(AuditLogTest, UnreadableLogIsAccessDenied) {
  Write(ThreeEvents());
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  // Root reads any file, so the check runs in a child that gives up root first.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0) {
      struct passwd* nobody = getpwnam("nobody");
      if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(90);
    }
    HANDLE h = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
    _exit(h != nullptr ? 91 : static_cast<int>(GetLastError() & 0x7F));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_ACCESS_DENIED));
}

// The reader is told to open the log again (as after a clear on Windows), and the journal hears
// why it cannot once, however often it is tried, and again only for a later loss.
TEST_F(AuditLogTest, ALogRotatedIntoAnUnreadableFileIsToldOnceOnStandardError) {
  Write(ThreeEvents());
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root, to be someone else";
  ASSERT_EQ(chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::string errors = (dir_ / "stderr.txt").string();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 2) < 0) _exit(90);
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(91);
    HANDLE h = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
    if (!h) _exit(92);
    // auditd rotates, and the new file comes with rights this reader lacks.
    if (rename(path_.c_str(), (path_ + ".1").c_str()) != 0) _exit(93);
    int unreadable = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
    if (unreadable < 0) _exit(94);
    ::close(unreadable);
    // Read to the end, where the new file is looked for, and then again.
    Record r;
    DWORD end;
    while ((end = ReadOne(h, kNextForwards, 0, &r)) == 0) {
    }
    if (end != ERROR_EVENTLOG_FILE_CHANGED) _exit(95);
    if (ReadOne(h, kNextForwards, 0, &r) != ERROR_EVENTLOG_FILE_CHANGED) _exit(96);
    CloseEventLog(h);
    // The watcher's tries to open it again, as long as it stays unreadable.
    for (int i = 0; i < 3; ++i) {
      if (OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing") != nullptr) _exit(97);
      if (GetLastError() != ERROR_ACCESS_DENIED) _exit(98);
    }
    // Made readable, it is followed; lost again the same way, it is told again.
    if (chmod(path_.c_str(), 0644) != 0) _exit(99);
    h = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
    if (!h) _exit(100);
    CloseEventLog(h);
    if (chmod(path_.c_str(), 0) != 0) _exit(101);
    if (OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing") != nullptr) _exit(102);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(errors);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines)
    EXPECT_NE(line.find("cannot read the audit log \"" + path_ + "\": " + std::strerror(EACCES)), std::string::npos)
        << line;
}

TEST_F(AuditLogTest, ClosedLogHandleIsInvalid) {
  Write(ThreeEvents());
  HANDLE h = Open();
  Close(h);
  Record r;
  EXPECT_EQ(ReadOne(h, kNextForwards, 0, &r), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseEventLog(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(NotifyChangeEventLog(h, e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);

  // CloseHandle takes every kind of handle the layer gives out, a log and a module too.
  HANDLE other = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(other, e = CreateEventW(nullptr, TRUE, FALSE, nullptr)));
  EXPECT_TRUE(CloseHandle(other));
  EXPECT_FALSE(CloseEventLog(other));
  EXPECT_TRUE(CloseHandle(e));
  HMODULE module = LoadLibraryExW(L"c:\\windows\\system32\\MsAuditE.dll", nullptr, 0x22);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(CloseHandle(module));
  EXPECT_FALSE(FreeLibrary(module));
}

}  // namespace
}  // namespace audit_test
