// SPDX-License-Identifier: MIT
#include "event_cursor.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace winapi_linux {

void EventCursor::MoveTo(std::uint32_t file, std::uint64_t offset, std::uint32_t number) {
  grouper_ = EventGrouper();
  file_ = file;
  offset_ = offset;
  next_ = number;
  skipping_ = false;
  bufferStart_ = offset;
  bufferLength_ = 0;
  completed_.clear();
  done_.clear();
}

void EventCursor::NextFile(std::uint32_t file, std::uint64_t offset) {
  file_ = file;
  offset_ = offset;
  skipping_ = false;
  bufferStart_ = offset;
  bufferLength_ = 0;
}

void EventCursor::Feed(const char* line, std::size_t length, bool mayHoldNul) {
  // A log that passed through a Windows tool ends its lines in CR LF; the CR is no part of the
  // record (left on, it would make "key=(null)" a key).
  if (length > 0 && line[length - 1] == '\r') --length;
  LineHead head;
  if (ParseLineHead(line, length, &head, mayHoldNul, &stamps_)) grouper_.AddLine(std::string_view(line, length), head, done_);
}

bool EventCursor::TakeDone() {
  if (done_.empty()) return false;
  for (AuditEvent& e : completed_) grouper_.Recycle(std::move(e));
  completed_.clear();
  std::swap(completed_, done_);
  next_ += static_cast<std::uint32_t>(completed_.size());
  return true;
}

bool EventCursor::Advance(int fd, std::uint64_t limit) {
  for (;;) {
    if (offset_ < limit && offset_ < bufferStart_ + bufferLength_) {
      const char* base = buffer_.data() + (offset_ - bufferStart_);
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bufferStart_ + bufferLength_, limit) - offset_);
      bool completed = false;
      std::size_t used = CutLines(base, n, skipping_, [&](const char* line, std::size_t length) {
        Feed(line, length, bufferHoldsNul_);
        completed = !done_.empty();
        return !completed;
      });
      offset_ += used;
      if (completed) return TakeDone();
      if (used > 0) continue;  // the rest is a line cut off by the buffer's end: read it again whole
    }
    if (offset_ >= limit) return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, limit - offset_));
    buffer_.resize(kReadChunk);
    ssize_t got = ::pread(fd, buffer_.data(), want, static_cast<off_t>(offset_));
    if (got <= 0) {
      bufferStart_ = offset_;
      bufferLength_ = 0;
      return false;
    }
    bufferStart_ = offset_;
    bufferLength_ = static_cast<std::size_t>(got);
    // Lines are checked for NUL one by one only when the bytes hold one, which they nearly
    // never do.
    bufferHoldsNul_ = std::memchr(buffer_.data(), '\0', bufferLength_) != nullptr;
    if (std::memchr(buffer_.data(), '\n', bufferLength_) == nullptr) {
      if (bufferLength_ < kReadChunk) return false;  // a line still being written: wait for its end
      skipping_ = true;  // no line is this long; drop it up to its newline
      offset_ += bufferLength_;
    }
  }
}

bool EventCursor::Finish(int fd, std::uint64_t limit) {
  bool changed = false;
  if (offset_ < limit) {
    if (skipping_ || limit - offset_ > kReadChunk) {  // the end of a line too long to keep
      skipping_ = false;
      offset_ = limit;
    } else {
      std::size_t length = static_cast<std::size_t>(limit - offset_);
      std::vector<char> line(length);
      ssize_t got = ::pread(fd, line.data(), length, static_cast<off_t>(offset_));
      if (got == static_cast<ssize_t>(length) && std::memchr(line.data(), '\n', length) == nullptr) {
        Feed(line.data(), length, true);
        offset_ = limit;
        changed = true;
      }
    }
  }
  grouper_.CloseAll(done_);
  bufferStart_ = offset_;
  bufferLength_ = 0;
  return TakeDone() || changed;
}

}  // namespace winapi_linux
