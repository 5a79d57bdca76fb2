#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "audit_log.h"
#include "audit_log_limits.h"

namespace winapi_linux {

// Groups the lines of one block again, from its checkpoint up to its limit, and keeps the
// text of each of its events. The same lines grouped by the same rules from the same state
// give the same events as the scan that numbered them.
void AuditLog::GroupBlock(int fd, std::vector<char>& buffer, GroupedBlock& block) {
  block.text.clear();
  block.events.clear();
  EventGrouper grouper;
  StampCache stamp;
  std::vector<EventSpan> done;
  // The lines given to the grouper while an event is open, so that a finished event's own
  // lines can be picked out of its range by their stamp; dropped whenever no event is open.
  struct Line {
    std::uint64_t offset;
    std::size_t at;  // in pending
    std::size_t length;
    EventKey key;
  };
  std::vector<Line> lines;
  std::string pending;
  // A log that passed through a Windows tool ends its lines in CR LF; the CR is no part of the
  // record (left on, it would make "key=(null)" a key).
  auto text = [](const char* line, std::size_t length) {
    return std::string_view(line, length > 0 && line[length - 1] == '\r' ? length - 1 : length);
  };
  auto keep = [&](const EventSpan& e) {
    std::size_t at = block.text.size();
    for (const Line& l : lines) {
      if (l.offset >= e.start && l.offset < e.start + e.length && l.key == e.key)
        block.text.append(pending, l.at, l.length);
    }
    block.events.push_back(BlockEvent{at, block.text.size() - at, e.key});
  };
  auto feed = [&](const char* line, std::size_t length, std::uint64_t offset, std::uint32_t spanLength,
                  bool checkNul) {
    LineHead head;
    if (!ParseLineHead(line, length, &head, checkNul, &stamp)) return;
    if (!grouper.HasOpenEvents() && head.endsEvent) {
      // A lone closing record, by far the most common event: its line is its text.
      grouper.AddLine(block.start.segment, offset, spanLength, head, done);
      if (!done.empty() && block.events.size() < block.count) {
        std::string_view t = text(line, length);
        block.events.push_back(BlockEvent{block.text.size(), t.size() + 1, head.key});
        block.text.append(t);
        block.text += '\n';
      }
      done.clear();
      return;
    }
    std::string_view t = text(line, length);
    lines.push_back(Line{offset, pending.size(), t.size() + 1, head.key});
    pending.append(t);
    pending += '\n';
    grouper.AddLine(block.start.segment, offset, spanLength, head, done);
    if (done.empty()) return;
    for (const EventSpan& e : done) {
      if (block.events.size() < block.count) keep(e);
    }
    done.clear();
    if (!grouper.HasOpenEvents()) {
      lines.clear();
      pending.clear();
    }
  };

  std::uint64_t position = block.start.offset;
  bool skipping = false;
  while (block.events.size() < block.count && position < block.limit && fd >= 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, block.limit - position));
    buffer.resize(want);
    ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(position));
    if (got <= 0) break;
    const char* base = buffer.data();
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t p = CutLines(base, n, skipping, [&](const char* line, std::size_t length, bool checkNul) {
      feed(line, length, position + static_cast<std::uint64_t>(line - base), static_cast<std::uint32_t>(length + 1),
           checkNul);
      return block.events.size() < block.count;
    });
    if (p == 0 && block.events.size() < block.count) {
      if (n == kScanChunk) {
        skipping = true;  // no line is this long; it was dropped up to its newline
      } else {
        // The file's last line without its newline, which the scan took as it stood.
        if (!skipping && position + n == block.limit) feed(base, n, position, static_cast<std::uint32_t>(n), true);
        break;
      }
      p = n;
    }
    position += p;
  }
  if (block.events.size() < block.count) {
    grouper.CloseAll(done);
    for (const EventSpan& e : done) {
      if (block.events.size() < block.count) keep(e);
    }
  }
  // The file changed under the index (cut short, say): what is missing reads as empty events.
  while (block.events.size() < block.count) block.events.push_back(BlockEvent{block.text.size(), 0, EventKey{}});
}


void AuditLog::BlockBounds(std::size_t index, DWORD* count, std::uint64_t* limit) {
  const Checkpoint& cp = blocks_[index];
  const bool last = index + 1 == blocks_.size();
  *count = (last ? EndNumber() : blocks_[index + 1].number) - cp.number;
  Segment* s = FindSegment(cp.segment);
  *limit = s ? s->scanned : cp.offset;
  if (!last && blocks_[index + 1].segment == cp.segment) *limit = blocks_[index + 1].offset;
}

