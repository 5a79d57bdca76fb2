// SPDX-License-Identifier: MIT
// One audit event becomes one record: the object-access record in full, and the codes every
// other kind of event gets.
#include <unistd.h>

#include "audit_log_fixture.h"
#include "audit_value.h"
#include "windows_path.h"

namespace audit_test {
namespace {


class TranslationTest : public AuditLogTest {
 protected:
  Record Only(const std::string& text) {
    Write(text);
    HANDLE h = Open();
    EXPECT_EQ(Count(h), 1u);
    Record r;
    EXPECT_EQ(ReadOne(h, kSeekForwards, 1, &r), 0u);
    Close(h);
    return r;
  }
};

TEST_F(TranslationTest, WatchedFileAccessIsAnObjectAccessRecord) {
  FileAccess a;
  a.uid = 0;
  Record r = Only(Lines(a));
  EXPECT_EQ(r.fixed.EventID, 4663u);
  EXPECT_EQ(r.fixed.EventType, EVENTLOG_AUDIT_SUCCESS);
  EXPECT_EQ(r.fixed.EventCategory, 12800);
  EXPECT_EQ(r.fixed.TimeGenerated, 1765700000u);
  EXPECT_EQ(r.source, "Microsoft-Windows-Security-Auditing");
  EXPECT_EQ(r.computer, HostName());
  std::vector<std::string> expected = {"S-1-22-1-0", "root", HostName(), "0x7", "Security", "File",
                                       "\\srv\\plans\\plan.pxp", "0x3", "%%4416\n\t\t\t\t", "0x1", "0x10e1",
                                       "\\usr\\bin\\cat", "-"};
  EXPECT_EQ(r.strings, expected);
  // The SID sits in binary form between the names and the strings.
  ASSERT_EQ(r.fixed.UserSidLength, 16u);
  const BYTE sid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r.bytes.data() + r.fixed.UserSidOffset, sid, 16), 0);
  EXPECT_EQ(r.fixed.UserSidOffset % 4, 0u);
  EXPECT_LE(r.fixed.DataOffset + r.fixed.DataLength, r.fixed.Length - 4);
}

TEST_F(TranslationTest, ObjectNamesAreWindowsPathsDecodedAndResolved) {
  struct Case {
    std::string cwd, name, expected;
  } cases[] = {
      {"\"/srv/plans\"", "\"plan.pxp\"", "\\srv\\plans\\plan.pxp"},
      {"\"/srv/plans\"", "\"/home/ann/x/plan.pxp\"", "\\home\\ann\\x\\plan.pxp"},
      {"\"/srv/plans\"", "\"./sub/../plan.pxp\"", "\\srv\\plans\\plan.pxp"},
      {"\"/\"", "\"plan.pxp\"", "\\plan.pxp"},
      {"\"/tmp\"", Hex("/tmp/d/my plan.pxp"), "\\tmp\\d\\my plan.pxp"},
      {Hex("/home/ann/site a"), Hex("floor 2.pxp"), "\\home\\ann\\site a\\floor 2.pxp"},
  };
  for (const Case& c : cases) {
    FileAccess a;
    a.cwd = c.cwd;
    a.name = c.name;
    Record r = Only(Lines(a));
    ASSERT_EQ(r.fixed.EventID, 4663u) << c.name;
    EXPECT_EQ(r.strings.at(6), c.expected) << c.name;
  }
}

