// SPDX-License-Identifier: MIT
// The audit log misbehaving under the watcher's reading: rotated, truncated, deleted, auditd
// restarted, a huge burst, lines that are no audit records. The watcher's own passes run on
// the real Linux layer; their sink is a recorder in place of the picture slot, so that every
// request a pass writes is seen, not just the last one standing in the slot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "audit_log_path.h"
#include "eventlog.h"
#include "fault_support.h"
#include "picture_slot.h"

namespace {

std::vector<std::string> requests;
// Runs inside a pass, right after a request is recorded: a fault "during" the pass.
std::function<void()> duringPass;

// The passes' sink: writes as the slot does, and records every request.
bool RecordPictureRequest(char* destination, const char* path) {
  std::size_t length = std::strlen(path);
  if (length >= kPicturePathSize) return false;
  std::memcpy(destination, path, length + 1);
  requests.push_back(path);
  if (duringPass) {
    auto fault = std::move(duringPass);
    duringPass = nullptr;
    fault();
  }
  return true;
}

namespace fs = std::filesystem;
using fault_test::DaemonRecord;
using fault_test::PxpAccess;

class LogFaults : public fault_test::LogInFolder {
 protected:
  void SetUp() override {
    LogInFolder::SetUp();
    requests.clear();
    duringPass = nullptr;
    // Already there when the watcher starts, so never to be handled.
    Bitmap("before");
    Write(PxpAccess("before", 1));
  }

  // The watcher's setup as far as the passes: open and move past the newest record.
  void Follow() {
    log_ = Open();
    ASSERT_NE(log_, nullptr);
    ASSERT_EQ(SeekToLastRecord(log_), 0u);
  }
  DWORD Pass() { return DumpNewRecords(log_, {RecordPictureRequest, slot_}); }

  // Accesses to fresh names, each with its bitmap; the names are returned as the requests
  // they must become.
  std::string Accesses(const std::string& prefix, int count, std::vector<std::string>& expected) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string name = prefix + std::to_string(i);
      Bitmap(name);
      text += PxpAccess(name, serial_++);
      text += audit_test::UserLogin(serial_++);  // an unrelated event between each
      expected.push_back(name + ".pxp.bmp");
    }
    return text;
  }
  void AppendTo(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }

  // auditd's rotation: it notes the rotation in the log, shifts audit.log.N up by one and
  // starts a new audit.log.
  void AuditdRotate() {
    AppendTo(path_, DaemonRecord("DAEMON_ROTATE", serial_++, "rotate-logs"));
    for (int n = 3; n >= 1; --n) {
      fs::path from = path_ + "." + std::to_string(n);
      if (fs::exists(from)) fs::rename(from, path_ + "." + std::to_string(n + 1));
    }
    fs::rename(path_, path_ + ".1");
    std::ofstream(path_, std::ios::binary);
  }

  HANDLE log_ = nullptr;
  char slot_[kPicturePathSize] = {};
  int serial_ = 100;
};

