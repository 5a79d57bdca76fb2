#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "audit_log.h"
#include "audit_log_limits.h"

namespace winapi_linux {

// A large stretch (opening a big log) is read by a second thread while this one parses, so
// that copying the bytes in and scanning them overlap. Lines that straddle two chunks are
// carried over whole.
void AuditLog::ScanWithReadAhead(Segment& s, std::uint32_t segmentId, std::uint64_t size) {
  constexpr std::size_t kSlots = 3;
  struct Slot {
    std::vector<char> data;
    std::size_t bytes = 0;
    bool full = false;
  };
  Slot slots[kSlots];
  std::mutex lock;
  std::condition_variable changed;
  bool stop = false;
  bool readerDone = false;
  const std::uint64_t start = s.scanned;
  const std::uint64_t chunks = (size - start + kScanChunk - 1) / kScanChunk;
  auto want = [&](std::uint64_t k) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - (start + k * kScanChunk)));
  };
  std::thread reader([&] {
    for (std::uint64_t k = 0; k < chunks; ++k) {
      Slot& slot = slots[k % kSlots];
      {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !slot.full || stop; });
        if (stop) break;
      }
      slot.data.resize(want(k));
      ssize_t got = ::pread(s.fd, slot.data.data(), slot.data.size(), static_cast<off_t>(start + k * kScanChunk));
      bool shortRead = got < static_cast<ssize_t>(slot.data.size());
      {
        std::lock_guard<std::mutex> guard(lock);
        slot.bytes = got > 0 ? static_cast<std::size_t>(got) : 0;
        slot.full = true;
      }
      changed.notify_all();
      if (shortRead) break;
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      readerDone = true;
    }
    changed.notify_all();
  });

  std::string carry;  // the start of a line whose end is in a later chunk
  StampCache stamp;
  std::uint64_t carryOffset = start;
  bool skipping = s.skipping;
  std::uint64_t consumed = start;
  auto addLine = [&](const char* line, std::size_t length, std::uint64_t offset, bool checkNul) {
    LineHead head;
    if (ParseLineHead(line, length, &head, checkNul, &stamp))
      IndexLine(segmentId, offset, static_cast<std::uint32_t>(length + 1), head);
  };
  for (std::uint64_t k = 0; k < chunks; ++k) {
    Slot& slot = slots[k % kSlots];
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return slot.full || readerDone; });
      if (!slot.full) break;
    }
    const char* base = slot.data.data();
    const std::size_t n = slot.bytes;
    const std::uint64_t chunkOffset = start + k * kScanChunk;
    std::size_t p = 0;
    if (!carry.empty() || skipping) {
      const char* newline = static_cast<const char*>(std::memchr(base, '\n', n));
      if (!newline) {
        if (!skipping) carry.append(base, n);
        if (carry.size() >= kScanChunk) {
          carry.clear();
          skipping = true;
        }
        p = n;
      } else {
        std::size_t length = static_cast<std::size_t>(newline - base);
        // The same limit as the scan of a chunk: a line of a whole chunk or more is dropped.
        if (!skipping && carry.size() + length < kScanChunk) {
          carry.append(base, length);
          addLine(carry.data(), carry.size(), carryOffset, true);
        }
        skipping = false;
        carry.clear();
        p = length + 1;
      }
    }
    bool noSkip = false;  // a line too long to keep was dropped above
    p += CutLines(base + p, n - p, noSkip, [&](const char* line, std::size_t length, bool checkNul) {
      addLine(line, length, chunkOffset + static_cast<std::uint64_t>(line - base), checkNul);
      return true;
    });
    if (p < n) {
      carry.assign(base + p, n - p);
      carryOffset = chunkOffset + p;
    }
    consumed = skipping ? chunkOffset + n : chunkOffset + n - carry.size();
    bool shortRead = n < want(k);
    {
      std::lock_guard<std::mutex> guard(lock);
      slot.full = false;
    }
    changed.notify_all();
    if (shortRead) break;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  changed.notify_all();
  reader.join();
  // A line still being written is read again, whole, by the next scan.
  s.scanned = consumed;
  s.skipping = skipping;
}

}  // namespace winapi_linux
