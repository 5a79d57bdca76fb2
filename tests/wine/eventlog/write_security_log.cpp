// SPDX-License-Identifier: MIT
// Writes the Wine tests' Security log: event-log records appended to a file, each with one
// write, as the event log service appends them, numbered on from the log's last record. The
// records are security_log_records.h's, the format's one writer; the test build of the Windows
// program reads the file through its own event-log functions (test_event_log.cpp).
//
//   write_security_log LOG clear             the log anew: only 1102 "The audit log was cleared",
//                                            in a new file put in the old one's place, so that
//                                            handles opened before can tell (as after
//                                            ClearEventLog, they read no more)
//   write_security_log LOG access PATH       4663: PATH's data was read
//   write_security_log LOG handle PATH       4656: a handle to PATH was requested
//   write_security_log LOG closed            4658: a handle was closed
//   write_security_log LOG burst N PATH      N records: 4656, 4663 and 4658 of other files and
//                                            of PATH, none a read of a ".pxp" file, and last a
//                                            4663 read of PATH; each its own write
//   write_security_log FILE fixture          one 4663 read of C:\data\plan.pxp, record 1, at a
//                                            fixed time: tests/wine/eventlog/access_4663.evt
//
// Several actions may follow one another on one command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "security_log_records.h"

namespace {

// The fixture's time: 2015-09-18 22:13:54 UTC, when Microsoft's example 4663 was written.
constexpr std::uint32_t kFixtureTime = 1442614434;

std::u16string Utf16(const char* text) {
  // The tests' paths are ASCII; anything else is taken byte for byte as Latin-1.
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// The number the next record gets: one past the last whole record of the file.
std::uint32_t NextRecordNumber(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  auto get32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  std::uint32_t next = 1;
  for (std::size_t at = 0; at + security_log::kFixedPartSize <= bytes.size();) {
    std::uint32_t length = get32(at);
    if (length < security_log::kFixedPartSize || at + length > bytes.size()) break;
    next = get32(at + 8) + 1;
    at += length;
  }
  return next;
}

class LogWriter {
 public:
  LogWriter(const char* path, bool fresh) : path_(path) {
    file_ = std::fopen(path, fresh ? "wb" : "ab");
    if (!file_) {
      std::perror(path);
      std::exit(1);
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);  // one write per record
    next_ = fresh ? 1 : NextRecordNumber(path);
  }
  ~LogWriter() { std::fclose(file_); }

  std::uint32_t Next() { return next_++; }

  void Append(const security_log::Record& record) {
    std::vector<std::uint8_t> bytes = security_log::Encode(record);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      std::perror(path_);
      std::exit(1);
    }
  }

 private:
  const char* path_;
  std::FILE* file_;
  std::uint32_t next_;
};

[[noreturn]] void Usage() {
  std::fputs("usage: write_security_log LOG (clear | access PATH | handle PATH | closed | burst N PATH)...\n"
             "       write_security_log FILE fixture\n",
             stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const char* log = argv[1];
  if (std::strcmp(argv[2], "fixture") == 0) {
    LogWriter writer(log, true);
    writer.Append(security_log::ObjectAccess(writer.Next(), kFixtureTime, u"C:\\data\\plan.pxp"));
    return 0;
  }
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  for (int i = 2; i < argc;) {
    std::string action = argv[i++];
    auto operand = [&] { return i < argc ? argv[i++] : (Usage(), nullptr); };
    if (action == "clear") {
      const std::string fresh = std::string(log) + ".new";
      {
        LogWriter writer(fresh.c_str(), true);
        writer.Append(security_log::LogCleared(writer.Next(), now));
      }
      if (std::rename(fresh.c_str(), log) != 0) {
        std::perror(log);
        return 1;
      }
    } else if (action == "access") {
      LogWriter writer(log, false);
      writer.Append(security_log::ObjectAccess(writer.Next(), now, Utf16(operand())));
    } else if (action == "handle") {
      LogWriter writer(log, false);
      writer.Append(security_log::HandleRequest(writer.Next(), now, Utf16(operand())));
    } else if (action == "closed") {
      LogWriter writer(log, false);
      writer.Append(security_log::HandleClosed(writer.Next(), now));
    } else if (action == "burst") {
      const long count = std::strtol(operand(), nullptr, 10);
      const std::u16string last = Utf16(operand());
      if (count < 1) Usage();
      LogWriter writer(log, false);
      for (long k = 0; k + 1 < count; ++k) {
        switch (k % 4) {
          case 0: writer.Append(security_log::HandleRequest(writer.Next(), now, last)); break;
          case 1: writer.Append(security_log::ObjectAccess(writer.Next(), now, u"C:\\data\\notes.txt")); break;
          case 2: writer.Append(security_log::ObjectAccess(writer.Next(), now, u"C:\\data\\readme.md")); break;
          default: writer.Append(security_log::HandleClosed(writer.Next(), now)); break;
        }
      }
      writer.Append(security_log::ObjectAccess(writer.Next(), now, last));
    } else {
      Usage();
    }
  }
  return 0;
}