// Finds the block that holds record `number`: the one last read, the one grouped ahead by the
// second thread, or grouped here and now.
bool AuditLog::LoadBlock(DWORD number) {
  auto next = std::upper_bound(blocks_.begin(), blocks_.end(), number,
                               [](DWORD n, const Checkpoint& c) { return n < c.number; });
  if (next == blocks_.begin()) return false;
  const std::size_t index = static_cast<std::size_t>(next - blocks_.begin()) - 1;
  const Checkpoint cp = blocks_[index];
  DWORD count;
  std::uint64_t limit;
  BlockBounds(index, &count, &limit);
  if (blockLoaded_ && block_.Is(cp, count)) return true;
  bool taken = false;
  {
    std::unique_lock<std::mutex> guard(prefetchLock_);
    auto asked = [&] {
      return (prefetchState_ == PrefetchState::kAsked || prefetchState_ == PrefetchState::kWorking) &&
             prefetched_.Is(cp, count);
    };
    prefetchChanged_.wait(guard, [&] { return !asked(); });
    if (prefetchState_ == PrefetchState::kReady && prefetched_.Is(cp, count)) {
      std::swap(block_, prefetched_);
      prefetchState_ = PrefetchState::kIdle;
      taken = true;
    }
  }
  if (!taken) {
    block_.start = cp;
    block_.count = count;
    block_.limit = limit;
    Segment* s = FindSegment(cp.segment);
    GroupBlock(s ? s->fd : -1, scanBuffer_, block_);
  }
  blockLoaded_ = true;
  if (readingForwards_ ? index + 1 < blocks_.size() : index > 0) {
    Prefetch(readingForwards_ ? index + 1 : index - 1);
  } else if (prefetcher_.joinable()) {
    // The reader has caught up with the log: the second thread lets go of its buffers until
    // the next burst, so that they do not stay in memory for weeks.
    std::lock_guard<std::mutex> guard(prefetchLock_);
    prefetchRest_ = true;
    prefetchChanged_.notify_all();
  }
  return true;
}

void AuditLog::Prefetch(std::size_t index) {
  DWORD count;
  std::uint64_t limit;
  BlockBounds(index, &count, &limit);
  const Checkpoint& cp = blocks_[index];
  std::lock_guard<std::mutex> guard(prefetchLock_);
  if (prefetchState_ == PrefetchState::kAsked || prefetchState_ == PrefetchState::kWorking) return;
  if (prefetchState_ == PrefetchState::kReady && prefetched_.Is(cp, count)) return;
  Segment* s = FindSegment(cp.segment);
  int fd = s ? ::dup(s->fd) : -1;
  if (fd < 0) return;
  if (!prefetcher_.joinable()) prefetcher_ = std::thread([this] { PrefetchLoop(); });
  prefetched_.start = cp;
  prefetched_.count = count;
  prefetched_.limit = limit;
  prefetchFd_ = fd;
  prefetchState_ = PrefetchState::kAsked;
  prefetchChanged_.notify_all();
}

void AuditLog::PrefetchLoop() {
  GroupedBlock work;
  std::vector<char> buffer;
  std::unique_lock<std::mutex> guard(prefetchLock_);
  for (;;) {
    prefetchChanged_.wait(
        guard, [this] { return stopPrefetch_ || prefetchRest_ || prefetchState_ == PrefetchState::kAsked; });
    if (stopPrefetch_) return;
    if (prefetchRest_ && prefetchState_ != PrefetchState::kAsked) {
      prefetchRest_ = false;
      if (prefetchState_ == PrefetchState::kReady) prefetchState_ = PrefetchState::kIdle;
      GroupedBlock dropped = std::exchange(prefetched_, GroupedBlock());
      guard.unlock();
      dropped = GroupedBlock();
      work = GroupedBlock();
      buffer = std::vector<char>();
      // What this thread freed stays in its own heap unless handed back to the system.
      malloc_trim(0);
      guard.lock();
      continue;
    }
    prefetchRest_ = false;
    prefetchState_ = PrefetchState::kWorking;
    work.start = prefetched_.start;
    work.count = prefetched_.count;
    work.limit = prefetched_.limit;
    int fd = prefetchFd_;
    prefetchFd_ = -1;
    guard.unlock();
    GroupBlock(fd, buffer, work);
    ::close(fd);
    guard.lock();
    std::swap(work, prefetched_);
    prefetchState_ = PrefetchState::kReady;
    prefetchChanged_.notify_all();
  }
}

const std::vector<BYTE>& AuditLog::Translated(DWORD number) {
  if (number != translatedNumber_ || translated_.empty()) {
    if (LoadBlock(number)) {
      const BlockEvent& e = block_.events[number - block_.start.number];
      translator_.Translate(std::string_view(block_.text).substr(e.at, e.length), e.key, number, translated_);
    } else {
      translator_.Translate(std::string_view(), EventKey{}, number, translated_);
    }
    translatedNumber_ = number;
  }
  return translated_;
}

}  // namespace winapi_linux