TEST_F(TranslationTest, NamesBeyondAsciiBecomeUtf16AndBadBytesAReplacementCharacter) {
  FileAccess a;
  a.cwd = "\"/\"";
  a.name = Hex("caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF.pxp");
  Record r = Only(Lines(a));
  ASSERT_EQ(r.fixed.EventID, 4663u);
  // Walk to the seventh string and take its 16-bit units.
  std::size_t at = r.fixed.StringOffset;
  for (int skip = 0; skip < 6; ++skip) Utf16At(r.bytes, at);
  std::vector<unsigned> units;
  for (; at + 1 < r.bytes.size(); at += 2) {
    unsigned unit = r.bytes[at] | (r.bytes[at + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::vector<unsigned> expected = {'\\', 'c', 'a', 'f', 0xE9, ' ', 0xD83D, 0xDE00, ' ', 0xFFFD, '.', 'p', 'x', 'p'};
  EXPECT_EQ(units, expected);
}

TEST_F(TranslationTest, EverythingButASuccessfulWatchedAccessGetsAnotherCode) {
  struct Case {
    const char* what;
    std::string text;
    DWORD eventId;
    WORD eventType;
  };
  FileAccess failed;
  failed.success = "no";
  FileAccess unkeyed;
  unkeyed.key = "(null)";
  FileAccess parent;
  std::string parentLines = Lines(parent);
  std::string noPath = SyscallLine(parent) + "type=PROCTITLE msg=" + Stamp(parent.serial) + ": proctitle=636174\n";
  Case cases[] = {
      {"failed open", Lines(failed), 1300, EVENTLOG_AUDIT_FAILURE},
      {"no PATH record", noPath, 1300, EVENTLOG_AUDIT_SUCCESS},
      {"program start, which is no file access", Execve(9), 1300, EVENTLOG_AUDIT_SUCCESS},
      {"login", UserLogin(9), 1112, EVENTLOG_AUDIT_SUCCESS},
      {"unknown kind", "type=UNKNOWN[4663] msg=" + Stamp(9) + ": x=1\n", 1, EVENTLOG_AUDIT_SUCCESS},
  };
  for (const Case& c : cases) {
    Record r = Only(c.text);
    EXPECT_EQ(r.fixed.EventID, c.eventId) << c.what;
    EXPECT_EQ(r.fixed.EventType, c.eventType) << c.what;
    EXPECT_EQ(r.source, "Microsoft-Windows-Security-Auditing") << c.what;
  }
  // A watch without a key records reads as well as one with it.
  EXPECT_EQ(Only(Lines(unkeyed)).fixed.EventID, 4663u);
}

// Without auditd's interpreted tail the call is known only by its number, which means
// another call on each architecture; a keyed delete or rename is about the item removed.
TEST_F(TranslationTest, ObjectAndAccessFollowTheCallOnItsArchitecture) {
  struct Case {
    const char* what;
    std::string syscall;  // the SYSCALL record's fields from arch= to a3=
    std::vector<std::pair<std::string, std::string>> paths;  // name and nametype
    std::string objectName, accessList, accessMask;
  } cases[] = {
      {"aarch64 openat for writing", "arch=c00000b7 syscall=56 success=yes exit=3 a0=ffffff9c a1=1 a2=1 a3=0",
       {{"plan.pxp", "NORMAL"}}, "\\srv\\plans\\plan.pxp", "%%4417\n\t\t\t\t", "0x2"},
      {"x86-64 number 56 is clone, not an open", "arch=c000003e syscall=56 success=yes exit=3 a0=0 a1=1 a2=1 a3=0",
       {{"plan.pxp", "NORMAL"}}, "\\srv\\plans\\plan.pxp", "%%4416\n\t\t\t\t", "0x1"},
      {"x86-64 unlinkat", "arch=c000003e syscall=263 success=yes exit=0 a0=ffffff9c a1=1 a2=0 a3=0",
       {{"/srv/plans", "PARENT"}, {"plan.pxp", "DELETE"}}, "\\srv\\plans\\plan.pxp", "%%1537\n\t\t\t\t",
       "0x10000"},
      {"x86-64 rename", "arch=c000003e syscall=82 success=yes exit=0 a0=1 a1=2 a2=0 a3=0",
       {{"/srv/plans", "PARENT"}, {"/srv/old", "PARENT"}, {"plan.pxp", "DELETE"}, {"/srv/old/plan.pxp", "CREATE"}},
       "\\srv\\plans\\plan.pxp", "%%1537\n\t\t\t\t", "0x10000"},
  };
  for (const Case& c : cases) {
    std::string stamp = Stamp(77);
    std::string text = "type=SYSCALL msg=" + stamp + ": " + c.syscall +
                       " items=2 ppid=1 pid=4321 auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 "
                       "egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=7 comm=\"x\" exe=\"/usr/bin/x\" key=\"pxp\"\n" +
                       "type=CWD msg=" + stamp + ": cwd=\"/srv/plans\"\n";
    int item = 0;
    for (const auto& [name, nametype] : c.paths) {
      text += "type=PATH msg=" + stamp + ": item=" + std::to_string(item++) + " name=\"" + name +
              "\" inode=1 dev=fe:00 mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=" + nametype + "\n";
    }
    text += "type=PROCTITLE msg=" + stamp + ": proctitle=78\n";
    Record r = Only(text);
    ASSERT_EQ(r.fixed.EventID, 4663u) << c.what;
    EXPECT_EQ(r.strings.at(6), c.objectName) << c.what;
    EXPECT_EQ(r.strings.at(8), c.accessList) << c.what;
    EXPECT_EQ(r.strings.at(9), c.accessMask) << c.what;
  }
}

TEST(AuditValues, DecodeQuotedHexAndAbsent) {
  using auditformat::DecodeAuditValue;
  EXPECT_EQ(DecodeAuditValue("\"plan.pxp\""), "plan.pxp");
  EXPECT_EQ(DecodeAuditValue("6D7920706C616E2E707870"), "my plan.pxp");
  EXPECT_EQ(DecodeAuditValue("(null)"), "");
  EXPECT_EQ(DecodeAuditValue("abc"), "abc");        // odd length: not hex
  EXPECT_EQ(DecodeAuditValue("zz12"), "zz12");      // not hex digits
  EXPECT_EQ(DecodeAuditValue("C3A9"), "\xC3\xA9");  // bytes kept as written
}

TEST(AuditValues, WindowsPathFoldsDotsAndStaysInsideTheRoot) {
  using wallaccess::WindowsPath;
  EXPECT_EQ(WindowsPath("a/./b//c", "/w"), "\\w\\a\\b\\c");
  EXPECT_EQ(WindowsPath("../../../etc/x.pxp", "/w"), "\\etc\\x.pxp");
  EXPECT_EQ(WindowsPath("/", ""), "\\");
  // A Linux name holding a backslash must not turn into a shorter Windows file name.
  EXPECT_EQ(WindowsPath("/d/x\\plan.pxp", ""), "\\d\\x\xEF\xBC\xBCplan.pxp");
}

}  // namespace
}  // namespace audit_test
