// SPDX-License-Identifier: MIT
// The relay loses nothing the program acts on: a log fed to the relay as auditd feeds its
// plugins, and the relay's output read by the program's own layer and record filter, give the
// same pictures in the same order as the whole log does. Over real logs from the audit tools'
// test data (which name no ".pxp" file, so the relay must keep none of their events) and over
// the benchmark's generated log, with its hex names and its noise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audit_log_fixture.h"
#include "bitmap_path.h"
#include "stream_relay.h"
#include "temp_directory.h"
#include "winapi.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>* picked = nullptr;

void Missing(std::string_view bitmap) { picked->emplace_back(bitmap); }

// The bitmaps the program would show for each record of `log`, read forwards from its start.
// No bitmap exists here, so every one it asks for is reported as missing, in order.
std::vector<std::string> Picks(const fs::path& log) {
  std::vector<std::string> out;
  picked = &out;
  setenv("GLIMMERPANE_AUDIT_LOG", log.c_str(), 1);
  HANDLE h = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
  EXPECT_NE(h, nullptr) << log;
  if (!h) return out;
  std::vector<BYTE> buffer(64 << 10);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &read, &needed)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        continue;
      }
      break;
    }
    for (DWORD at = 0; at < read;) {
      DWORD length;
      std::memcpy(&length, buffer.data() + at, sizeof length);
      BitmapPathForRecord(buffer.data() + at, length, Missing);
      at += length;
    }
  }
  CloseEventLog(h);
  unsetenv("GLIMMERPANE_AUDIT_LOG");
  picked = nullptr;
  return out;
}

