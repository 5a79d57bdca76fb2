// SPDX-License-Identifier: MIT
// auditd's plugin stream turned into the relay's log lines: the stream is cut into lines,
// grouped into events as the program groups its log, and each event the read filter keeps is
// handed on with the records the program reads from it, as their lines stood in the stream,
// and an EOE record that closes it. One unfinished event never holds a later one back: events
// are handed on in the order they complete, and those still open when the stream goes quiet
// are closed by the caller's timer (Quiet). Unlike a log's reader, it waits for each event's EOE.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "event_grouper.h"
#include "line_head.h"
#include "read_filter.h"

namespace relay {

class StreamRelay {
 public:
  // Receives each kept event's text: whole lines, each ending in a newline.
  using Sink = std::function<void(std::string_view)>;
  // A line this long or longer is no record auditd writes: it is dropped, as the program's
  // reader drops it.
  static constexpr std::size_t kLongestLine = 256 << 10;

  // The events of the stream wait for their EOE (or the 2 s after which the audit tools give up
  // on an event, or the stream going quiet), however many lines of other events come between;
  // a few hundred at most are held open at once.
  static constexpr auditformat::EventGrouper::Limits kLimits{~std::uint64_t{0}, 256};

  explicit StreamRelay(Sink sink) : sink_(std::move(sink)) {}

  // Takes the next bytes of the stream.
  void Feed(const char* data, std::size_t n);
  // The stream went quiet: every open event is taken as whole.
  void Quiet();
  // The stream ended: a last line without its newline is taken too, then every open event.
  void Finish();
  bool HasOpenEvents() const { return grouper_.HasOpenEvents(); }

  // Events seen and events handed on, for the benchmark and the tests.
  std::size_t EventsSeen() const { return seen_; }
  std::size_t EventsKept() const { return kept_; }

 private:
  void Line(const char* line, std::size_t length);
  void HandOn();
  void AppendEndOfEvent(std::string_view line, const auditformat::LineHead& head);

  Sink sink_;
  ReadFilter filter_;
  auditformat::EventGrouper grouper_{kLimits};
  auditformat::StampCache stamps_;
  std::vector<auditformat::AuditEvent> done_;
  std::string pending_;  // the start of a line still missing its newline
  std::string out_;      // the kept event's text, written in one piece
  bool skipping_ = false;
  std::size_t seen_ = 0, kept_ = 0;
};

}  // namespace relay
