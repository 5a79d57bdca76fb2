#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audit_log.h"
#include "audit_log_limits.h"

namespace winapi_linux {

// Groups the lines of the block that holds record `number` again, from its checkpoint, and
// keeps the text of each of its events. The same lines grouped by the same rules from the
// same state give the same events as the scan that numbered them.
bool AuditLog::LoadBlock(DWORD number) {
  auto next = std::upper_bound(blocks_.begin(), blocks_.end(), number,
                               [](DWORD n, const Checkpoint& c) { return n < c.number; });
  if (next == blocks_.begin()) return false;
  const Checkpoint cp = *(next - 1);
  const DWORD count = (next == blocks_.end() ? EndNumber() : next->number) - cp.number;
  if (blockLoaded_ && block_.segment == cp.segment && block_.offset == cp.offset && blockCount_ == count)
    return true;
  blockLoaded_ = true;
  block_ = cp;
  blockCount_ = count;
  blockText_.clear();
  blockEvents_.clear();
  Segment* s = FindSegment(cp.segment);
  std::uint64_t limit = s ? s->scanned : cp.offset;
  if (next != blocks_.end() && next->segment == cp.segment) limit = next->offset;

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
    std::size_t at = blockText_.size();
    for (const Line& l : lines) {
      if (l.offset >= e.start && l.offset < e.start + e.length && l.key == e.key)
        blockText_.append(pending, l.at, l.length);
    }
    blockEvents_.push_back(BlockEvent{at, blockText_.size() - at, e.key});
  };
  auto feed = [&](const char* line, std::size_t length, std::uint64_t offset, std::uint32_t spanLength,
                  bool checkNul) {
    LineHead head;
    if (!ParseLineHead(line, length, &head, checkNul, &stamp)) return;
    if (!grouper.HasOpenEvents() && head.endsEvent) {
      // A lone closing record, by far the most common event: its line is its text.
      grouper.AddLine(cp.segment, offset, spanLength, head, done);
      if (!done.empty() && blockEvents_.size() < count) {
        std::string_view t = text(line, length);
        blockEvents_.push_back(BlockEvent{blockText_.size(), t.size() + 1, head.key});
        blockText_.append(t);
        blockText_ += '\n';
      }
      done.clear();
      return;
    }
    std::string_view t = text(line, length);
    lines.push_back(Line{offset, pending.size(), t.size() + 1, head.key});
    pending.append(t);
    pending += '\n';
    grouper.AddLine(cp.segment, offset, spanLength, head, done);
    if (done.empty()) return;
    for (const EventSpan& e : done) {
      if (blockEvents_.size() < count) keep(e);
    }
    done.clear();
    if (!grouper.HasOpenEvents()) {
      lines.clear();
      pending.clear();
    }
  };

  std::uint64_t position = cp.offset;
  bool skipping = false;
  while (blockEvents_.size() < count && position < limit && s) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, limit - position));
    scanBuffer_.resize(want);
    ssize_t got = ::pread(s->fd, scanBuffer_.data(), want, static_cast<off_t>(position));
    if (got <= 0) break;
    const char* base = scanBuffer_.data();
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t p = CutLines(base, n, skipping, [&](const char* line, std::size_t length, bool checkNul) {
      feed(line, length, position + static_cast<std::uint64_t>(line - base), static_cast<std::uint32_t>(length + 1),
           checkNul);
      return blockEvents_.size() < count;
    });
    if (p == 0 && blockEvents_.size() < count) {
      if (n == kScanChunk) {
        skipping = true;  // no line is this long; it was dropped up to its newline
      } else {
        // The file's last line without its newline, which the scan took as it stood.
        if (!skipping && position + n == limit) feed(base, n, position, static_cast<std::uint32_t>(n), true);
        break;
      }
      p = n;
    }
    position += p;
  }
  if (blockEvents_.size() < count) {
    grouper.CloseAll(done);
    for (const EventSpan& e : done) {
      if (blockEvents_.size() < count) keep(e);
    }
  }
  // The file changed under the index (cut short, say): what is missing reads as empty events.
  while (blockEvents_.size() < count) blockEvents_.push_back(BlockEvent{blockText_.size(), 0, EventKey{}});
  return true;
}

const std::vector<BYTE>& AuditLog::Translated(DWORD number) {
  if (number != translatedNumber_ || translated_.empty()) {
    if (LoadBlock(number)) {
      const BlockEvent& e = blockEvents_[number - block_.number];
      translator_.Translate(std::string_view(blockText_).substr(e.at, e.length), e.key, number, translated_);
    } else {
      translator_.Translate(std::string_view(), EventKey{}, number, translated_);
    }
    translatedNumber_ = number;
  }
  return translated_;
}

}  // namespace winapi_linux
