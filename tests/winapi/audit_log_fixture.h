// SPDX-License-Identifier: MIT
// Writes audit logs line for line as auditd does, and reads records back field by field.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "winapi.h"

namespace audit_test {

// Builds audit log text for tests and turns the event records read back through the Windows event
// log calls into plain strings and numbers. The line builders return text that a test puts into
// the file with Write or Append. Open then gives a handle, and ReadOne fetches a record through it
// and passes the bytes to Decode. The test class owns the folder, the log path and the open
// handles, and its SetUp must run before Open because it names the log in the environment.
constexpr DWORD kSeekForwards = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;

// The machine records name when they carry no node of their own.
inline std::string HostName() {
  // The buffer starts zeroed and its last byte is never offered to gethostname, so a name cut
  // short still ends in a null.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

inline std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Taking each byte as unsigned keeps values from 0x80 up from becoming negative indexes into
  // digits; 0xE9 gives "E9".
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The fraction stays at three digits for serials from 0 up: 4242 % 900 is 642, so 4242 gives
// "audit(1765700000.742:4242)". Fractions repeat after 900 serials, so the serial is what tells
// such events apart.
inline std::string Stamp(int serial) { return "audit(1765700000." + std::to_string(100 + serial % 900) + ":" + std::to_string(serial) + ")"; }

// Text values are pasted into the lines as they stand, so a quoted value must bring its own quotes
// and a hex one must have none. uid changes only the uid= field; auid, euid and the rest stay
// 1000.
struct FileAccess {
  int serial = 4242;
  std::string cwd = "\"/srv/plans\"";
  std::string name = "\"plan.pxp\"";  // as written in the PATH record: quoted or hex
  std::string success = "yes";
  std::string key = "\"pxp\"";
  std::string exe = "\"/usr/bin/cat\"";
  std::string nametype = "NORMAL";
  int uid = 1000;
};

inline std::string SyscallLine(const FileAccess& a) {
  return "type=SYSCALL msg=" + Stamp(a.serial) +
         ": arch=c000003e syscall=257 success=" + a.success + " exit=3 a0=ffffff9c a1=7ffc2d3e4a10 a2=0 a3=0 "
         "items=1 ppid=2211 pid=4321 auid=1000 uid=" + std::to_string(a.uid) + " gid=1000 euid=1000 suid=1000 "
         "fsuid=1000 egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=7 comm=\"cat\" exe=" + a.exe +
         " subj=unconfined key=" + a.key + "\n";
}

// SYSCALL, CWD, PATH and PROCTITLE with one serial, as a read watch on a folder produces.
inline std::string Lines(const FileAccess& a) {
  return SyscallLine(a) + "type=CWD msg=" + Stamp(a.serial) + ": cwd=" + a.cwd + "\n" +
         "type=PATH msg=" + Stamp(a.serial) + ": item=0 name=" + a.name +
         " inode=10952918 dev=fe:00 mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=" + a.nametype +
         " cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\n" +
         "type=PROCTITLE msg=" + Stamp(a.serial) + ": proctitle=" + Hex(std::string("cat\0plan.pxp", 12)) + "\n";
}

inline std::string UserLogin(int serial) {
  return "type=USER_LOGIN msg=" + Stamp(serial) +
         ": pid=812 uid=0 auid=1000 ses=3 subj=unconfined msg='op=login id=1000 exe=\"/usr/sbin/sshd\" "
         "hostname=10.0.0.7 addr=10.0.0.7 terminal=ssh res=success'\n";
}

inline std::string Execve(int serial) {
  std::string s = Stamp(serial);
  return "type=SYSCALL msg=" + s + ": arch=c000003e syscall=59 success=yes exit=0 a0=55d0 a1=55d1 a2=55d2 "
         "a3=0 items=2 ppid=2211 pid=4400 auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 "
         "egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=7 comm=\"ls\" exe=\"/usr/bin/ls\" key=\"exec\"\n"
         "type=EXECVE msg=" + s + ": argc=2 a0=\"ls\" a1=\"-l\"\n"
         "type=CWD msg=" + s + ": cwd=\"/home/ann\"\n"
         "type=PATH msg=" + s + ": item=0 name=\"/usr/bin/ls\" inode=1 dev=fe:00 mode=0100755 ouid=0 ogid=0 "
         "rdev=00:00 nametype=NORMAL\n"
         "type=PROCTITLE msg=" + s + ": proctitle=6C73002D6C\n";
}

// One record as the program sees it.
struct Record {
  EVENTLOGRECORD fixed{};
  std::string source, computer;
  std::vector<std::string> strings;
  DWORD trailingLength = 0;
  std::vector<BYTE> bytes;
};

// Moves at past the terminating null, so repeated calls walk through strings stored back to back.
// Text without a terminator ends where fewer than two bytes remain. Each unit outside ASCII
// becomes one '?', so a surrogate pair gives two.
inline std::string Utf16At(const std::vector<BYTE>& b, std::size_t& at) {
  std::string out;
  while (at + 1 < b.size()) {
    unsigned unit = b[at] | (b[at + 1] << 8);
    at += 2;
    if (unit == 0) break;
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

// Needs at least a whole fixed part in data, since nothing here checks n before copying.
inline Record Decode(const BYTE* data, DWORD n) {
  Record r;
  r.bytes.assign(data, data + n);
  std::memcpy(&r.fixed, data, sizeof r.fixed);
  std::size_t at = sizeof(EVENTLOGRECORD);
  r.source = Utf16At(r.bytes, at);
  r.computer = Utf16At(r.bytes, at);
  // The strings are found by their stored offset, not by where the computer name ended, because
  // other data may lie between them.
  at = r.fixed.StringOffset;
  for (WORD i = 0; i < r.fixed.NumStrings; ++i) r.strings.push_back(Utf16At(r.bytes, at));
  // A record repeats its length in its last four bytes; keeping it apart lets a test compare it
  // with the length in the fixed part.
  std::memcpy(&r.trailingLength, data + n - 4, 4);
  return r;
}

// Reads exactly one record the way the program does: a fixed-part probe, then the size asked.
// Returns the error code on failure.
inline DWORD ReadOne(HANDLE log, DWORD flags, DWORD offset, Record* out) {
  std::vector<BYTE> buffer(sizeof(EVENTLOGRECORD));
  DWORD read = 0, needed = 0;
  // A buffer of only the fixed part is expected to be too small, and the failed call then reports
  // the needed size.
  if (ReadEventLogW(log, flags, offset, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
    *out = Decode(buffer.data(), read);
    return 0;
  }
  // Fetched before any other call can overwrite it. Errors other than a short buffer, such as the
  // end of the log, go back to the caller with out untouched.
  DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) return error;
  buffer.resize(needed);
  if (!ReadEventLogW(log, flags, offset, buffer.data(), needed, &read, &needed)) return GetLastError();
  // The buffer has exactly the size asked for one record, so a different count means the probe and
  // the read disagree.
  EXPECT_EQ(read, buffer.size());
  *out = Decode(buffer.data(), read);
  return 0;
}

inline bool WaitFor(const std::function<bool()>& condition, int seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look catches a condition that came true during the final sleep, and means that even a
  // wait of 0 seconds tests it once.
  return condition();
}

// A private folder holding the log the layer is pointed at.
class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto base = std::filesystem::temp_directory_path();
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0;; ++attempt) {
      dir_ = base / ("glimmerpane-auditlog-" + std::to_string(stamp) + "-" + std::to_string(attempt));
      // create_directory returns false when the folder already exists, so the loop moves on to the
      // next suffix and never shares a folder; other errors throw.
      if (std::filesystem::create_directory(dir_)) break;
    }
    path_ = (dir_ / "audit.log").string();
    setenv("GLIMMERPANE_AUDIT_LOG", path_.c_str(), 1);
  }
  void TearDown() override {
    // Handles a test left open are closed before their log is deleted.
    for (HANDLE h : opened_) CloseEventLog(h);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The temporary stream closes at the end of the statement, so the text has reached the file when
  // this returns. No newline is added, which lets Append leave a line half written.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }
  void Append(const std::string& text) { std::ofstream(path_, std::ios::binary | std::ios::app) << text; }

  HANDLE Open() {
    HANDLE h = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
    EXPECT_NE(h, nullptr) << "error " << GetLastError();
    // A failed open is reported but does not stop the test, so null can be returned; it is kept
    // out of the list TearDown closes.
    if (h) opened_.push_back(h);
    return h;
  }
  void Close(HANDLE h) {
    // Forgotten first, so TearDown does not close the same handle twice.
    std::erase(opened_, h);
    EXPECT_TRUE(CloseEventLog(h));
  }

  static DWORD Count(HANDLE h) {
    DWORD n = 0;
    EXPECT_TRUE(GetNumberOfEventLogRecords(h, &n));
    return n;
  }
  static DWORD Oldest(HANDLE h) {
    DWORD n = 0;
    EXPECT_TRUE(GetOldestEventLogRecord(h, &n));
    return n;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::vector<HANDLE> opened_;
};

}  // namespace audit_test
