// SPDX-License-Identifier: MIT
// A place in one file of the log and the grouping of the lines before it: reads on line by
// line and numbers the events as they complete. The follower moves one of these along the
// log, and a second one when a record behind it is asked for again.
#pragma once

#include <cstdint>
#include <vector>

#include "audit_format.h"

namespace winapi_linux {

// Bytes read at a time. A line this long or longer is no record auditd writes: it is dropped.
constexpr std::size_t kReadChunk = 256 << 10;

class EventCursor {
 public:
  // Starts afresh at `offset` of file `file`, where no event is open; the next event that
  // completes gets `number`.
  void MoveTo(std::uint32_t file, std::uint64_t offset, std::uint32_t number);
  // Reads the lines of `fd` before `limit` until one completes events: true then, with them
  // in Completed(). False once the complete lines before `limit` are all read.
  bool Advance(int fd, std::uint64_t limit);
  // Where the file is finished (rotated away) or the log has gone quiet, at `limit`: a last
  // line still missing its newline is taken as it stands, and every open event is closed.
  // True when that completed or took anything.
  bool Finish(int fd, std::uint64_t limit);
  // Goes on at `offset` of another file, once this one is finished: the events completed last
  // stay at hand.
  void NextFile(std::uint32_t file, std::uint64_t offset);
  bool HasOpenEvents() const { return grouper_.HasOpenEvents(); }

  std::uint32_t File() const { return file_; }
  std::uint64_t Offset() const { return offset_; }  // where the next line starts
  std::uint32_t Next() const { return next_; }      // the number of the next event completed
  // The events the last completing line (or Finish) completed, numbered up to Next() - 1.
  std::vector<AuditEvent>& Completed() { return completed_; }
  std::uint32_t FirstCompleted() const { return next_ - static_cast<std::uint32_t>(completed_.size()); }

 private:
  void Feed(const char* line, std::size_t length, bool mayHoldNul);
  bool TakeDone();

  EventGrouper grouper_;
  std::vector<char> buffer_;
  std::uint64_t bufferStart_ = 0;  // the file offset of buffer_[0]
  std::size_t bufferLength_ = 0;
  bool bufferHoldsNul_ = true;
  StampCache stamps_;
  std::uint64_t offset_ = 0;
  bool skipping_ = false;  // inside a line too long to keep, dropped up to its newline
  std::uint32_t file_ = 0;
  std::uint32_t next_ = 1;
  std::vector<AuditEvent> completed_;
  std::vector<AuditEvent> done_;  // scratch: what the line being fed completes
};

}  // namespace winapi_linux
