// One open view of auditd's log as a Windows event log: numbered records, a read position,
// and change notification. The log is indexed by a byte scan; events are parsed only when
// read. The index is sparse, one entry per block of events, so its memory hardly follows the
// log's size; the block being read is found again by grouping its lines once more.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audit_scan.h"
#include "audit_translate.h"
#include "handle_table.h"
#include "waitable.h"
#include "winapi.h"

namespace winapi_linux {

// Where the layer finds auditd's log: GLIMMERPANE_AUDIT_LOG when set, else the log_file that
// auditd.conf names, else auditd's default.
std::string AuditLogPath();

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
  // Where grouping the log's lines afresh gives the same events as the scan did: a line at
  // which no event was open. Replayed from here, the events that complete are numbered on
  // from `number`.
  struct Checkpoint {
    std::uint64_t offset;
    std::uint32_t segment;
    DWORD number;
  };

  void Refresh();
  void Scan(std::uint32_t segmentId);
  void ScanWithReadAhead(Segment& s, std::uint32_t segmentId, std::uint64_t size);
  void TakeUnterminatedLine(std::uint32_t segmentId);
  void IndexLine(std::uint32_t segmentId, std::uint64_t offset, std::uint32_t length, const LineHead& head);
  void CloseOpenEvents();
  void CountCompleted();
  void StartSegment(int fd, const struct stat& info);
  void DropOldSegments();
  Segment* FindSegment(std::uint32_t segmentId);
  DWORD EndNumber() const { return endNumber_; }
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
  DWORD endNumber_ = 1;  // one past the newest record
  EventGrouper grouper_;
  std::vector<EventSpan> completed_;  // scratch: what the last line completed
  std::size_t sinceCheckpoint_ = 0;   // events completed since the last checkpoint
  bool checkpointDue_ = true;         // a new file, or events closed other than by their lines
  std::vector<char> scanBuffer_;

  bool positioned_ = false;
  DWORD position_ = 0;  // the record the next sequential read starts at

  // The block last read: the text of each of its events, the first numbered block_.number.
  struct BlockEvent {
    std::size_t at;
    std::size_t length;
    EventKey key;
  };
  bool blockLoaded_ = false;
  Checkpoint block_{};
  DWORD blockCount_ = 0;
  std::string blockText_;
  std::vector<BlockEvent> blockEvents_;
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
