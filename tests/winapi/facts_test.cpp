// SPDX-License-Identifier: MIT
// The layer's own reading of a file access's fields, held against libauparse's reading of the
// same lines: every event of the logs from other systems, and lines made to stress how a
// record splits into fields (quotes, parentheses, trailing punctuation, repeated fields, hex,
// odd stamps and heads).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "event_facts.h"
#include "libauparse_facts.h"
#include "line_head.h"

namespace audit_test {
namespace {

using wallaccess::EventFacts;

// Both readings of one event's file access records; true when libauparse finds an event.
bool ExpectSameFacts(const std::vector<std::string_view>& lines) {
  EventFacts ours, theirs;
  bool oursFound = wallaccess::ReadFacts(lines, ours);
  bool theirsFound = LibauparseFacts(lines, theirs);
  EXPECT_EQ(oursFound, theirsFound);
  EXPECT_EQ(Describe(ours), Describe(theirs));
  EXPECT_TRUE(ours == theirs);
  return theirsFound;
}

// A log's lines as the layer hands them over: grouped into events by their stamp (and node),
// without a CR at the end or auditd's interpreted tail.
std::vector<std::vector<std::string>> Events(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint64_t, std::uint64_t>, std::size_t> index;
  std::vector<std::vector<std::string>> events;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auditformat::LineHead head;
    if (!auditformat::ParseLineHead(line.data(), line.size(), &head)) continue;
    auto key = std::make_tuple(head.key.seconds, head.key.millis, head.key.serial, head.key.node);
    auto [at, added] = index.emplace(key, events.size());
    if (added) events.emplace_back();
    events[at->second].push_back(line.substr(0, line.find('\x1d')));
  }
  return events;
}

TEST(EventFacts, EveryEventOfTheRealLogsReadsAsLibauparseReadsIt) {
  std::size_t interpreted = 0;
  for (const char* file : {"audit-userspace-test.log", "go-libaudit-audit-rhel7.log", "laurel-record-execve-long.txt",
                           "laurel-record-anom-promiscuous.txt"}) {
    SCOPED_TRACE(file);
    std::vector<std::vector<std::string>> events = Events(std::string(GLIMMERPANE_REALLOGS) + "/" + file);
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      std::vector<std::string_view> lines(events[i].begin(), events[i].end());
      if (ExpectSameFacts(lines)) ++interpreted;
    }
  }
  // The syscall events among them: the failed open, the long program start, the anomaly's.
  EXPECT_GE(interpreted, 3u);
}

constexpr const char* kHead = "type=SYSCALL msg=audit(1765700000.123:42): ";
constexpr const char* kPathHead = "type=PATH msg=audit(1765700000.123:42): ";

std::string Syscall(const std::string& fields) { return kHead + fields; }
std::string Path(const std::string& fields) { return kPathHead + fields; }
std::string Record(const char* type, const std::string& stamp, const std::string& fields) {
  return std::string("type=") + type + " msg=audit(" + stamp + "): " + fields;
}

