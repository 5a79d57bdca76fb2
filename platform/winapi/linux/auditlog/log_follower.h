// SPDX-License-Identifier: MIT
// Follows auditd's log forwards, as the program reads it: one look for where to begin when the
// log is opened, then the events added since, in log order, as they complete.
//
// Contract:
// - Open finds where to start: the beginning of a log under 64 MB, otherwise a line a few
//   megabytes before the end at which no event is open (the grouping of the lines before it is
//   settled). Events are numbered from 1 there, in the order they complete. When the log's file
//   holds no complete record yet (auditd has just rotated it), the follower starts in the file
//   rotated before it (<log>.1) and follows on into the current one.
// - It answers the oldest event's number and one past the newest, reads any numbered event and
//   reads forwards. Reading on from the newest event seen costs one parse of each new line.
//   Reading an event behind the follower (backwards, or a seek to an older record) re-reads
//   the log from the nearest mark before it: the start, the start of each file, or a moment
//   the log went quiet with an event still open. Nothing is kept per event or per block to
//   make that cheap; the program never asks for it.
// - It keeps a handful of positions (those marks, at most kMaxMarks of them, the place the
//   follower has read to, a second place for re-reads), the events still open and the events
//   the last line completed, and one chunk of the lines being read. Memory does not grow with
//   the log or with a burst.
// - Rotation: a file renamed away is read to its end before the new one under the log's name.
//   At most kKeptFiles files stay open; older ones are let go, and the oldest number moves on.
//   A file cut short in place starts afresh, and the events before become unreadable.
// - An event still missing its closing record is taken as whole once the log has been quiet
//   for kQuietMs; a last line without its newline is taken then too.
// - It starts no thread and writes nothing: what the person who set the program up must hear
//   of (a file it may not read) is handed to the caller.
// Not thread-safe: one caller at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "event_cursor.h"
#include "audit_format.h"

namespace winapi_linux {

class LogFollower {
 public:
  // A log this large is opened near its end: numbering all of a 2 GB log would take seconds.
  static constexpr std::uint64_t kOpenNearTheEnd = 64 << 20;
  // How far before the end a settled line is looked for.
  static constexpr std::uint64_t kEndScan = 4 << 20;
  // An event still missing its closing record is taken as whole once the log has been quiet
  // this long; some kernel events (a BPF unload, say) come as a lone record without one.
  static constexpr long kQuietMs = 1000;
  static constexpr std::size_t kKeptFiles = 4;
  static constexpr std::size_t kMaxMarks = 64;

  // Null, with errno's code in `error` (0: not a regular file), when the log cannot be read.
  static std::unique_ptr<LogFollower> Open(const std::string& path, int* error);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Reads what the log holds now, following rotation and truncation.
  void CatchUp();
  std::uint32_t Oldest() const { return marks_.front().number; }
  std::uint32_t End() const { return ahead_.Next(); }  // one past the newest event read
  // Event `number`, read on as far as needed; null when the log holds no such event.
  const AuditEvent* Event(std::uint32_t number);
  // Whether the log has bytes or a file not read yet.
  bool HasUnread();
  // A file that took the log's name but cannot be read, told once per file: errno's code (0:
  // not a regular file), or -1 when there is nothing new to tell.
  int TakeUnreadableFile();
  // Whether the log goes on, as far as the last look saw, in a file this process cannot read
  // (the files held are all read to their end before it looks).
  bool GoesOnUnreadable() const { return goesOnUnreadable_; }
  const std::string& Path() const { return path_; }

 private:
  struct File {
    int fd;
    dev_t device;
    ino_t inode;
  };
  // A place where no event is open: the next event completed from here gets `number`. Marks
  // where the follower closed events by force (a finished file, a quiet log) make a re-read
  // close them at the same place.
  struct Mark {
    std::uint64_t seq;
    std::uint32_t file;
    std::uint64_t offset;
    std::uint32_t number;
    bool forced;
  };

  LogFollower() = default;
  File* FileById(std::uint32_t id);
  // Reads on until event `until` has completed or the log is read to its end.
  void ReadOn(std::uint32_t until);
  void AddMark(std::uint32_t file, std::uint64_t offset, bool forced);
  bool LookForRotation();
  void LetGoOfOldFiles();
  const AuditEvent* ReRead(std::uint32_t number);

  std::string path_;
  std::deque<File> files_;
  std::uint32_t firstFile_ = 0;
  std::deque<Mark> marks_;
  std::uint64_t nextSeq_ = 0;
  EventCursor ahead_;   // where the follower has read to
  EventCursor behind_;  // re-reads
  bool behindValid_ = false;
  std::uint64_t behindMark_ = 0;  // the seq of the next mark the re-read must pass
  // The file under the log's name that could not be opened, told once (device and inode).
  dev_t unreadableDevice_ = 0;
  ino_t unreadableInode_ = 0;
  int unreadableError_ = -1;
  bool goesOnUnreadable_ = false;
};

}  // namespace winapi_linux