// A rotation lands between two passes or while a pass is writing. Records the old file gets
// after its rename (a writer still holding it open) are read before the new file's.
TEST_F(LogFaults, RotationLosesNoRecordAndRepeatsNone) {
  struct Case {
    const char* name;
    bool duringPass;
    bool byAuditd;  // else a manual mv plus a new file
  };
  const Case cases[] = {
      {"auditd rotation between passes", false, true},
      {"auditd rotation during a pass", true, true},
      {"mv and new file between passes", false, false},
      {"mv and new file during a pass", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // An older rotated file, as auditd keeps them.
    std::ofstream(path_ + ".1") << PxpAccess("before", 2);
    Follow();
    std::vector<std::string> expected;
    std::string old = Accesses("old", 5, expected);
    std::string late = Accesses("late", 2, expected);
    std::string fresh = Accesses("new", 5, expected);
    auto rotate = [&] {
      fs::path renamed = c.byAuditd ? fs::path(path_ + ".1") : fs::path(path_ + ".old");
      if (c.byAuditd) {
        AuditdRotate();
      } else {
        fs::rename(path_, renamed);
        std::ofstream(path_, std::ios::binary);
      }
      AppendTo(renamed, late);
      AppendTo(path_, fresh);
    };

    Append(old);
    if (c.duringPass) duringPass = rotate;
    EXPECT_EQ(Pass(), 0u);
    if (!c.duringPass) {
      rotate();
      EXPECT_EQ(Pass(), 0u);
    }
    EXPECT_EQ(Pass(), 0u);  // nothing left: a repeat would show here
    EXPECT_EQ(requests, expected);
    EXPECT_STREQ(slot_, expected.back().c_str());
  }
}

// Started right after auditd rotated its log, the watcher finds the log's file still empty: the
// newest record is the newest of the file rotated before it, and what the new file gets is
// handled. With no record in either file there is nothing to start from, as with any empty log.
TEST_F(LogFaults, StartedJustAfterARotationTheWatcherFollowsOn) {
  AuditdRotate();  // the accesses written before the start go to audit.log.1
  Follow();
  std::vector<std::string> expected;
  Append(Accesses("fresh", 3, expected));
  EXPECT_EQ(Pass(), 0u);
  EXPECT_EQ(requests, expected);
  // And on across the next rotation.
  std::vector<std::string> later;
  AuditdRotate();
  Append(Accesses("later", 2, later));
  EXPECT_EQ(Pass(), 0u);
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(requests, expected);

  fs::remove(path_ + ".1");
  fs::remove(path_ + ".2");
  Write("");
  std::ofstream(path_ + ".1", std::ios::binary);
  HANDLE empty = Open();
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(SeekToLastRecord(empty), 0u);
  CloseEventLog(empty);
}

// The log shrinks or vanishes under the watcher, or auditd goes away and comes back: every
// pass still succeeds, so the watcher goes on, and what is written afterwards is handled.
TEST_F(LogFaults, TruncatedDeletedAndRestartedLogsAreFollowed) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"truncated in place", [this] { fs::resize_file(path_, 0); }},
      {"deleted, a pass, then created again",
       [this] {
         fs::remove(path_);
         EXPECT_EQ(Pass(), 0u);
         std::ofstream(path_, std::ios::binary);
       }},
      {"auditd stopped and started on the same file",
       [this] {
         Append(DaemonRecord("DAEMON_END", serial_++, "terminate"));
         EXPECT_EQ(Pass(), 0u);
         Append(DaemonRecord("DAEMON_START", serial_++, "start"));
       }},
      {"auditd stopped, its log rotated, started on a new file",
       [this] {
         Append(DaemonRecord("DAEMON_END", serial_++, "terminate"));
         EXPECT_EQ(Pass(), 0u);
         fs::rename(path_, path_ + ".1");
         Write(DaemonRecord("DAEMON_START", serial_++, "start"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Follow();
    std::vector<std::string> expected;
    Append(Accesses("old", 4, expected));
    EXPECT_EQ(Pass(), 0u);
    c.fault();
    // Fewer bytes than before the fault: a shrunk file must not be mistaken for one that
    // merely has not grown.
    Append(Accesses("new", 2, expected));
    EXPECT_EQ(Pass(), 0u);
    EXPECT_EQ(Pass(), 0u);
    EXPECT_EQ(requests, expected);
  }
}

// Lines that are no audit records: noise, binary bytes, a megabyte without a break, a record
// cut short. Each is skipped, even where it names a ".pxp" file, and the pass goes on.
TEST_F(LogFaults, GarbageBinaryAndOverlongLinesAreSkipped) {
  Bitmap("evil");
  std::string binary(4096, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) & 0xFF);
  const std::string garbage[] = {
      "no audit record at all \\evil.pxp\n",
      binary + "\n",
      std::string(1 << 20, 'x') + "\\evil.pxp\n",
      // A record cut short by a crash, the next one starting on the same line.
      "type=PATH msg=audit(1765700000.1:77): item=0 name=\"evil.pxp\""
      "type=PATH msg=audit(99999999999999999999.1:18446744073709551617): name=\"evil.pxp\"\n",
      "type=\xff\xfe msg=audit(:) \\evil.pxp\n",
      "\n\n\r\n",
  };
  Follow();
  std::vector<std::string> expected;
  for (const std::string& line : garbage) {
    Append(line);
    Append(Accesses("after" + std::to_string(expected.size()), 1, expected));
    EXPECT_EQ(Pass(), 0u);
  }
  EXPECT_EQ(requests, expected);
}

// One pass over 100,000 new events, one in ten a ".pxp" access: every match in log order, the
// slot ends on the last, and memory stays far below what holding the log would take.
TEST_F(LogFaults, ABurstOfAHundredThousandEventsIsReadWholeInBoundedMemory) {
  constexpr int kEvents = 100000;
  constexpr int kNames = 100;
  for (int i = 0; i < kNames; ++i) Bitmap("b" + std::to_string(i));
  Follow();
  std::vector<std::string> expected;
  std::uintmax_t before = fs::file_size(path_);
  {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    std::string chunk;
    for (int i = 0; i < kEvents; ++i) {
      if (i % 10 == 9) {
        std::string name = "b" + std::to_string((i * 7) % kNames);
        chunk += PxpAccess(name, serial_++);
        expected.push_back(name + ".pxp.bmp");
      } else {
        chunk += audit_test::UserLogin(serial_++);
      }
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
  }
  long logKiB = static_cast<long>((fs::file_size(path_) - before) / 1024);
  requests.reserve(expected.size());

  bool peakAlone = fault_test::ResetPeakMemory();
  long startKiB = fault_test::StatusKiB("VmRSS");
  EXPECT_EQ(Pass(), 0u);
  long peakKiB = fault_test::StatusKiB("VmHWM");
  EXPECT_EQ(Pass(), 0u);

  ASSERT_EQ(requests.size(), expected.size());
  EXPECT_TRUE(requests == expected) << "matches out of order or altered";
  EXPECT_STREQ(slot_, expected.back().c_str());
  ASSERT_GT(startKiB, 0);
  // The layer keeps an index of a few bytes per event; half the log's size is generous.
  long bound = logKiB / 2 + fault_test::SanitizerAllowanceKiB();
  if (peakAlone) {
    EXPECT_LT(peakKiB - startKiB, bound) << "log " << logKiB << " KiB";
  }
  EXPECT_LT(fault_test::StatusKiB("VmRSS") - startKiB, bound) << "log " << logKiB << " KiB";
  RecordProperty("log_kib", static_cast<int>(logKiB));
  RecordProperty("peak_growth_kib", static_cast<int>(peakKiB - startKiB));
}

// The real auditd, stopped and started again under the watcher: what it logs before the stop
// and after the start both come through. Runs only as root where the kernel audits and no
// auditd runs yet; it starts its own auditd, stops only that one, removes its watch rule and
// puts the kernel's audit flag back.
class RealAuditd : public LogFaults {
 protected:
  static std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      int rc = pclose(pipe);
      if (status) *status = rc;
    } else if (status) {
      *status = -1;
    }
    return out;
  }
  static long StatusField(const std::string& status, const std::string& name) {
    std::smatch m;
    if (std::regex_search(status, m, std::regex("(^|\\n)" + name + " (\\d+)"))) return std::stol(m[2]);
    return -1;
  }

  void SetUp() override {
    LogFaults::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run auditd and add an audit rule";
    int rc = 0;
    std::string status = Run("auditctl -s", &rc);
    if (rc != 0 || StatusField(status, "enabled") < 0) GTEST_SKIP() << "no kernel audit here: " << status;
    if (StatusField(status, "enabled") == 2) GTEST_SKIP() << "the audit configuration is locked";
    if (StatusField(status, "pid") > 0) GTEST_SKIP() << "an auditd already runs; it is not ours to stop";
    if (Run("command -v auditd").empty()) GTEST_SKIP() << "auditd is not installed";
    enabled_ = StatusField(status, "enabled");
    watched_ = dir_ / "watched";
    fs::create_directory(watched_);
    unsetenv("GLIMMERPANE_AUDIT_LOG");  // the log auditd.conf names
    ASSERT_EQ(system("auditctl -e 1 >/dev/null"), 0);
    ruleAdded_ = system(("auditctl -w '" + watched_.string() + "' -p r -k glimmerpane-faults >/dev/null").c_str()) == 0;
    ASSERT_TRUE(ruleAdded_);
  }
  void TearDown() override {
    StopAuditd();
    if (ruleAdded_) Run("auditctl -W '" + watched_.string() + "' -p r -k glimmerpane-faults");
    if (enabled_ >= 0) Run("auditctl -e " + std::to_string(enabled_));
    LogFaults::TearDown();
  }

  void StartAuditd() {
    char arg0[] = "auditd", arg1[] = "-n";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawnp(&auditd_, "auditd", nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(audit_test::WaitFor([&] { return StatusField(Run("auditctl -s"), "pid") == auditd_; }, 30))
        << "auditd never took over the kernel's audit";
  }
  void StopAuditd() {
    if (auditd_ <= 0) return;
    kill(auditd_, SIGTERM);
    waitpid(auditd_, nullptr, 0);
    auditd_ = 0;
  }
  // An ordinary read of a .pxp file in the watched folder; the bitmap lives elsewhere (the
  // current folder), so the watcher's own existence test is not audited.
  void Access(const std::string& name) {
    Bitmap(name);
    std::ofstream(watched_ / (name + ".pxp")) << "x";
    std::ifstream in(watched_ / (name + ".pxp"));
    std::string text;
    in >> text;
  }
  bool Arrives(const std::string& name) {
    return audit_test::WaitFor([&] {
      EXPECT_EQ(Pass(), 0u);
      return !requests.empty() && requests.back() == name + ".pxp.bmp";
    }, 30);
  }

  fs::path watched_;
  long enabled_ = -1;
  bool ruleAdded_ = false;
  pid_t auditd_ = 0;
};

TEST_F(RealAuditd, StoppedAndStartedAgainUnderTheWatcher) {
  StartAuditd();
  Access("warmup");  // so the log has a record to seek to
  ASSERT_TRUE(audit_test::WaitFor([&] { return Run("grep -c glimmerpane-faults " + winapi_linux::AuditLogPath()) != "0\n"; }, 30));
  Follow();
  Access("first");
  EXPECT_TRUE(Arrives("first"));
  StopAuditd();
  EXPECT_EQ(Pass(), 0u);
  StartAuditd();
  Access("second");
  EXPECT_TRUE(Arrives("second"));
  int first = 0, second = 0;
  for (const std::string& r : requests) {
    first += r == "first.pxp.bmp";
    second += r == "second.pxp.bmp";
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// auditd told to rotate (SIGUSR1) just before the watcher starts: the switching works at once.
TEST_F(RealAuditd, StartedJustAfterAuditdRotatedItsLog) {
  StartAuditd();
  Access("warmup");
  const std::string log = winapi_linux::AuditLogPath();
  ASSERT_TRUE(audit_test::WaitFor([&] { return Run("grep -c glimmerpane-faults " + log) != "0\n"; }, 30));
  struct stat before {};
  ASSERT_EQ(stat(log.c_str(), &before), 0);
  ASSERT_EQ(kill(auditd_, SIGUSR1), 0);
  struct stat after {};
  ASSERT_TRUE(audit_test::WaitFor([&] { return stat(log.c_str(), &after) == 0 && after.st_ino != before.st_ino; }, 30));
  Follow();
  Access("first");
  EXPECT_TRUE(Arrives("first"));
}

// The bitmaps beside their .pxp files, in the audited folder and as the current folder: the
// watcher's own look at a bitmap must not be an audited access that asks for it again.
TEST_F(RealAuditd, BitmapsInTheAuditedFolderAreAskedForOnce) {
  StartAuditd();
  Access("warmup");
  ASSERT_TRUE(audit_test::WaitFor([&] { return Run("grep -c glimmerpane-faults " + winapi_linux::AuditLogPath()) != "0\n"; }, 30));
  ASSERT_EQ(chdir(watched_.c_str()), 0);
  Follow();
  std::ofstream(watched_ / "loop.pxp.bmp") << "x";
  std::ofstream(watched_ / "loop.pxp") << "x";
  std::string text;
  std::ifstream(watched_ / "loop.pxp") >> text;
  EXPECT_TRUE(Arrives("loop"));
  // Some passes more, as the log's change notifications would bring them.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Pass(), 0u);
    usleep(50000);
  }
  EXPECT_EQ(requests.size(), 1u);
}

}  // namespace
