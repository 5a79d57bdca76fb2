// SPDX-License-Identifier: MIT
#include "log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

namespace winapi_linux {

namespace {

long MillisecondsSince(const struct timespec& then) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long>((now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000);
}

// Non-blocking, so that a FIFO put in the log's place cannot hang the caller.
int OpenRegular(const std::string& path, struct stat* info, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    ::close(fd);
    *error = 0;
    return -1;
  }
  return fd;
}

// Calls line(start, length, offset) for the complete lines of `fd` from `from` on, for as long
// as it returns true; the first line is dropped when `skipping` (it began before `from`).
template <typename Line>
void ScanLines(int fd, std::uint64_t from, std::uint64_t to, bool skipping, Line line) {
  std::vector<char> buffer(kReadChunk);
  std::uint64_t position = from;
  bool more = true;
  while (more && position < to) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, to - position));
    ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(position));
    if (got <= 0) return;
    const char* base = buffer.data();
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t used = CutLines(base, n, skipping, [&](const char* start, std::size_t length) {
      if (length > 0 && start[length - 1] == '\r') --length;
      more = line(start, length, position + static_cast<std::uint64_t>(start - base));
      return more;
    });
    if (used == 0) {
      if (n < kReadChunk) return;
      skipping = true;
      used = n;
    }
    position += used;
  }
}

// A line near the end of the file at which every line before it is grouped into events as
// reading the whole file would group them; 0 when none is found. Grouping started afresh
// part-way agrees with the whole file's once the events open where it started are over: once
// every line of the interleaving window has passed and nothing is open.
std::uint64_t SettledLineNear(int fd, std::uint64_t size) {
  std::uint64_t from = size > LogFollower::kEndScan ? size - LogFollower::kEndScan : 0;
  EventGrouper grouper;
  std::vector<AuditEvent> done;
  std::uint64_t lines = 0;
  std::uint64_t found = 0;
  ScanLines(fd, from, size, from > 0, [&](const char* line, std::size_t length, std::uint64_t offset) {
    LineHead head;
    if (!ParseLineHead(line, length, &head)) return true;
    if (lines > EventGrouper::kInterleaveWindow && !grouper.HasOpenEvents()) {
      found = offset;
      return false;
    }
    grouper.AddLine(std::string_view(line, length), head, done);
    for (AuditEvent& e : done) grouper.Recycle(std::move(e));
    done.clear();
    ++lines;
    return true;
  });
  return found;
}

bool HoldsRecord(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  bool found = false;
  ScanLines(fd, 0, static_cast<std::uint64_t>(info.st_size), false,
            [&](const char* line, std::size_t length, std::uint64_t) {
              LineHead head;
              found = ParseLineHead(line, length, &head);
              return !found;
            });
  return found;
}

}  // namespace

std::unique_ptr<LogFollower> LogFollower::Open(const std::string& path, int* error) {
  struct stat info;
  int fd = OpenRegular(path, &info, error);
  if (fd < 0) return nullptr;
  std::unique_ptr<LogFollower> log(new LogFollower);
  log->path_ = path;
  log->files_.push_back(File{fd, info.st_dev, info.st_ino});
  // Just after a rotation the log's file is still empty, and the newest record is the newest
  // of the file rotated before it: begin there, so that the one who waits for the next record
  // is not left without a place to wait from.
  if (!HoldsRecord(fd)) {
    struct stat rotatedInfo;
    int ignored;
    int rotated = OpenRegular(path + ".1", &rotatedInfo, &ignored);
    if (rotated >= 0 && (rotatedInfo.st_dev != info.st_dev || rotatedInfo.st_ino != info.st_ino)) {
      log->files_.push_front(File{rotated, rotatedInfo.st_dev, rotatedInfo.st_ino});
      info = rotatedInfo;
    } else if (rotated >= 0) {
      ::close(rotated);
    }
  }
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t start = size >= kOpenNearTheEnd ? SettledLineNear(log->files_.front().fd, size) : 0;
  log->ahead_.MoveTo(0, start, 1);
  log->AddMark(0, start, false);
  return log;
}

LogFollower::~LogFollower() {
  for (File& f : files_) ::close(f.fd);
}

LogFollower::File* LogFollower::FileById(std::uint32_t id) {
  if (id < firstFile_ || id - firstFile_ >= files_.size()) return nullptr;
  return &files_[id - firstFile_];
}

void LogFollower::AddMark(std::uint32_t file, std::uint64_t offset, bool forced) {
  marks_.push_back(Mark{nextSeq_++, file, offset, ahead_.Next(), forced});
  while (marks_.size() > kMaxMarks) marks_.pop_front();
  LetGoOfOldFiles();
}

void LogFollower::LetGoOfOldFiles() {
  while (files_.size() > kKeptFiles && ahead_.File() > firstFile_) {
    while (marks_.size() > 1 && marks_.front().file == firstFile_) marks_.pop_front();
    if (marks_.front().file == firstFile_) break;
    ::close(files_.front().fd);
    files_.pop_front();
    ++firstFile_;
  }
  // Files that only marks dropped for their number pointed into are of no more use either.
  while (firstFile_ < marks_.front().file) {
    ::close(files_.front().fd);
    files_.pop_front();
    ++firstFile_;
  }
}

