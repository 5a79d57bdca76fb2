// SPDX-License-Identifier: MIT
// The relay's stream, fed as auditd feeds its plugins: which events reach its log, and that
// they arrive with the records the program reads (SYSCALL, CWD, PATH) as they stood in the
// stream, never a command line (PROCTITLE) nor the EOE record auditd never logs.
#include "stream_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit_log_fixture.h"

namespace {

using audit_test::FileAccess;
using audit_test::Stamp;

std::string Eoe(int serial) { return "type=EOE msg=" + audit_test::Stamp(serial) + ": \n"; }

std::string Read(FileAccess a) { return audit_test::Lines(a) + Eoe(a.serial); }

std::string WithNode(const std::string& lines, const std::string& node) {
  std::string out;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t nl = lines.find('\n', at);
    out += "node=" + node + " " + lines.substr(at, nl + 1 - at);
    at = nl + 1;
  }
  return out;
}

// What the relay hands on of one event's `lines`: all but the process title, and its EOE.
std::string Handed(const std::string& lines) {
  std::string out, eoe;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t nl = lines.find('\n', at);
    std::string line = lines.substr(at, nl + 1 - at);
    if (line.find("type=PROCTITLE ") == std::string::npos) out += line;
    if (eoe.empty()) eoe = line.substr(0, line.find("type=")) + "type=EOE " + line.substr(line.find("msg="), line.find("):") + 2 - line.find("msg=")) + " \n";
    at = nl + 1;
  }
  return out + eoe;
}

struct Relayed {
  std::vector<std::string> events;
  relay::StreamRelay stream{[this](std::string_view e) { events.emplace_back(e); }};
};

std::vector<std::string> RelayWhole(const std::string& input) {
  Relayed r;
  r.stream.Feed(input.data(), input.size());
  r.stream.Finish();
  return r.events;
}

FileAccess Access(int serial, std::string name, std::string cwd = "\"/srv/plans\"", std::string success = "yes") {
  FileAccess a;
  a.serial = serial;
  a.name = std::move(name);
  a.cwd = std::move(cwd);
  a.success = std::move(success);
  return a;
}

TEST(StreamRelay, KeepsOnlySuccessfulReadsNamingAPxpFile) {
  struct Case {
    const char* what;
    std::string input;
    bool kept;
  };
  const std::string hexInFolder = audit_test::Hex("/srv/site a/plan.pxp");
  const std::string hexSplit = audit_test::Hex("/srv/x/floor 2.pxp");
  const std::vector<Case> cases = {
      {"a read of plan.pxp", Read(Access(1, "\"/srv/plans/plan.pxp\"")), true},
      {"a relative name", Read(Access(2, "\"plan.pxp\"")), true},
      {"a name auditd wrote in hex", Read(Access(3, hexInFolder)), true},
      {"a hex name whose marker is split across digit pairs", Read(Access(4, hexSplit)), true},
      {"a .pxp in the working folder's name", Read(Access(5, "\"notes.txt\"", "\"/srv/a.pxp\"")), true},
      {"another file's read", Read(Access(6, "\"/srv/plans/notes.txt\"")), false},
      {"a failed read of plan.pxp", Read(Access(7, "\"/srv/plans/plan.pxp\"", "\"/srv\"", "no")), false},
      {"the marker in another case", Read(Access(8, "\"/srv/plans/plan.PXP\"")), false},
      {"the marker's hex digits as a quoted name", Read(Access(9, "\"2E707870\"")), false},
      {"a login", audit_test::UserLogin(10), false},
      {"a program start", audit_test::Execve(11) + Eoe(11), false},
      {"a line that is no record", "hello .pxp world\n", false},
  };
  for (const auto& c : cases) {
    auto events = RelayWhole(c.input);
    EXPECT_EQ(events.size(), c.kept ? 1u : 0u) << c.what;
  }
}

TEST(StreamRelay, HandsOnTheRecordsTheProgramReadsAsTheyStood) {
  const std::string gs = "\x1d";
  FileAccess a = Access(20, "\"/srv/plans/plan.pxp\"");
  std::string lines = audit_test::Lines(a);
  // auditd's enriched format: the interpreted fields after a 0x1D, kept as received.
  std::string enriched = lines;
  enriched.insert(enriched.find('\n'), gs + "ARCH=x86_64 SYSCALL=openat AUID=\"ann\" UID=\"ann\"");
  struct Case {
    const char* what;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"plain", lines + Eoe(20), Handed(lines)},
      {"enriched", enriched + Eoe(20), Handed(enriched)},
      {"from another machine", WithNode(lines + Eoe(20), "fileserver-1"), WithNode(Handed(lines), "fileserver-1")},
      {"with records the program never reads",
       lines.substr(0, lines.find('\n') + 1) + "type=OBJ_PID msg=" + Stamp(20) + ": opid=1 ocomm=\"systemd\"\n" +
           lines.substr(lines.find('\n') + 1) + "type=BPRM_FCAPS msg=" + Stamp(20) + ": fver=0 fp=0\n" + Eoe(20),
       Handed(lines)},
  };
  for (const auto& c : cases) {
    auto events = RelayWhole(c.input);
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0], c.expected) << c.what;
    EXPECT_EQ(events[0].find("PROCTITLE"), std::string::npos) << c.what;
  }
  // A log copied through a Windows tool: the CR goes, as the program's reader drops it.
  std::string crlf;
  for (char ch : lines + Eoe(20)) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  auto events = RelayWhole(crlf);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Handed(lines));
}

