#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "audit_log.h"
#include "audit_log_limits.h"
#include "log_diagnostics.h"

namespace winapi_linux {

namespace {

long MillisecondsSince(const struct timespec& then) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long>((now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000);
}

}  // namespace

void AuditLog::StartSegment(int fd, const struct stat& info) {
  segments_.push_back(Segment{fd, info.st_dev, info.st_ino, 0, false});
  numbering_.NewFile();
}

void AuditLog::Refresh() {
  std::uint32_t current = firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1);
  Scan(current);
  current = firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1);
  struct stat atPath;
  Segment& last = segments_.back();
  if (::stat(path_.c_str(), &atPath) == 0 && (atPath.st_dev != last.device || atPath.st_ino != last.inode)) {
    // Rotated: the file we follow was renamed away and a new one took its name. Everything
    // the old file got was written before the rename, so it is read to its end first.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int openError = fd < 0 ? errno : 0;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      TakeUnterminatedLine(current);
      CloseOpenEvents();
      StartSegment(fd, info);
      Scan(current + 1);
      DropOldSegments();
    } else {
      if (fd >= 0) ::close(fd);
      // The log goes on in a file this process may not read (a new file with other rights, a
      // changed log_group): the switching stops, so say why, once for that file.
      if (atPath.st_dev != unreadableDevice_ || atPath.st_ino != unreadableInode_) {
        unreadableDevice_ = atPath.st_dev;
        unreadableInode_ = atPath.st_ino;
        ReportUnreadableLog(path_, openError);
      }
    }
  }
  const Segment& newest = segments_.back();
  struct stat info;
  if (fstat(newest.fd, &info) == 0 && MillisecondsSince(info.st_mtim) >= kQuietMs) {
    if (static_cast<std::uint64_t>(info.st_size) > newest.scanned) {
      TakeUnterminatedLine(firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1));
    }
    CloseOpenEvents();
  }
}

void AuditLog::DropOldSegments() {
  while (segments_.size() > kKeptSegments) {
    auto firstKept = std::find_if(blocks_.begin(), blocks_.end(),
                                  [this](const Checkpoint& c) { return c.segment != firstSegmentId_; });
    firstNumber_ = firstKept == blocks_.end() ? EndNumber() : firstKept->number;
    blocks_.erase(blocks_.begin(), firstKept);
    ::close(segments_.front().fd);
    segments_.pop_front();
    ++firstSegmentId_;
  }
}

}  // namespace winapi_linux