bool LogFollower::LookForRotation() {
  goesOnUnreadable_ = false;
  struct stat atPath;
  if (::stat(path_.c_str(), &atPath) != 0) return false;  // deleted: the file held is read on
  const File& last = files_.back();
  if (atPath.st_dev == last.device && atPath.st_ino == last.inode) return false;
  struct stat info;
  int error = 0;
  int fd = OpenRegular(path_, &info, &error);
  if (fd >= 0) {
    files_.push_back(File{fd, info.st_dev, info.st_ino});
    return true;
  }
  goesOnUnreadable_ = true;
  // The log goes on in a file this process may not read (a new file with other rights, a
  // changed log_group): the caller says why, once for that file, and ends its reading there.
  if (atPath.st_dev != unreadableDevice_ || atPath.st_ino != unreadableInode_) {
    unreadableDevice_ = atPath.st_dev;
    unreadableInode_ = atPath.st_ino;
    unreadableError_ = error;
  }
  return false;
}

int LogFollower::TakeUnreadableFile() { return std::exchange(unreadableError_, -1); }

void LogFollower::CatchUp() { ReadOn(std::numeric_limits<std::uint32_t>::max()); }

void LogFollower::ReadOn(std::uint32_t until) {
  for (;;) {
    File* file = FileById(ahead_.File());
    while (ahead_.Next() <= until && ahead_.Advance(file->fd, std::numeric_limits<std::uint64_t>::max())) {
    }
    if (ahead_.Next() > until) return;
    struct stat info;
    if (fstat(file->fd, &info) != 0) return;
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (ahead_.File() + 1 < firstFile_ + files_.size()) {
      // Rotated away: everything it got was written before the rename, so it is finished.
      std::uint32_t id = ahead_.File();
      ahead_.Finish(file->fd, size);
      AddMark(id, ahead_.Offset(), true);
      ahead_.NextFile(id + 1, 0);
      AddMark(id + 1, 0, false);
      behindValid_ = behindValid_ && behind_.File() >= firstFile_;
      continue;
    }
    if (size < ahead_.Offset()) {
      // Cut short in place: what was read is gone, the new bytes are a new file's worth.
      ahead_.Finish(file->fd, ahead_.Offset());
      ahead_.NextFile(ahead_.File(), 0);
      marks_.clear();
      AddMark(ahead_.File(), 0, false);
      behindValid_ = false;
      continue;
    }
    if (LookForRotation()) continue;
    if ((size > ahead_.Offset() || ahead_.HasOpenEvents()) && MillisecondsSince(info.st_mtim) >= kQuietMs) {
      // Quiet: a writer that broke off mid-line, or an event whose last record never comes.
      if (ahead_.Finish(file->fd, size)) AddMark(ahead_.File(), ahead_.Offset(), true);
    }
    return;
  }
}

const AuditEvent* LogFollower::Event(std::uint32_t number) {
  if (number >= ahead_.Next()) ReadOn(number);
  if (number < Oldest() || number >= ahead_.Next()) return nullptr;
  if (number >= ahead_.FirstCompleted()) return &ahead_.Completed()[number - ahead_.FirstCompleted()];
  return ReRead(number);
}

const AuditEvent* LogFollower::ReRead(std::uint32_t number) {
  bool usable = behindValid_ && behindMark_ >= marks_.front().seq && FileById(behind_.File()) != nullptr;
  if (usable && number >= behind_.FirstCompleted() && number < behind_.Next())
    return &behind_.Completed()[number - behind_.FirstCompleted()];
  if (!usable || behind_.Next() > number) {
    std::size_t i = marks_.size() - 1;
    while (i > 0 && marks_[i].number > number) --i;
    const Mark& from = marks_[i];
    behind_.MoveTo(from.file, from.offset, from.number);
    behindMark_ = from.seq + 1;
    behindValid_ = true;
  }
  while (behind_.Next() <= number) {
    std::size_t index = static_cast<std::size_t>(behindMark_ - marks_.front().seq);
    const Mark* mark = index < marks_.size() ? &marks_[index] : nullptr;
    if (mark && mark->file != behind_.File()) {
      behind_.NextFile(mark->file, mark->offset);
      ++behindMark_;
      continue;
    }
    File* file = FileById(behind_.File());
    std::uint64_t limit = mark ? mark->offset : ahead_.Offset();
    if (!file) break;
    if (behind_.Advance(file->fd, limit)) continue;
    if (!mark) break;  // caught up with the follower without finding it: the file changed under it
    if (mark->forced) behind_.Finish(file->fd, mark->offset);
    ++behindMark_;
  }
  if (number < behind_.FirstCompleted() || number >= behind_.Next()) {
    behindValid_ = false;
    return nullptr;
  }
  return &behind_.Completed()[number - behind_.FirstCompleted()];
}

bool LogFollower::HasUnread() {
  if (ahead_.File() + 1 < firstFile_ + files_.size()) return true;
  struct stat info, atPath;
  const File& last = files_.back();
  if (fstat(last.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > ahead_.Offset()) return true;
  return ::stat(path_.c_str(), &atPath) == 0 && (atPath.st_dev != last.device || atPath.st_ino != last.inode);
}

}  // namespace winapi_linux
