#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audit_log.h"
#include "audit_log_limits.h"

namespace winapi_linux {

void AuditLog::Scan(std::uint32_t segmentId) {
  Segment* s = FindSegment(segmentId);
  if (!s) return;
  struct stat info;
  if (fstat(s->fd, &info) != 0) return;
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size < s->scanned) {
    // Truncated in place: what was indexed is gone, the new bytes are a new file's worth.
    int again = ::dup(s->fd);
    if (again < 0) return;
    CloseOpenEvents();
    StartSegment(again, info);
    segments_.back().inode = s->inode;
    segmentId = firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1);
    s = &segments_.back();
  }
  if (size - s->scanned >= kReadAheadScan) {
    ScanWithReadAhead(*s, segmentId, size);
    return;
  }
  StampCache stamp;
  while (s->scanned < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - s->scanned));
    scanBuffer_.resize(want);
    ssize_t got = ::pread(s->fd, scanBuffer_.data(), want, static_cast<off_t>(s->scanned));
    if (got <= 0) break;
    const char* base = scanBuffer_.data();
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t p = CutLines(base, n, s->skipping, [&](const char* line, std::size_t length, bool checkNul) {
      LineHead head;
      if (ParseLineHead(line, length, &head, checkNul, &stamp))
        IndexLine(segmentId, s->scanned + static_cast<std::uint64_t>(line - base), static_cast<std::uint32_t>(length + 1),
                  head);
      return true;
    });
    if (p == 0) {
      if (n < kScanChunk) break;  // a line still being written: wait for its end
      s->skipping = true;         // no line is this long; drop it up to its newline
      p = n;
    }
    s->scanned += p;
  }
}

// A last line without its newline is taken as it stands once its file is finished: rotated
// away, or quiet as long as an event missing its closing record is waited for. A writer
// that breaks off mid-line leaves one, and so does a log copied from elsewhere.
void AuditLog::TakeUnterminatedLine(std::uint32_t segmentId) {
  Segment* s = FindSegment(segmentId);
  if (!s) return;
  struct stat info;
  if (fstat(s->fd, &info) != 0) return;
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size <= s->scanned) return;
  if (s->skipping || size - s->scanned > kScanChunk) {  // the end of a line too long to keep
    s->skipping = false;
    s->scanned = size;
    return;
  }
  std::size_t length = static_cast<std::size_t>(size - s->scanned);
  scanBuffer_.resize(length);
  ssize_t got = ::pread(s->fd, scanBuffer_.data(), length, static_cast<off_t>(s->scanned));
  if (got != static_cast<ssize_t>(length)) return;
  if (std::memchr(scanBuffer_.data(), '\n', length) != nullptr) return;  // grew meanwhile: scanned next time
  LineHead head;
  if (ParseLineHead(scanBuffer_.data(), length, &head))
    IndexLine(segmentId, s->scanned, static_cast<std::uint32_t>(length), head);
  s->scanned = size;
}


void AuditLog::IndexLine(std::uint32_t segmentId, std::uint64_t offset, std::uint32_t length,
                         const LineHead& head) {
  if ((checkpointDue_ || sinceCheckpoint_ >= kBlockEvents) && !grouper_.HasOpenEvents()) {
    blocks_.push_back(Checkpoint{offset, segmentId, endNumber_});
    checkpointDue_ = false;
    sinceCheckpoint_ = 0;
  }
  grouper_.AddLine(segmentId, offset, length, head, completed_);
  if (!completed_.empty()) CountCompleted();
}

void AuditLog::CountCompleted() {
  endNumber_ += static_cast<DWORD>(completed_.size());
  sinceCheckpoint_ += completed_.size();
  completed_.clear();
}

// Events closed by a timeout or a new file rather than by their own lines: grouping the lines
// again could not tell where that happened, so the next line starts a block of its own.
void AuditLog::CloseOpenEvents() {
  grouper_.CloseAll(completed_);
  if (completed_.empty()) return;
  checkpointDue_ = true;
  CountCompleted();
}

}  // namespace winapi_linux