TEST(EventFacts, OddLinesReadAsLibauparseReadsThem) {
  const std::string syscall =
      "arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c a1=7ffc2d3e4a10 a2=0 items=1 ppid=2211 "
      "pid=4321 auid=1000 uid=1000 ses=7 comm=\"cat\" exe=\"/usr/bin/cat\" key=\"pxp\"";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool found;  // whether libauparse finds an event at all
  } cases[] = {
      {"an ordinary file access",
       {Syscall(syscall), Record("CWD", "1765700000.123:42", "cwd=\"/srv/plans\""),
        Path("item=0 name=\"plan.pxp\" nametype=NORMAL")},
       true},
      {"quoted values holding spaces end at the space",
       {Syscall("exe=\"/usr/bin/my cat\" key=\"a b\" success=yes"), Path("name=\"my plan.pxp\" nametype=NORMAL")},
       true},
      {"values in hex", {Syscall("exe=2F7573722F62696E2F636174 key=707870"), Path("name=6D7920706C616E2E707870")}, true},
      // auditd writes several rule keys in hex, separated by 0x01.
      {"several keys in hex", {Syscall("key=6B31016B32"), Path("name=n")}, true},
      {"keys in hex that need hex again",
       {Syscall("key=6B31016B32"), Syscall("key=6B31206B32"), Syscall("key=2202"), Path("name=n")},
       true},
      {"keys that are not quite hex",
       {Syscall("key=pxp"), Syscall("key=k"), Syscall("key=abc"), Syscall("key=6162;"), Path("name=n")},
       true},
      {"keys that say nothing leave the key before them",
       {Syscall("key=\"pxp\""), Syscall("key=0101"), Syscall("key=00"), Syscall("key=6"), Syscall("key=:"),
        Path("name=n")},
       true},
      {"keys cut at a NUL byte", {Syscall("key=6B31006B32 key=0061"), Path("name=n")}, true},
      {"keys quoted, null, or in parentheses",
       {Syscall("key=\"6B31\" key=\"a"), Syscall("key=(61"), Syscall("key=(null),"), Path("name=n")},
       true},
      {"parentheses around names and values",
       {Syscall("(pid=5) (uid=(7) ((ses=8 key=(null) exe=(none) a1=(null)) a2=x(null) arch=(nul)"),
        Path("name=(null), nametype=(none):")},
       true},
      {"trailing punctuation, dropped in its order",
       {Syscall("pid=1: ppid=2, uid=3' ses=4) exit=5,: success=yes:, key=k', exe=e): arch=a',): a1=')"),
        Path("name=x\", nametype=NORMAL',")},
       true},
      {"values that punctuation empties",
       {Syscall("pid=1 pid=: uid=2 uid=) key=k key=' exe=e exe=,"), Path("name=n name=):")}, true},
      {"empty values and names",
       {Syscall("pid= uid=1 =2 (=3 ==4 ses==5 key=\"\" exe=\""), Path("name= nametype=")}, true},
      {"later fields overwrite earlier ones",
       {Syscall(syscall + " pid=99 key=\"other\" success=no"), Path("name=a name=b nametype=X nametype=Y")},
       true},
      {"user-space message parts and stamps among the fields",
       {Syscall("msg='pid=7 uid=8' msg=audit(1.123:4): ses=9 msg=abc key=k msg=x exe=e msg='msg='a1=3 msg='"),
        Path("msg='name=\"p.pxp\" msg=''nametype=N")},
       true},
      {"runs of spaces and other white space",
       {Syscall("pid=1    uid=2 \t ses=3\tkey=4  exe=\"/a\"\r success=yes\r"), Path(" name=n\x0b  nametype=NORMAL ")},
       true},
      {"a CR inside a value", {Syscall("key=(null)\rpid=1 exe=\"/bin/x\"\r"), Path("name=\"a\rb\"")}, true},
      {"node and type as fields",
       {Syscall("node=x type=PATH pid=1"), Path("type=SYSCALL node=y name=n nametype=NORMAL")},
       true},
      {"two SYSCALL records in one event", {Syscall("pid=1 key=a"), Syscall("uid=2 key=b"), Path("name=n")}, true},
      {"a program start's argument records, which neither reading takes",
       {Syscall("pid=10 ppid=9 uid=0 ses=1 exe=\"/bin/sh\""),
        Record("EXECVE", "1765700000.123:42",
               "argc=4 a0=\"sh\" a1_len=12 a1[0]=\"hello \" a1[1]=776F726C64 a2=(null) a3[0]=x a3[1]=y a10=z "
               "a2[1]=late a1=again ab=1 a4_len=3"),
        Record("EXECVE", "1765700000.123:42", "a5[0]=\"more\" a5[1]=\"chunks\""),
        Path("name=\"/bin/sh\" nametype=NORMAL")},
       true},
      {"argument records in hex holding NUL bytes, left alike",
       {Syscall("pid=1"), Record("EXECVE", "1765700000.123:42", "argc=1 a0=61006200 a1=0 a2=GG")}, true},
      {"a head without the colon after the stamp", {"type=SYSCALL msg=audit(1765700000.123:42) pid=3 key=k"}, true},
      {"a stamp token too short for libauparse",
       {Record("SYSCALL", "1.2:3", "pid=1"), Record("PATH", "1.2:3", "name=n")},
       false},
      {"a short stamp made up to length by what follows", {"type=SYSCALL msg=audit(1.0:34)xx pid=1 key=k"}, true},
      {"one short stamp of three", {Record("SYSCALL", "1.001:3", "pid=1"), Record("PATH", "1.1:3", "name=n"),
                                     Record("CWD", "1.001:3", "cwd=/")},
       true},
      {"more than 999 milliseconds",
       {Record("SYSCALL", "1765700000.1234:42", "pid=1"), Record("PATH", "1765700000.1234:42", "name=n")},
       false},
      {"a serial beyond 64 bits",
       {Record("SYSCALL", "1765700000.123:18446744073709551616", "pid=1"),
        Record("PATH", "1765700000.123:18446744073709551616", "name=n")},
       false},
      {"seconds at the limit of 64 bits",
       {Record("SYSCALL", "18446744073709551615.999:18446744073709551615", "pid=1"),
        Record("PATH", "18446744073709551615.999:18446744073709551615", "name=n")},
       true},
      {"an event at second 0, whose fields libauparse cannot read",
       {Record("SYSCALL", "0.123:42", "pid=1 key=k"), Record("EXECVE", "0.123:42", "a0=x"),
        Record("PATH", "0.123:42", "name=n")},
       true},
      {"an empty node name", {"node= type=SYSCALL msg=audit(1765700000.123:42): pid=1", "node= " + Path("name=n")}, false},
      {"node names", {"node=a=b type=SYSCALL msg=audit(1765700000.123:42): pid=1", "node=a=b " + Path("name=n")}, true},
      {"a record with no fields", {"type=SYSCALL msg=audit(1765700000.123:42):", Path("")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> lines(c.lines.begin(), c.lines.end());
    EXPECT_EQ(ExpectSameFacts(lines), c.found);
  }
}

}  // namespace
}  // namespace audit_test
