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

}  // namespace winapi_linux
