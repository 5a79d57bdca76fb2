// One open view of auditd's log as a Windows event log: numbered records, a read position,
// and change notification. The log is indexed by a byte scan; events are parsed only when
// read. The index is sparse, one entry per block of events, so its memory hardly follows the
// log's size; the block being read is found again by grouping its lines once more.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audit_log_limits.h"
#include "audit_log_path.h"
#include "audit_scan.h"
#include "audit_translate.h"
#include "handle_table.h"
#include "waitable.h"
#include "winapi.h"

namespace winapi_linux {

// Where grouping the log's lines afresh gives the same events as the scan did: a line at
// which no event was open. Replayed from here, the events that complete are numbered on
// from `number`.
struct Checkpoint {
  std::uint64_t offset;
  std::uint32_t segment;
  DWORD number;
};

// Numbers events as their lines arrive, and marks where each block of them starts: at a line
// where no event is open, once the block is full, or after a new file or events closed other
// than by their own lines (grouping the lines again could not tell where that happened).
class EventNumbering {
 public:
  explicit EventNumbering(DWORD first) : end_(first) {}
  // Feeds one line; a block that starts at it is appended to `blocks` first.
  template <typename Blocks>
  void AddLine(std::uint32_t segment, std::uint64_t offset, std::uint32_t length, const LineHead& head,
               Blocks& blocks) {
    if ((due_ || since_ >= kBlockEvents) && !grouper_.HasOpenEvents()) {
      blocks.push_back(Checkpoint{offset, segment, end_});
      due_ = false;
      since_ = 0;
    }
    grouper_.AddLine(segment, offset, length, head, completed_);
    Count();
  }
  void CloseAll() {
    grouper_.CloseAll(completed_);
    if (completed_.empty()) return;
    due_ = true;
    Count();
  }
  void NewFile() { due_ = true; }
  bool HasOpenEvents() const { return grouper_.HasOpenEvents(); }
  DWORD End() const { return end_; }  // the number the next event completed gets

 private:
  void Count() {
    end_ += static_cast<DWORD>(completed_.size());
    since_ += completed_.size();
    completed_.clear();
  }
  EventGrouper grouper_;
  std::vector<EventSpan> completed_;  // scratch: what the last line completed
  std::size_t since_ = 0;             // events completed since the last block started
  bool due_ = true;
  DWORD end_;
};

class AuditLog : public KernelObject {
 public:
  // Null with a Windows error code in `error` when the log cannot be read.
  static std::shared_ptr<AuditLog> Open(const std::string& path, DWORD* error);
  ~AuditLog() override;

  DWORD Oldest();
  DWORD Count();
  // ReadEventLogW's contract; false with the error code in `error`.
  bool Read(DWORD flags, DWORD offset, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD* needed, DWORD* error);
  // Signals `event` whenever the log grows or is rotated. 0 or a Windows error code.
  DWORD Notify(std::shared_ptr<Waitable> event);

 private:
  struct Segment {
    int fd;
    dev_t device;
    ino_t inode;
    std::uint64_t scanned;  // bytes up to the end of the last complete line seen
    bool skipping;          // inside an over-long line that is being thrown away
  };

  AuditLog() = default;

  void Refresh();
  void Scan(std::uint32_t segmentId);
  void ScanWithReadAhead(Segment& s, std::uint32_t segmentId, std::uint64_t size);
  void TakeUnterminatedLine(std::uint32_t segmentId);
  void IndexLine(std::uint32_t segmentId, std::uint64_t offset, std::uint32_t length, const LineHead& head);
  void CloseOpenEvents();
  void StartNearTheEnd(std::uint64_t size);
  void NumberOlderEvents(std::size_t part, int fd, std::uint32_t segmentId, std::uint64_t from, std::uint64_t to,
                         DWORD base);
  // Waits, without the lock, until the events before those numbered at the start are numbered
  // (or found not to be numberable).
  void AwaitOlderEvents(std::unique_lock<std::mutex>& guard);
  void StartSegment(int fd, const struct stat& info);
  void DropOldSegments();
  Segment* FindSegment(std::uint32_t segmentId);
  DWORD EndNumber() const { return numbering_.End(); }
  bool LoadBlock(DWORD number);
  const std::vector<BYTE>& Translated(DWORD number);
  DWORD StartNotifier(const std::shared_ptr<Waitable>& event);
  void NotifierLoop();
  void SignalAll();

