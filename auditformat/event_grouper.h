// SPDX-License-Identifier: MIT
// Groups the lines of auditd's log into events, as libauparse groups them, keeping each
// event's own lines. The kernel writes an event's records in one burst, but records of events
// on other processors can land in between, so a few events may be open at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line_head.h"

namespace auditformat {

// One complete event: its lines in log order, each ending in a newline (a CR before it, from a
// log that passed through a Windows tool, is dropped), with each line's head.
struct AuditEvent {
  struct Line {
    std::uint32_t at;
    std::uint32_t length;  // without the newline
    LineHead head;
  };
  EventKey key;
  std::string text;
  std::vector<Line> lines;

  std::string_view LineText(const Line& l) const { return std::string_view(text).substr(l.at, l.length); }
  void Clear() {
    text.clear();
    lines.clear();
  }
};

class EventGrouper {
 public:
  // Lines of other events after which an event still waiting for records is taken as whole.
  static constexpr std::uint64_t kInterleaveWindow = 32;
  // Open events kept at most; the oldest is closed when more arrive.
  static constexpr std::size_t kMaxOpen = 16;

  // How long an event may wait for the rest of its records. A log is read with the window and
  // bound above, as the audit tools read it. auditd's plugin stream closes each event of
  // several records with EOE, so a reader of it can wait for that instead: under a flood the
  // kernel may hold a process's later records back for thousands of lines (it waits for room
  // in its backlog in the middle of an event), and a window would cut such an event in two.
  struct Limits {
    std::uint64_t interleaveWindow = kInterleaveWindow;
    std::size_t maxOpen = kMaxOpen;
  };
  EventGrouper() = default;
  explicit EventGrouper(Limits limits) : limits_(limits) {}

  // Feeds one line (without its newline) whose head has been read; the events it completes are
  // appended to `done` in the order they complete.
  void AddLine(std::string_view line, const LineHead& head, std::vector<AuditEvent>& done);
  // Every open event taken as whole: the log went quiet, or its file is finished.
  void CloseAll(std::vector<AuditEvent>& done);
  bool HasOpenEvents() const { return !open_.empty(); }

 private:
  struct Open {
    AuditEvent event;
    std::uint64_t lastLine;
  };
  static void Append(AuditEvent& event, std::string_view line, const LineHead& head);
  // A new event of this one line, in the room of one handed back when there is one.
  AuditEvent Fresh(std::string_view line, const LineHead& head);
  void Start(std::string_view line, const LineHead& head);
  void Close(std::size_t index, std::vector<AuditEvent>& done);

  Limits limits_;
  std::vector<Open> open_;
  std::vector<AuditEvent> spare_;  // events handed back, kept for the room they have
  std::uint64_t lines_ = 0;

 public:
  // An event the caller is done with, to be filled again: a steady stream of events then
  // allocates nothing.
  void Recycle(AuditEvent&& event) {
    if (spare_.size() < 32) spare_.push_back(std::move(event));
  }
};

}  // namespace auditformat
