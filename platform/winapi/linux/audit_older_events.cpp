#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "audit_log.h"
#include "audit_log_limits.h"

namespace winapi_linux {

namespace {

// A line near the end of the file at which every line before it is grouped into events, as
// the scan of the whole file would group it; 0 when none is found. Grouping started afresh
// part-way agrees with the whole file's once the events open where it started are over: once
// every line of the interleaving window has passed and nothing is open. Whether the whole
// file agrees is checked when its lines are numbered (no event open there either).
std::uint64_t SettledLineNear(int fd, std::uint64_t size, std::vector<char>& buffer) {
  std::uint64_t from = size > kEndScan ? size - kEndScan : 0;
  EventGrouper grouper;
  StampCache stamp;
  std::vector<EventSpan> done;
  std::uint64_t lines = 0;
  std::uint64_t found = 0;
  bool skipping = from > 0;  // the first line read is the end of one that began before
  ReadLines(fd, from, size, kScanChunk, skipping, buffer,
            [&](const char* line, std::size_t length, std::uint64_t offset, bool checkNul) {
              LineHead head;
              if (!ParseLineHead(line, length, &head, checkNul, &stamp)) return true;
              if (lines > EventGrouper::kInterleaveWindow && !grouper.HasOpenEvents()) {
                found = offset;
                return false;
              }
              grouper.AddLine(0, offset, static_cast<std::uint32_t>(length + 1), head, done);
              done.clear();
              ++lines;
              return true;
            });
  return found;
}

}  // namespace

// Numbers the events from a settled line near the end at once, from a base above any number
// the events before it could need; those are numbered down from the base by a thread of
// their own, and become readable when it is done.
void AuditLog::StartNearTheEnd(std::uint64_t size) {
  if (size < kOpenAtTheEnd) return;
  Segment& s = segments_.back();
  std::uint64_t settled = SettledLineNear(s.fd, size, scanBuffer_);
  if (settled == 0) return;
  std::uint64_t most = settled / kShortestLine;  // events that can lie before it
  if (most >= std::numeric_limits<DWORD>::max() / 2) return;
  int fd = ::dup(s.fd);
  if (fd < 0) return;
  DWORD base = static_cast<DWORD>(most) + 1;
  firstNumber_ = base;
  numbering_ = EventNumbering(base);
  s.scanned = settled;
  olderPending_ = true;
  std::uint32_t segmentId = firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1);
  olderNumbering_ = std::thread([this, fd, segmentId, settled, base] { NumberOlderEvents(fd, segmentId, settled, base); });
}

void AuditLog::NumberOlderEvents(int fd, std::uint32_t segmentId, std::uint64_t end, DWORD base) {
  EventNumbering numbering(0);
  std::vector<Checkpoint> blocks;
  std::vector<char> buffer;
  StampCache stamp;
  bool skipping = false;
  std::uint64_t reached =
      ReadLines(fd, 0, end, kScanChunk, skipping, buffer,
                [&](const char* line, std::size_t length, std::uint64_t offset, bool checkNul) {
                  LineHead head;
                  if (ParseLineHead(line, length, &head, checkNul, &stamp))
                    numbering.AddLine(segmentId, offset, static_cast<std::uint32_t>(length + 1), head, blocks);
                  return !stopOlderNumbering_.load(std::memory_order_relaxed);
                });
  ::close(fd);
  std::lock_guard<std::mutex> guard(lock_);
  olderPending_ = false;
  olderNumbered_.notify_all();
  // An event still open where the newer events' numbering began would be counted twice, or
  // split: the older records then stay unread rather than read wrong. So do the records of a
  // file cut short meanwhile, or let go after rotations.
  if (reached != end || numbering.HasOpenEvents() || numbering.End() >= base) return;
  if (segmentId != firstSegmentId_ || firstNumber_ != base) return;
  DWORD first = base - numbering.End();
  for (Checkpoint& c : blocks) c.number += first;
  blocks_.insert(blocks_.begin(), blocks.begin(), blocks.end());
  firstNumber_ = first;
}

}  // namespace winapi_linux
