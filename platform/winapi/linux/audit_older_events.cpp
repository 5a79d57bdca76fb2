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
// the events before it could need; those are numbered down from the base by threads of their
// own, and become readable when all are done. A large older part is cut in two at another
// settled line, and each half numbered on its own thread.
void AuditLog::StartNearTheEnd(std::uint64_t size) {
  if (size < kOpenAtTheEnd) return;
  Segment& s = segments_.back();
  std::uint64_t settled = SettledLineNear(s.fd, size, scanBuffer_);
  if (settled == 0) return;
  std::uint64_t most = settled / kShortestLine;  // events that can lie before it
  if (most >= std::numeric_limits<DWORD>::max() / 2) return;
  std::vector<std::uint64_t> cuts{0};
  if (settled >= kOpenAtTheEnd) {
    std::uint64_t middle = SettledLineNear(s.fd, settled / 2 + kEndScan, scanBuffer_);
    if (middle > 0 && middle < settled) cuts.push_back(middle);
  }
  cuts.push_back(settled);
  std::vector<int> fds;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    int fd = ::dup(s.fd);
    if (fd < 0) {
      for (int open : fds) ::close(open);
      return;
    }
    fds.push_back(fd);
  }
  DWORD base = static_cast<DWORD>(most) + 1;
  firstNumber_ = base;
  numbering_ = EventNumbering(base);
  s.scanned = settled;
  olderPending_ = true;
  olderParts_.assign(fds.size(), OlderPart{});
  olderPartsLeft_ = fds.size();
  std::uint32_t segmentId = firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    olderNumbering_.emplace_back([this, i, fd = fds[i], segmentId, from = cuts[i], to = cuts[i + 1], base] {
      NumberOlderEvents(i, fd, segmentId, from, to, base);
    });
  }
}

// Numbers the events of one part of the older log from 0; the last part to finish numbers
// them all down from the base and makes them readable.
void AuditLog::NumberOlderEvents(std::size_t part, int fd, std::uint32_t segmentId, std::uint64_t from,
                                 std::uint64_t to, DWORD base) {
  EventNumbering numbering(0);
  std::vector<Checkpoint> blocks;
  std::vector<char> buffer;
  StampCache stamp;
  bool skipping = false;
  std::uint64_t reached =
      ReadLines(fd, from, to, kScanChunk, skipping, buffer,
                [&](const char* line, std::size_t length, std::uint64_t offset, bool checkNul) {
                  LineHead head;
                  if (ParseLineHead(line, length, &head, checkNul, &stamp))
                    numbering.AddLine(segmentId, offset, static_cast<std::uint32_t>(length + 1), head, blocks);
                  return !stopOlderNumbering_.load(std::memory_order_relaxed);
                });
  ::close(fd);
  std::lock_guard<std::mutex> guard(lock_);
  // An event still open where the next part's numbering began would be counted twice, or
  // split: the older records then stay unread rather than read wrong. So do the records of a
  // file cut short meanwhile.
  OlderPart& mine = olderParts_[part];
  mine.numbered = reached == to && !numbering.HasOpenEvents();
  mine.count = numbering.End();
  mine.blocks = std::move(blocks);
  if (--olderPartsLeft_ > 0) return;
  olderPending_ = false;
  olderNumbered_.notify_all();
  std::uint64_t total = 0;
  for (const OlderPart& p : olderParts_) {
    if (!p.numbered) return;
    total += p.count;
  }
  // Nor can they be read once their file has been let go after rotations.
  if (total >= base || segmentId != firstSegmentId_ || firstNumber_ != base) return;
  DWORD number = base - static_cast<DWORD>(total);
  std::vector<Checkpoint> all;
  for (OlderPart& p : olderParts_) {
    for (Checkpoint c : p.blocks) {
      c.number += number;
      all.push_back(c);
    }
    number += p.count;
  }
  blocks_.insert(blocks_.begin(), all.begin(), all.end());
  firstNumber_ = base - static_cast<DWORD>(total);
  olderParts_.clear();
}

}  // namespace winapi_linux
