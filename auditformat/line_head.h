// SPDX-License-Identifier: MIT
// The head of one line of auditd's log, "[node=NAME ]type=TYPE msg=audit(SEC.MS:SERIAL):", read
// once per line: grouping needs its stamp and type, the records need its type, node and where
// its fields begin. Also the one line cutter and the one decimal reader of the layer. The stamp
// cache below spares re-reading an event's stamp as numbers on each of its lines, part of what
// keeps a watcher pass within 8,000 instructions an event (docs/benchmarks.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace auditformat {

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

// What a line's head says. Places are offsets into the line, so a head stays true for a copy.
struct LineHead {
  EventKey key;
  int type = 0;                 // libaudit's number for the type, 0 for a name it does not know
  bool endsEvent = false;       // a record type that is always the last of its event
  bool hasNode = false;         // node=NAME; the name is [5, nodeEnd)
  std::uint32_t nodeEnd = 0;
  std::uint32_t typeAt = 0;     // the type's name is [typeAt, typeAt + typeLength)
  std::uint32_t typeLength = 0;
  // Where the record ends: auditd's interpreted tail (after a 0x1D byte) is no part of it.
  std::uint32_t recordEnd = 0;
  // Whether libauparse, the audit system's own parser, takes the record at all, and where it
  // reads its fields from (recordEnd when it reads none).
  bool accepted = false;
  std::uint32_t fieldsAt = 0;

  std::string_view TypeName(std::string_view line) const { return line.substr(typeAt, typeLength); }
  std::string_view Node(std::string_view line) const { return line.substr(5, nodeEnd - 5); }
};

// The stamp of the line read last, kept by a caller that reads many lines in order: the lines of
// one event carry the same stamp, whose numbers then need no second reading.
struct StampCache {
  char text[48];
  std::size_t length = 0;  // 0: none kept
  std::uint64_t seconds = 0, millis = 0, serial = 0;
  bool overflow = false;
};

// Reads the head of one line (without its newline). False for anything that is not an audit
// record, including lines holding NUL (a binary line can look like a record at its start); a
// caller that knows the line holds none says so with `mayHoldNul`.
bool ParseLineHead(const char* line, std::size_t length, LineHead* head, bool mayHoldNul = true,
                   StampCache* stamps = nullptr);

// A record type's number by its name, as libaudit gives it; 0 for a name it does not know.
int RecordTypeNumber(std::string_view type);

// Reads up to `maxDigits` decimal digits at `p` into `value` (wrapping as unsigned arithmetic
// does); `overflow` tells whether the digits exceed 64 bits. False when there is no digit.
bool ReadDecimal(const char*& p, const char* end, std::uint64_t* value, bool* overflow = nullptr,
                 std::size_t maxDigits = 20);

// Cuts the complete lines out of `n` bytes at `base`: line(start, length) is called for each,
// without its newline, for as long as it returns true. When `skipping`, the first line is the
// end of one too long to keep: it is thrown away and skipping ends. Returns the bytes used,
// through the last newline handled; a line still missing its newline is left.
template <typename Line>
std::size_t CutLines(const char* base, std::size_t n, bool& skipping, Line line) {
  std::size_t p = 0;
  while (p < n) {
    const char* newline = static_cast<const char*>(std::memchr(base + p, '\n', n - p));
    if (!newline) break;
    std::size_t length = static_cast<std::size_t>(newline - (base + p));
    bool more = true;
    if (skipping) {
      skipping = false;
    } else {
      more = line(base + p, length);
    }
    p += length + 1;
    if (!more) break;
  }
  return p;
}

}  // namespace auditformat
