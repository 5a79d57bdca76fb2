// SPDX-License-Identifier: MIT
#include "stream_relay.h"

#include <cstring>
#include <utility>

#include "read_filter.h"

namespace relay {

using auditformat::AuditEvent;

void StreamRelay::Line(const char* line, std::size_t length) {
  if (length > 0 && line[length - 1] == '\r') --length;
  auditformat::LineHead head;
  // Anything that is no audit record (a stray line, a binary one) is not handed on.
  if (!auditformat::ParseLineHead(line, length, &head, true, &stamps_)) return;
  grouper_.AddLine(std::string_view(line, length), head, done_);
}

// The event's last record, as auditd closes an event in its plugins' stream: the records that
// close an event in auditd's own log (PROCTITLE) are not handed on, and the program's reader
// takes an event as whole at its EOE at once rather than after the log has been quiet.
void StreamRelay::AppendEndOfEvent(std::string_view line, const auditformat::LineHead& head) {
  const std::size_t stamp = head.typeAt + head.typeLength + 1;  // "msg=audit(...)"
  const std::size_t close = line.find(')', stamp);
  out_.append(line.substr(0, head.typeAt));  // "node=NAME type=" or "type="
  out_ += "EOE ";
  out_.append(line.substr(stamp, close + 1 - stamp));
  out_ += ": \n";
}

void StreamRelay::HandOn() {
  for (auto& event : done_) {
    ++seen_;
    if (filter_.Keeps(event)) {
      ++kept_;
      out_.clear();
      const AuditEvent::Line* first = nullptr;
      for (const auto& line : event.lines) {
        if (!HandsOnRecord(line.head.type)) continue;
        if (!first) first = &line;
        out_.append(event.LineText(line));
        out_ += '\n';
      }
      if (first) {
        AppendEndOfEvent(event.LineText(*first), first->head);
        sink_(out_);
      }
    }
    grouper_.Recycle(std::move(event));
  }
  done_.clear();
}

void StreamRelay::Feed(const char* data, std::size_t n) {
  // A line split between two reads is put together first.
  if (!pending_.empty() || skipping_) {
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', n));
    std::size_t head = newline ? static_cast<std::size_t>(newline - data) : n;
    if (!skipping_) pending_.append(data, head);
    if (pending_.size() >= kLongestLine) {
      pending_.clear();
      skipping_ = true;
    }
    if (!newline) return;
    if (!skipping_) Line(pending_.data(), pending_.size());
    pending_.clear();
    skipping_ = false;
    data += head + 1;
    n -= head + 1;
    HandOn();
  }
  bool noSkip = false;
  std::size_t used = auditformat::CutLines(data, n, noSkip, [this](const char* line, std::size_t length) {
    if (length < kLongestLine) Line(line, length);
    if (!done_.empty()) HandOn();
    return true;
  });
  if (used < n) {
    if (n - used >= kLongestLine) {
      skipping_ = true;
    } else {
      pending_.assign(data + used, n - used);
    }
  }
}

void StreamRelay::Quiet() {
  grouper_.CloseAll(done_);
  HandOn();
}

void StreamRelay::Finish() {
  if (!pending_.empty() && !skipping_) Line(pending_.data(), pending_.size());
  pending_.clear();
  skipping_ = false;
  HandOn();
  Quiet();
}

}  // namespace relay