TEST(StreamRelay, ReadsTheSameWhereverTheStreamIsCut) {
  std::string input = audit_test::UserLogin(30) + Read(Access(31, "\"a.pxp\"")) + audit_test::Execve(32) + Eoe(32) +
                      Read(Access(33, audit_test::Hex("/srv/b c.pxp"))) + "noise\n";
  auto whole = RelayWhole(input);
  ASSERT_EQ(whole.size(), 2u);
  for (std::size_t step : {1u, 2u, 7u, 64u}) {
    Relayed r;
    for (std::size_t at = 0; at < input.size(); at += step) {
      r.stream.Feed(input.data() + at, std::min(step, input.size() - at));
    }
    r.stream.Finish();
    EXPECT_EQ(r.events, whole) << "fed " << step << " bytes at a time";
  }
}

TEST(StreamRelay, AnUnfinishedEventHoldsNoLaterReadBack) {
  Relayed r;
  // A syscall event still waiting for its records, then a whole read of plan.pxp.
  FileAccess open = Access(40, "\"/srv/plans/other.pxp\"");
  std::string first = audit_test::SyscallLine(open);
  std::string read = Read(Access(41, "\"/srv/plans/plan.pxp\""));
  r.stream.Feed(first.data(), first.size());
  r.stream.Feed(read.data(), read.size());
  ASSERT_EQ(r.events.size(), 1u) << "the complete read waits behind the open event";
  EXPECT_NE(r.events[0].find("plan.pxp"), std::string::npos);
  EXPECT_TRUE(r.stream.HasOpenEvents());
  // The open event is taken as whole when the stream goes quiet; without a file name it is
  // no read the program could act on.
  r.stream.Quiet();
  EXPECT_FALSE(r.stream.HasOpenEvents());
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(StreamRelay, AReadWhoseLaterRecordsComeThousandsOfLinesLateArrivesWhole) {
  // Under a flood the kernel can hold a process's records back in the middle of its event
  // while other processes' events go on (seen with two readers and auditd: 4,000 lines).
  FileAccess plan = Access(80, "\"/srv/plans/plan.pxp\"");
  std::string lines = audit_test::Lines(plan);
  const std::size_t afterSyscall = lines.find('\n') + 1;
  std::string input = lines.substr(0, afterSyscall);
  for (int i = 0; i < 1000; ++i) input += Read(Access(1000 + i, "\"/srv/plans/notes.txt\""));
  input += lines.substr(afterSyscall) + Eoe(80);
  auto events = RelayWhole(input);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Handed(lines));
}

TEST(StreamRelay, AReadWithoutItsClosingRecordArrivesWhenTheStreamGoesQuiet) {
  Relayed r;
  FileAccess a = Access(50, "\"/srv/plans/plan.pxp\"");
  std::string lines = audit_test::SyscallLine(a) + "type=PATH msg=" + Stamp(50) + ": item=0 name=\"plan.pxp\" nametype=NORMAL\n";
  r.stream.Feed(lines.data(), lines.size());
  EXPECT_TRUE(r.events.empty());
  r.stream.Quiet();
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0], Handed(lines));
}

TEST(StreamRelay, HostileNamesCannotWriteLinesOfTheirOwn) {
  // auditd writes a name holding a newline, a quote or an escape in hex; decoded, it may look
  // like records, but what reaches the log is the record as written: one line per record.
  const std::vector<std::string> names = {
      "/srv/x\ntype=SYSCALL msg=audit(1.001:1): success=yes\n.pxp",
      "/srv/\"quoted\" .pxp",
      "/srv/\x1b[2Jclear.pxp",
      "/srv/plans.pxp/notes.txt",
  };
  int serial = 60;
  for (const auto& name : names) {
    auto events = RelayWhole(Read(Access(serial++, audit_test::Hex(name))));
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(std::count(events[0].begin(), events[0].end(), '\n'), 4) << name;
    EXPECT_EQ(events[0].find('\x1b'), std::string::npos);
    EXPECT_NE(events[0].find(" name=" + audit_test::Hex(name) + " "), std::string::npos) << "the name stays in hex";
  }
}

TEST(StreamRelay, DropsALineTooLongToBeARecord) {
  Relayed r;
  std::string huge = "type=PATH msg=" + Stamp(70) + ": name=\"" + std::string(relay::StreamRelay::kLongestLine, 'a') + ".pxp\"\n";
  std::string read = Read(Access(71, "\"plan.pxp\""));
  for (std::size_t at = 0; at < huge.size(); at += 4096) r.stream.Feed(huge.data() + at, std::min<std::size_t>(4096, huge.size() - at));
  r.stream.Feed(read.data(), read.size());
  r.stream.Finish();
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].find("aaaa"), std::string::npos);
}

}  // namespace