  std::mutex lock_;
  std::string path_;
  // The file under the log's name that could not be opened, told once (device and inode).
  dev_t unreadableDevice_ = 0;
  ino_t unreadableInode_ = 0;
  std::deque<Segment> segments_;
  std::uint32_t firstSegmentId_ = 0;
  // A deque: it grows without the slack of a doubled vector, and lets go of its front.
  std::deque<Checkpoint> blocks_;
  DWORD firstNumber_ = 1;
  EventNumbering numbering_{1};  // its end is one past the newest record
  std::vector<char> scanBuffer_;
  // A large log is opened at its end: the events before are numbered on a thread of their
  // own, and readable once it is done. Reads that need them wait for it.
  std::vector<std::thread> olderNumbering_;
  struct OlderPart {
    std::vector<Checkpoint> blocks;  // numbered from 0
    DWORD count = 0;
    bool numbered = false;
  };
  std::vector<OlderPart> olderParts_;
  std::size_t olderPartsLeft_ = 0;
  std::atomic<bool> stopOlderNumbering_{false};
  bool olderPending_ = false;
  std::condition_variable olderNumbered_;

  bool positioned_ = false;
  DWORD position_ = 0;  // the record the next sequential read starts at

  // One block's events, grouped again from its checkpoint: the text of each, the first
  // numbered start.number.
  struct BlockEvent {
    std::size_t at;
    std::size_t length;
    EventKey key;
  };
  struct GroupedBlock {
    Checkpoint start{};
    DWORD count = 0;
    std::uint64_t limit = 0;  // where its lines end
    std::string text;
    std::vector<BlockEvent> events;
    // The same first `n` events: grouping from the same checkpoint gives them alike, however
    // far the lines after them have been scanned meanwhile.
    bool Is(const Checkpoint& c, DWORD n) const {
      return start.segment == c.segment && start.offset == c.offset && count == n;
    }
  };
  static void GroupBlock(int fd, std::vector<char>& buffer, GroupedBlock& block);
  // Where the block starting at blocks_[index] ends, and how many events it holds.
  void BlockBounds(std::size_t index, DWORD* count, std::uint64_t* limit);
  // Asks the second thread to group the block at blocks_[index] while this one translates.
  void Prefetch(std::size_t index);
  void PrefetchLoop();

  bool blockLoaded_ = false;
  GroupedBlock block_;  // the block last read
  bool readingForwards_ = true;
  // The block that a reader going one way will want next, grouped by a second thread. Only a
  // reader going through many blocks asks for it; the thread starts with the first request.
  std::mutex prefetchLock_;
  std::condition_variable prefetchChanged_;
  std::thread prefetcher_;
  enum class PrefetchState { kIdle, kAsked, kWorking, kReady } prefetchState_ = PrefetchState::kIdle;
  bool stopPrefetch_ = false;
  bool prefetchRest_ = false;  // the reader has caught up: let go of the buffers
  int prefetchFd_ = -1;          // the asked block's file, a descriptor of its own
  GroupedBlock prefetched_;      // asked for, or ready
  DWORD translatedNumber_ = 0;
  std::vector<BYTE> translated_;
  RecordTranslator translator_;

  std::mutex notifyLock_;
  std::vector<std::shared_ptr<Waitable>> targets_;
  std::thread notifier_;
  int inotify_ = -1;
  int stop_ = -1;
};

}  // namespace winapi_linux
