#include "audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "system_error.h"

namespace winapi_linux {

std::shared_ptr<AuditLog> AuditLog::Open(const std::string& path, DWORD* error) {
  // Non-blocking so that a FIFO put in the log's place cannot hang the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Win32FromErrno(errno);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::shared_ptr<AuditLog> log(new AuditLog);
  log->path_ = path;
  std::lock_guard<std::mutex> guard(log->lock_);
  log->StartSegment(fd, info);
  log->StartNearTheEnd(static_cast<std::uint64_t>(info.st_size));
  log->Refresh();
  return log;
}

void AuditLog::AwaitOlderEvents(std::unique_lock<std::mutex>& guard) {
  olderNumbered_.wait(guard, [this] { return !olderPending_; });
}

AuditLog::~AuditLog() {
  if (prefetcher_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(prefetchLock_);
      stopPrefetch_ = true;
    }
    prefetchChanged_.notify_all();
    prefetcher_.join();
  }
  if (prefetchFd_ >= 0) ::close(prefetchFd_);
  stopOlderNumbering_ = true;
  for (std::thread& t : olderNumbering_) t.join();
  if (notifier_.joinable()) {
    std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) {
      // the notifier also ends when its descriptors close below; nothing else to do
    }
    notifier_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
  for (Segment& s : segments_) ::close(s.fd);
}

AuditLog::Segment* AuditLog::FindSegment(std::uint32_t segmentId) {
  if (segmentId < firstSegmentId_ || segmentId - firstSegmentId_ >= segments_.size()) return nullptr;
  return &segments_[segmentId - firstSegmentId_];
}

DWORD AuditLog::Oldest() {
  std::lock_guard<std::mutex> guard(lock_);
  Refresh();
  return firstNumber_;
}

DWORD AuditLog::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  Refresh();
  return EndNumber() - firstNumber_;
}

bool AuditLog::Read(DWORD flags, DWORD offset, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD* needed,
                    DWORD* error) {
  std::unique_lock<std::mutex> guard(lock_);
  bool forwards = (flags & EVENTLOG_FORWARDS_READ) != 0;
  DWORD n;
  if (flags & EVENTLOG_SEEK_READ) {
    if (offset < firstNumber_ || offset >= EndNumber()) Refresh();
    if (offset < firstNumber_) AwaitOlderEvents(guard);
    if (offset < firstNumber_ || offset >= EndNumber()) {
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    n = offset;
  } else {
    // From the oldest record on, or back past the records numbered so far, the older events of
    // a log opened at its end are needed.
    if (forwards ? !positioned_ : positioned_ && position_ < firstNumber_) AwaitOlderEvents(guard);
    if (!positioned_ && !forwards) Refresh();
    n = positioned_ ? position_ : (forwards ? firstNumber_ : EndNumber() - 1);
    if (forwards) {
      n = std::max(n, firstNumber_);  // records let go with an old file are skipped
      if (n >= EndNumber()) Refresh();
      if (n >= EndNumber()) {
        *error = ERROR_HANDLE_EOF;
        return false;
      }
    } else if (n < firstNumber_ || n >= EndNumber()) {
      *error = ERROR_HANDLE_EOF;
      return false;
    }
  }

  readingForwards_ = forwards;
  DWORD total = 0;
  DWORD next = n;
  for (;;) {
    if (next < firstNumber_) AwaitOlderEvents(guard);
    if (next < firstNumber_ || next >= EndNumber()) break;
    const std::vector<BYTE>& record = Translated(next);
    if (record.size() > size - total) {
      if (total == 0) {
        *needed = static_cast<DWORD>(record.size());
        *error = ERROR_INSUFFICIENT_BUFFER;
        return false;
      }
      break;
    }
    std::memcpy(buffer + total, record.data(), record.size());
    total += static_cast<DWORD>(record.size());
    next = forwards ? next + 1 : next - 1;
  }
  positioned_ = true;
  position_ = next;
  *bytesRead = total;
  return true;
}

}  // namespace winapi_linux
