// SPDX-License-Identifier: MIT
// What every fault scenario needs beyond the audit-log fixture: the process's memory as the
// kernel counts it, and the folder the bitmaps are looked up in.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "audit_log_fixture.h"

namespace fault_test {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts VmHWM afresh at the current VmRSS, so the peak of one stretch can be read alone.
// False where the kernel does not allow it (the peak then covers the whole process).
inline bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The sanitizers keep freed blocks in quarantine and shadow every byte, so what the process
// holds grows with what it has freed, not only with what it keeps. The bounds below are
// about leaks and unbounded buffers; under a sanitizer they get its overhead on top.
inline long SanitizerAllowanceKiB() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 512L * 1024;
#else
  return 0;
#endif
}

inline std::string PxpAccess(const std::string& name, int serial) {
  audit_test::FileAccess access;
  access.serial = serial;
  access.name = "\"" + name + ".pxp\"";
  return audit_test::Lines(access);
}

// auditd's own records around its restarts and rotations.
inline std::string DaemonRecord(const std::string& type, int serial, const std::string& op) {
  return "type=" + type + " msg=" + audit_test::Stamp(serial) + ": op=" + op +
         " auid=4294967295 pid=611 uid=0 ses=4294967295 subj=unconfined res=success\n";
}

// The audit-log fixture, run from inside its own folder: the watcher looks bitmaps up in the
// current directory, as the program does.
class LogInFolder : public audit_test::AuditLogTest {
 protected:
  void SetUp() override {
    AuditLogTest::SetUp();
    char* was = getcwd(nullptr, 0);
    previous_ = was ? was : "/";
    std::free(was);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (chdir(previous_.c_str()) != 0) std::perror("chdir");
    AuditLogTest::TearDown();
  }
  // The watcher asks only whether the bitmap exists, so for it an empty file will do.
  void Bitmap(const std::string& name) { std::ofstream(dir_ / (name + ".pxp.bmp")); }

  std::string previous_;
};

}  // namespace fault_test
