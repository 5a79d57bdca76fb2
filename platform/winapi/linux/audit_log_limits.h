// The sizes and waits the audit log's scan, index and notifier share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winapi_linux {

// Small enough that the bytes read are still in the cache when they are scanned.
constexpr std::size_t kScanChunk = 256 << 10;
// From this much unread log on, reading and scanning run on two threads.
constexpr std::uint64_t kReadAheadScan = 16 << 20;
// An event still missing its closing record is taken as whole once the log has been quiet
// this long; some kernel events (a BPF unload, say) come as a lone record without one.
constexpr long kQuietMs = 1000;
// Rotated files kept readable; older ones are let go so their disk space can be freed.
constexpr std::size_t kKeptSegments = 4;
// Events per index entry. Reading one record groups its block's lines again, so a block is
// kept small enough to be read in a fraction of a millisecond (about 170 KB of log).
constexpr std::size_t kBlockEvents = 256;

// A log at least this large is opened at its end: the newest records are numbered at once, and
// the older ones on a thread of their own (a 2 GB log takes a second or more to number).
constexpr std::uint64_t kOpenAtTheEnd = 64 << 20;
// How far before the end a line is looked for at which the grouping of every line before it
// is settled, so that the events after it can be numbered without them.
constexpr std::uint64_t kEndScan = 4 << 20;
// No line the scan takes as a record is shorter: "type=X msg=audit(1.1:1)" and its newline. So
// a stretch of log holds at most its size / kShortestLine events.
constexpr std::uint64_t kShortestLine = 24;

}  // namespace winapi_linux