// The stream through the relay, as auditd would hand it on: in pieces.
std::string RelayText(const std::string& text, std::size_t* kept) {
  std::string out;
  relay::StreamRelay stream([&out](std::string_view event) { out.append(event); });
  for (std::size_t at = 0; at < text.size(); at += 4096) {
    stream.Feed(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
  }
  stream.Finish();
  *kept = stream.EventsKept();
  return out;
}

// The log through the relay, each event closed.
std::string Relay(const fs::path& log, std::size_t* kept) {
  std::ifstream in(log, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return RelayText(s.str(), kept);
}

TEST(RelayPicks, TheRelaysLogGivesTheProgramTheSamePicturesAsTheWholeLog) {
  TemporaryCurrentDirectory here;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(GLIMMERPANE_REALLOGS)) {
    if (entry.path().filename() != "README.md") logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  const fs::path generated = here.path() / "generated.log";
  std::string command = std::string("python3 ") + GLIMMERPANE_GENERATOR + " " + generated.string() +
                        " --events 20000 --seed 7 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  logs.push_back(generated);

  for (const auto& log : logs) {
    std::size_t kept = 0;
    const fs::path relayed = here.path() / (log.filename().string() + ".relayed");
    { std::ofstream(relayed, std::ios::binary) << Relay(log, &kept); }
    const auto whole = Picks(log);
    EXPECT_EQ(Picks(relayed), whole) << log.filename();
    if (log == generated) {
      EXPECT_GT(whole.size(), 100u) << "the generated log asks for pictures";
      EXPECT_LT(kept, 20000u / 10) << "the relay keeps the .pxp reads, not the noise";
    } else {
      EXPECT_EQ(kept, 0u) << log.filename() << " names no .pxp file";
    }
  }
}

}  // namespace

namespace table {

// One syscall event's records as auditd writes them, from the fields that tell the cases apart.
struct Event {
  std::string node;  // "" for this machine
  long long seconds = 1765700000;
  int serial = 1;
  std::string syscall = "257", success = "yes", a2 = "0", exe = "\"/usr/bin/cat\"", comm = "\"cat\"";
  std::string key = "\"pxp\"", cwd = "\"/srv/plans\"", name = "\"plan.pxp\"", nametype = "NORMAL";
  bool programStart = false;
};

std::string Head(const Event& e, const char* type) {
  return (e.node.empty() ? "" : "node=" + e.node + " ") + "type=" + type + " msg=audit(" + std::to_string(e.seconds) +
         ".250:" + std::to_string(e.serial) + "): ";
}

// Its lines, each ending in a newline, the stream's EOE last.
std::vector<std::string> Lines(const Event& e) {
  std::vector<std::string> out;
  out.push_back(Head(e, "SYSCALL") + "arch=c000003e syscall=" + e.syscall + " success=" + e.success +
                " exit=3 a0=ffffff9c a1=7ffc2d3e4a10 a2=" + e.a2 + " a3=0 items=1 ppid=2211 pid=4321 auid=1000 uid=0 "
                "gid=0 euid=0 suid=0 fsuid=0 egid=0 sgid=0 fsgid=0 tty=pts0 ses=7 comm=" + e.comm + " exe=" + e.exe +
                " key=" + e.key + "\n");
  if (e.programStart) out.push_back(Head(e, "EXECVE") + "argc=3 a0=\"mysql\" a1=\"-psecret\" a2=\"plan.pxp\"\n");
  out.push_back(Head(e, "CWD") + "cwd=" + e.cwd + "\n");
  out.push_back(Head(e, "PATH") + "item=0 name=" + e.name + " inode=10952918 dev=fe:00 mode=0100644 ouid=0 ogid=0 "
                "rdev=00:00 nametype=" + e.nametype + "\n");
  out.push_back(Head(e, "PROCTITLE") + "proctitle=636174\n");
  out.push_back(Head(e, "EOE") + "\n");
  return out;
}

std::string Text(const std::vector<std::string>& lines, bool withEoe) {
  std::string out;
  for (const auto& line : lines) {
    if (withEoe || line.find("type=EOE ") == std::string::npos) out += line;
  }
  return out;
}

// A local record, written while another machine's event is half forwarded.
std::string LocalLogin(long long seconds) {
  return "type=USER_LOGIN msg=audit(" + std::to_string(seconds) + ".500:77): pid=812 uid=0 auid=1000 ses=3 "
         "msg='op=login id=1000 exe=\"/usr/sbin/sshd\" hostname=? addr=? terminal=ssh res=success'\n";
}

// A forwarded read whose records a local one lands between.
std::vector<std::string> SplitByLocal(long long serverSeconds, long long localSeconds) {
  Event e;
  e.node = "fileserver";
  e.seconds = serverSeconds;
  std::vector<std::string> lines = Lines(e);
  lines.insert(lines.begin() + 1, LocalLogin(localSeconds));
  return lines;
}

Event With(void (*change)(Event&)) {
  Event e;
  change(e);
  return e;
}

}  // namespace table

// Each case a few lines of audit log: the relay keeps it exactly when the program following
// the whole log takes a picture from it, and the program takes the same picture from the
// relay's log.
TEST(RelayPicks, EachKindOfEventGivesTheSamePictureThroughTheRelay) {
  using table::Event;
  using table::With;
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // as auditd hands them to its plugins
    std::vector<std::string> pictures;
  };
  const long long now = 1765700000;
  const std::vector<Case> cases = {
      {"a keyed read", table::Lines(Event{}), {"plan.pxp.bmp"}},
      {"a read by a watch without a key", table::Lines(With([](Event& e) { e.key = "(null)"; })), {"plan.pxp.bmp"}},
      {"a write", table::Lines(With([](Event& e) { e.a2 = "241"; })), {"plan.pxp.bmp"}},
      {"an unlink", table::Lines(With([](Event& e) { e.syscall = "87"; e.nametype = "DELETE"; })), {"plan.pxp.bmp"}},
      {"a program start in a .pxp folder", table::Lines(With([](Event& e) {
         e.syscall = "59";
         e.programStart = true;
         e.cwd = "\"/home/ann/budget.pxp-drafts\"";
         e.name = "\"/usr/bin/mysql\"";
       })),
       {}},
      {"a reader installed under /opt/viewer.pxp", table::Lines(With([](Event& e) {
         e.exe = "\"/opt/viewer.pxp/bin/view\"";
         e.name = "\"notes.txt\"";
       })),
       {"viewer.pxp.bmp"}},
      {"a reader so named, with its program elsewhere", table::Lines(With([](Event& e) {
         e.comm = "\"view.pxp\"";
         e.name = "\"notes.txt\"";
       })),
       {}},
      {"that reader reading plan.pxp", table::Lines(With([](Event& e) { e.exe = "\"/opt/viewer.pxp/bin/view\""; })),
       {"plan.pxp.bmp"}},
      {"a failed read", table::Lines(With([](Event& e) { e.success = "no"; })), {}},
      {"a forwarded read", table::Lines(With([](Event& e) { e.node = "fileserver"; })), {"plan.pxp.bmp"}},
      {"a name beyond ASCII", table::Lines(With([](Event& e) { e.name = "\"caf\xC3\xA9.pxp\""; })),
       {"caf\xC3\xA9.pxp.bmp"}},
      {"a name in hex", table::Lines(With([](Event& e) { e.name = audit_test::Hex("/srv/site a/floor 2.pxp"); })),
       {"floor 2.pxp.bmp"}},
      {"a forwarded read from a file server a year behind", table::SplitByLocal(now - 365 * 86400, now), {"plan.pxp.bmp"}},
      {"a forwarded read from a file server a minute ahead", table::SplitByLocal(now + 60, now), {"plan.pxp.bmp"}},
  };
  TemporaryCurrentDirectory here;
  int n = 0;
  for (const auto& c : cases) {
    const fs::path whole = here.path() / ("whole-" + std::to_string(n) + ".log");
    const fs::path relayed = here.path() / ("relayed-" + std::to_string(n++) + ".log");
    std::size_t kept = 0;
    { std::ofstream(whole, std::ios::binary) << table::Text(c.lines, false); }
    { std::ofstream(relayed, std::ios::binary) << RelayText(table::Text(c.lines, true), &kept); }
    EXPECT_EQ(Picks(whole), c.pictures) << c.what << ": the program on the whole log";
    EXPECT_EQ(Picks(relayed), c.pictures) << c.what << ": the program on the relay's log";
    EXPECT_EQ(kept, c.pictures.size()) << c.what << ": the relay";
  }
}
