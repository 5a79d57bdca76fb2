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
  s->scanned = ReadLines(s->fd, s->scanned, size, kScanChunk, s->skipping, scanBuffer_,
                         [&](const char* line, std::size_t length, std::uint64_t offset, bool checkNul) {
                           LineHead head;
                           if (ParseLineHead(line, length, &head, checkNul, &stamp))
                             IndexLine(segmentId, offset, static_cast<std::uint32_t>(length + 1), head);
                           return true;
                         });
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
  numbering_.AddLine(segmentId, offset, length, head, blocks_);
}

void AuditLog::CloseOpenEvents() { numbering_.CloseAll(); }

}  // namespace winapi_linux
