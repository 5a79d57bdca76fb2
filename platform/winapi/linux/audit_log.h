// One open view of auditd's log as a Windows event log: numbered records, a read position,
// and change notification. The log is indexed by a byte scan; events are parsed only when
// read, and only the index (a few bytes per event) is kept in memory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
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
  void Refresh();
  void Scan(std::uint32_t segmentId);
  void ScanWithReadAhead(Segment& s, std::uint32_t segmentId, std::uint64_t size);
  void TakeUnterminatedLine(std::uint32_t segmentId);
  void StartSegment(int fd, const struct stat& info);
  void DropOldSegments();
  Segment* FindSegment(std::uint32_t segmentId);
  DWORD EndNumber() const { return firstNumber_ + static_cast<DWORD>(events_.size()); }
  const std::vector<BYTE>& Translated(DWORD number);
  void EventText(const EventSpan& span, std::string& text, EventKey& key);
  DWORD StartNotifier(const std::shared_ptr<Waitable>& event);
  void NotifierLoop();
  void SignalAll();

  std::mutex lock_;
  std::string path_;
  std::deque<Segment> segments_;
  std::uint32_t firstSegmentId_ = 0;
  std::vector<EventSpan> events_;  // events_[i] is record number firstNumber_ + i
  DWORD firstNumber_ = 1;
  EventGrouper grouper_;
  std::vector<char> scanBuffer_;

  bool positioned_ = false;
  DWORD position_ = 0;  // the record the next sequential read starts at

  std::uint32_t cacheSegment_ = 0;
  std::uint64_t cacheStart_ = 0;
  std::vector<char> cache_;
  DWORD translatedNumber_ = 0;
  std::vector<BYTE> translated_;
  std::string eventText_;
  RecordTranslator translator_;

  std::mutex notifyLock_;
  std::vector<std::shared_ptr<Waitable>> targets_;
  std::thread notifier_;
  int inotify_ = -1;
  int stop_ = -1;
};

}  // namespace winapi_linux
