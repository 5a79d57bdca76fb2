// SPDX-License-Identifier: MIT
#include "event_grouper.h"

#include <utility>

namespace auditformat {

namespace {

// Seconds after which libauparse takes an event still waiting for records as whole.
constexpr std::uint64_t kEventTimeoutSeconds = 2;

}  // namespace

void EventGrouper::Append(AuditEvent& event, std::string_view line, const LineHead& head) {
  event.lines.push_back(AuditEvent::Line{static_cast<std::uint32_t>(event.text.size()),
                                         static_cast<std::uint32_t>(line.size()), head});
  event.text.append(line);
  event.text += '\n';
}

AuditEvent EventGrouper::Fresh(std::string_view line, const LineHead& head) {
  AuditEvent event;
  if (!spare_.empty()) {
    event = std::move(spare_.back());
    spare_.pop_back();
    event.Clear();
  }
  event.key = head.key;
  Append(event, line, head);
  return event;
}

void EventGrouper::Start(std::string_view line, const LineHead& head) {
  open_.push_back(Open{Fresh(line, head), lines_});
}

void EventGrouper::AddLine(std::string_view line, const LineHead& head, std::vector<AuditEvent>& done) {
  ++lines_;
  // An event whose records stopped more than a few seconds before this line's is over, as
  // libauparse takes it: it comes before this line's event, as it did in the log. Only a line
  // of the same machine tells: a log that gathers several machines' events (node=) holds
  // clocks that need not agree, and a local record landing between a file server's records
  // must not cut its read in two because that server's clock is behind.
  for (std::size_t i = 0; i < open_.size();) {
    const EventKey& open = open_[i].event.key;
    if (open.node == head.key.node && open.seconds + kEventTimeoutSeconds < head.key.seconds) {
      Close(i, done);
    } else {
      ++i;
    }
  }
  // An end-of-event record closes the event it belongs to. One whose event is no longer open
  // (its process title closed it already) or was never seen is dropped, as libauparse drops
  // it: it would otherwise become an event of its own that says nothing.
  if (head.type == kTypeEndOfEvent) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].event.key == head.key) {
        Append(open_[i].event, line, head);
        Close(i, done);
        return;
      }
    }
    return;
  }
  // Most events are one line that closes itself, with nothing else open.
  if (open_.empty() && head.endsEvent) {
    done.push_back(Fresh(line, head));
    return;
  }
  std::size_t i = 0;
  while (i < open_.size() && !(open_[i].event.key == head.key)) ++i;
  if (i < open_.size()) {
    Append(open_[i].event, line, head);
    open_[i].lastLine = lines_;
    if (head.endsEvent) Close(i, done);
  } else {
    Start(line, head);
    if (head.endsEvent) Close(open_.size() - 1, done);
  }
  for (std::size_t k = 0; k < open_.size();) {
    if (lines_ - open_[k].lastLine > limits_.interleaveWindow || open_.size() > limits_.maxOpen) {
      Close(k, done);
    } else {
      ++k;
    }
  }
}

void EventGrouper::Close(std::size_t index, std::vector<AuditEvent>& done) {
  done.push_back(std::move(open_[index].event));
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EventGrouper::CloseAll(std::vector<AuditEvent>& done) {
  while (!open_.empty()) Close(0, done);
}

}  // namespace auditformat
