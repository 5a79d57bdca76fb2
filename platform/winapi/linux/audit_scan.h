// The fast pass over auditd's log: finds which lines belong to which audit event without
// parsing their fields, so that a large log can be opened and numbered in one byte scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace winapi_linux {

// Identifies one audit event: all records of an event carry the same stamp, and in a log
// that gathers several machines' events (node=NAME before each record) the same node.
struct EventKey {
  std::uint64_t seconds = 0;
  std::uint32_t millis = 0;
  std::uint64_t serial = 0;
  std::uint64_t node = 0;  // a hash of the node name; 0 for records without one
  bool operator==(const EventKey&) const = default;
};

constexpr int kTypeEndOfEvent = 1320;  // EOE

// A record type's number by its name, as libaudit gives it; 0 for a name it does not know.
// Asked once per line, so it keeps the names of the log's few dozen types at hand.
int RecordTypeNumber(std::string_view type);

struct LineHead {
  EventKey key;
  bool endsEvent = false;  // a record type that is always the last of its event
  int type = 0;            // numeric record type when known, else 0
};

// Reads "[node=X ]type=NAME msg=audit(SEC.MS:SERIAL):" from the start of one line (without
// its newline). False for anything that is not an audit record, including lines holding NUL
// (a binary line can look like a record at its start; its bytes would only mislead later).
// A caller that knows its bytes hold no NUL can spare the check.
// The stamp of the last line read, kept by a caller that reads many lines in order: the lines
// of one event carry the same stamp, so most stamps need not be read as numbers again.
struct StampCache {
  char text[64];
  std::size_t length = 0;  // 0: nothing cached
  EventKey key;
};
bool ParseLineHead(const char* line, std::size_t length, LineHead* head, bool checkNul = true,
                   StampCache* cache = nullptr);

// Cuts the complete lines out of `n` bytes of log at `base`: line(start, length, checkNul) is
// called for each, without its newline, for as long as it returns true. When `skipping`, the
// first line is the end of one too long to keep: it is thrown away and skipping ends. Returns
// the bytes used, through the last newline handled; a line still missing its newline is left.
template <typename Line>
std::size_t CutLines(const char* base, std::size_t n, bool& skipping, Line line) {
  // Lines are checked for NUL only when the bytes hold one, which they nearly never do.
  bool holdsNul = std::memchr(base, '\0', n) != nullptr;
  std::size_t p = 0;
  while (p < n) {
    const char* newline = static_cast<const char*>(std::memchr(base + p, '\n', n - p));
    if (!newline) break;
    std::size_t length = static_cast<std::size_t>(newline - (base + p));
    bool more = true;
    if (skipping) {
      skipping = false;
    } else {
      more = line(base + p, length, holdsNul);
    }
    p += length + 1;
    if (!more) break;
  }
  return p;
}

// Reads the complete lines of the bytes [from, to) of file `fd`, a chunk of `chunk` bytes at a
// time, and hands each to line(start, length, offset, checkNul) for as long as it returns
// true. A line of a whole chunk or more is dropped up to its newline (`skipping`, as for
// CutLines). Returns where reading stopped: the start of the first line not handled, which is
// `to` unless a line is still missing its newline or the file got shorter.
template <typename Line>
std::uint64_t ReadLines(int fd, std::uint64_t from, std::uint64_t to, std::size_t chunk, bool& skipping,
                        std::vector<char>& buffer, Line line) {
  std::uint64_t position = from;
  bool more = true;
  while (more && position < to) {
    std::size_t want = static_cast<std::size_t>(to - position < chunk ? to - position : chunk);
    buffer.resize(want);
    ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(position));
    if (got <= 0) break;
    const char* base = buffer.data();
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t p = CutLines(base, n, skipping, [&](const char* start, std::size_t length, bool checkNul) {
      more = line(start, length, position + static_cast<std::uint64_t>(start - base), checkNul);
      return more;
    });
    if (p == 0) {
      if (n < chunk) break;  // a line still being written: wait for its end
      skipping = true;       // no line is this long; drop it up to its newline
      p = n;
    }
    position += p;
  }
  return position;
}

// Where one complete event's lines lie: a byte range of one log file. Other events' lines
// may be interleaved inside it; they are told apart by their key when the event is read.
struct EventSpan {
  std::uint64_t start;
  std::uint32_t length;
  std::uint32_t segment;  // which file of the log (the log is followed across rotations)
  EventKey key;
};

// Groups lines into events. The kernel writes an event's records in one burst, but records
// of events on other processors can land in between, so a few events may be open at once.
// An event is complete when its closing record arrives, when enough other lines have passed
// since its last one, or when the log has been quiet long enough (CloseAll).
class EventGrouper {
 public:
  // Lines of other events after which an event still waiting for records is taken as whole.
  static constexpr std::uint64_t kInterleaveWindow = 32;

  // Feeds one complete line; events it completes are appended to `done` in completion order.
  void AddLine(std::uint32_t segment, std::uint64_t offset, std::uint32_t length, const LineHead& head,
               std::vector<EventSpan>& done);
  void CloseAll(std::vector<EventSpan>& done);
  bool HasOpenEvents() const { return !open_.empty(); }

 private:
  struct Open {
    EventKey key;
    std::uint32_t segment;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t lastLine;
  };
  void Close(std::size_t index, std::vector<EventSpan>& done);

  std::vector<Open> open_;
  std::uint64_t lines_ = 0;
};

}  // namespace winapi_linux
