#include "audit_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "system_error.h"

namespace winapi_linux {

namespace {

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

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

long MillisecondsSince(const struct timespec& then) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long>((now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000);
}

}  // namespace

std::string AuditLogPath() {
  const char* overridden = std::getenv("GLIMMERPANE_AUDIT_LOG");
  if (overridden && *overridden) return overridden;
  std::ifstream conf("/etc/audit/auditd.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != "log_file") continue;
    std::string value = Trim(t.substr(eq + 1));
    if (!value.empty()) return value;
  }
  return "/var/log/audit/audit.log";
}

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
  log->Refresh();
  return log;
}

AuditLog::~AuditLog() {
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

void AuditLog::StartSegment(int fd, const struct stat& info) {
  segments_.push_back(Segment{fd, info.st_dev, info.st_ino, 0, false});
  checkpointDue_ = true;
}

AuditLog::Segment* AuditLog::FindSegment(std::uint32_t segmentId) {
  if (segmentId < firstSegmentId_ || segmentId - firstSegmentId_ >= segments_.size()) return nullptr;
  return &segments_[segmentId - firstSegmentId_];
}

void AuditLog::Scan(std::uint32_t segmentId) {
  Segment* s = FindSegment(segmentId);
  if (!s) return;
  struct stat info;
  if (fstat(s->fd, &info) != 0) return;
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size < s->scanned) {
    // Truncated in place: what was indexed is gone, the new bytes are a new file's worth.
    int again = ::dup(s->fd);
    if (again < 0) return;
    CloseOpenEvents();
    StartSegment(again, info);
    segments_.back().inode = s->inode;
    segmentId = firstSegmentId_ + static_cast<std::uint32_t>(segments_.size() - 1);
    s = &segments_.back();
  }
  if (size - s->scanned >= kReadAheadScan) {
    ScanWithReadAhead(*s, segmentId, size);
    return;
  }
  StampCache stamp;
  while (s->scanned < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - s->scanned));
    scanBuffer_.resize(want);
    ssize_t got = ::pread(s->fd, scanBuffer_.data(), want, static_cast<off_t>(s->scanned));
    if (got <= 0) break;
    const char* base = scanBuffer_.data();
    std::size_t n = static_cast<std::size_t>(got);
    bool holdsNul = std::memchr(base, '\0', n) != nullptr;
    std::size_t p = 0;
    while (p < n) {
      const char* newline = static_cast<const char*>(std::memchr(base + p, '\n', n - p));
      if (!newline) break;
      std::size_t length = static_cast<std::size_t>(newline - (base + p));
      LineHead head;
      if (s->skipping) {
        s->skipping = false;
      } else if (ParseLineHead(base + p, length, &head, holdsNul, &stamp)) {
        IndexLine(segmentId, s->scanned + p, static_cast<std::uint32_t>(length + 1), head);
      }
      p += length + 1;
    }
    if (p == 0) {
      if (n < kScanChunk) break;  // a line still being written: wait for its end
      s->skipping = true;         // no line is this long; drop it up to its newline
      p = n;
    }
    s->scanned += p;
  }
}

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
    bool holdsNul = std::memchr(base, '\0', n) != nullptr;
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
    while (p < n) {
      const char* newline = static_cast<const char*>(std::memchr(base + p, '\n', n - p));
      if (!newline) {
        carry.assign(base + p, n - p);
        carryOffset = chunkOffset + p;
        break;
      }
      std::size_t length = static_cast<std::size_t>(newline - (base + p));
      addLine(base + p, length, chunkOffset + p, holdsNul);
      p += length + 1;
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

// A last line without its newline is taken as it stands once its file is finished: rotated
// away, or quiet as long as an event missing its closing record is waited for. A writer
// that breaks off mid-line leaves one, and so does a log copied from elsewhere.
void AuditLog::TakeUnterminatedLine(std::uint32_t segmentId) {
  Segment* s = FindSegment(segmentId);
  if (!s) return;
  struct stat info;
  if (fstat(s->fd, &info) != 0) return;
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size <= s->scanned) return;
  if (s->skipping || size - s->scanned > kScanChunk) {  // the end of a line too long to keep
    s->skipping = false;
    s->scanned = size;
    return;
  }
  std::size_t length = static_cast<std::size_t>(size - s->scanned);
  scanBuffer_.resize(length);
  ssize_t got = ::pread(s->fd, scanBuffer_.data(), length, static_cast<off_t>(s->scanned));
  if (got != static_cast<ssize_t>(length)) return;
  if (std::memchr(scanBuffer_.data(), '\n', length) != nullptr) return;  // grew meanwhile: scanned next time
  LineHead head;
  if (ParseLineHead(scanBuffer_.data(), length, &head))
    IndexLine(segmentId, s->scanned, static_cast<std::uint32_t>(length), head);
  s->scanned = size;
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
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      TakeUnterminatedLine(current);
      CloseOpenEvents();
      StartSegment(fd, info);
      Scan(current + 1);
      DropOldSegments();
    } else if (fd >= 0) {
      ::close(fd);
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

void AuditLog::IndexLine(std::uint32_t segmentId, std::uint64_t offset, std::uint32_t length,
                         const LineHead& head) {
  if ((checkpointDue_ || sinceCheckpoint_ >= kBlockEvents) && !grouper_.HasOpenEvents()) {
    blocks_.push_back(Checkpoint{offset, segmentId, endNumber_});
    checkpointDue_ = false;
    sinceCheckpoint_ = 0;
  }
  grouper_.AddLine(segmentId, offset, length, head, completed_);
  if (!completed_.empty()) CountCompleted();
}

void AuditLog::CountCompleted() {
  endNumber_ += static_cast<DWORD>(completed_.size());
  sinceCheckpoint_ += completed_.size();
  completed_.clear();
}

// Events closed by a timeout or a new file rather than by their own lines: grouping the lines
// again could not tell where that happened, so the next line starts a block of its own.
void AuditLog::CloseOpenEvents() {
  grouper_.CloseAll(completed_);
  if (completed_.empty()) return;
  checkpointDue_ = true;
  CountCompleted();
}

void AuditLog::DropOldSegments() {
  while (segments_.size() > kKeptSegments) {
    auto firstKept = std::find_if(blocks_.begin(), blocks_.end(),
                                  [this](const Checkpoint& c) { return c.segment != firstSegmentId_; });
    firstNumber_ = firstKept == blocks_.end() ? endNumber_ : firstKept->number;
    blocks_.erase(blocks_.begin(), firstKept);
    ::close(segments_.front().fd);
    segments_.pop_front();
    ++firstSegmentId_;
  }
}

DWORD AuditLog::Oldest() {
  std::lock_guard<std::mutex> guard(lock_);
  Refresh();
  return firstNumber_;
}

DWORD AuditLog::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  Refresh();
  return endNumber_ - firstNumber_;
}

// Groups the lines of the block that holds record `number` again, from its checkpoint, and
// keeps the text of each of its events. The same lines grouped by the same rules from the
// same state give the same events as the scan that numbered them.
bool AuditLog::LoadBlock(DWORD number) {
  auto next = std::upper_bound(blocks_.begin(), blocks_.end(), number,
                               [](DWORD n, const Checkpoint& c) { return n < c.number; });
  if (next == blocks_.begin()) return false;
  const Checkpoint cp = *(next - 1);
  const DWORD count = (next == blocks_.end() ? endNumber_ : next->number) - cp.number;
  if (blockLoaded_ && block_.segment == cp.segment && block_.offset == cp.offset && blockCount_ == count)
    return true;
  blockLoaded_ = true;
  block_ = cp;
  blockCount_ = count;
  blockText_.clear();
  blockEvents_.clear();
  Segment* s = FindSegment(cp.segment);
  std::uint64_t limit = s ? s->scanned : cp.offset;
  if (next != blocks_.end() && next->segment == cp.segment) limit = next->offset;

  EventGrouper grouper;
  StampCache stamp;
  std::vector<EventSpan> done;
  // The lines given to the grouper while an event is open, so that a finished event's own
  // lines can be picked out of its range by their stamp; dropped whenever no event is open.
  struct Line {
    std::uint64_t offset;
    std::size_t at;  // in pending
    std::size_t length;
    EventKey key;
  };
  std::vector<Line> lines;
  std::string pending;
  // A log that passed through a Windows tool ends its lines in CR LF; the CR is no part of the
  // record (left on, it would make "key=(null)" a key).
  auto text = [](const char* line, std::size_t length) {
    return std::string_view(line, length > 0 && line[length - 1] == '\r' ? length - 1 : length);
  };
  auto keep = [&](const EventSpan& e) {
    std::size_t at = blockText_.size();
    for (const Line& l : lines) {
      if (l.offset >= e.start && l.offset < e.start + e.length && l.key == e.key)
        blockText_.append(pending, l.at, l.length);
    }
    blockEvents_.push_back(BlockEvent{at, blockText_.size() - at, e.key});
  };
  auto feed = [&](const char* line, std::size_t length, std::uint64_t offset, std::uint32_t spanLength,
                  bool checkNul) {
    LineHead head;
    if (!ParseLineHead(line, length, &head, checkNul, &stamp)) return;
    if (!grouper.HasOpenEvents() && head.endsEvent) {
      // A lone closing record, by far the most common event: its line is its text.
      grouper.AddLine(cp.segment, offset, spanLength, head, done);
      if (!done.empty() && blockEvents_.size() < count) {
        std::string_view t = text(line, length);
        blockEvents_.push_back(BlockEvent{blockText_.size(), t.size() + 1, head.key});
        blockText_.append(t);
        blockText_ += '\n';
      }
      done.clear();
      return;
    }
    std::string_view t = text(line, length);
    lines.push_back(Line{offset, pending.size(), t.size() + 1, head.key});
    pending.append(t);
    pending += '\n';
    grouper.AddLine(cp.segment, offset, spanLength, head, done);
    if (done.empty()) return;
    for (const EventSpan& e : done) {
      if (blockEvents_.size() < count) keep(e);
    }
    done.clear();
    if (!grouper.HasOpenEvents()) {
      lines.clear();
      pending.clear();
    }
  };

  std::uint64_t position = cp.offset;
  bool skipping = false;
  while (blockEvents_.size() < count && position < limit && s) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, limit - position));
    scanBuffer_.resize(want);
    ssize_t got = ::pread(s->fd, scanBuffer_.data(), want, static_cast<off_t>(position));
    if (got <= 0) break;
    const char* base = scanBuffer_.data();
    std::size_t n = static_cast<std::size_t>(got);
    bool holdsNul = std::memchr(base, '\0', n) != nullptr;
    std::size_t p = 0;
    while (p < n && blockEvents_.size() < count) {
      const char* newline = static_cast<const char*>(std::memchr(base + p, '\n', n - p));
      if (!newline) break;
      std::size_t length = static_cast<std::size_t>(newline - (base + p));
      if (skipping) {
        skipping = false;
      } else {
        feed(base + p, length, position + p, static_cast<std::uint32_t>(length + 1), holdsNul);
      }
      p += length + 1;
    }
    if (p == 0 && blockEvents_.size() < count) {
      if (n == kScanChunk) {
        skipping = true;  // no line is this long; it was dropped up to its newline
      } else {
        // The file's last line without its newline, which the scan took as it stood.
        if (!skipping && position + n == limit) feed(base, n, position, static_cast<std::uint32_t>(n), true);
        break;
      }
      p = n;
    }
    position += p;
  }
  if (blockEvents_.size() < count) {
    grouper.CloseAll(done);
    for (const EventSpan& e : done) {
      if (blockEvents_.size() < count) keep(e);
    }
  }
  // The file changed under the index (cut short, say): what is missing reads as empty events.
  while (blockEvents_.size() < count) blockEvents_.push_back(BlockEvent{blockText_.size(), 0, EventKey{}});
  return true;
}

const std::vector<BYTE>& AuditLog::Translated(DWORD number) {
  if (number != translatedNumber_ || translated_.empty()) {
    if (LoadBlock(number)) {
      const BlockEvent& e = blockEvents_[number - block_.number];
      translator_.Translate(std::string_view(blockText_).substr(e.at, e.length), e.key, number, translated_);
    } else {
      translator_.Translate(std::string_view(), EventKey{}, number, translated_);
    }
    translatedNumber_ = number;
  }
  return translated_;
}

bool AuditLog::Read(DWORD flags, DWORD offset, BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD* needed,
                    DWORD* error) {
  std::lock_guard<std::mutex> guard(lock_);
  bool forwards = (flags & EVENTLOG_FORWARDS_READ) != 0;
  DWORD n;
  if (flags & EVENTLOG_SEEK_READ) {
    if (offset < firstNumber_ || offset >= EndNumber()) Refresh();
    if (offset < firstNumber_ || offset >= EndNumber()) {
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    n = offset;
  } else {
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

  DWORD total = 0;
  DWORD next = n;
  while (next >= firstNumber_ && next < EndNumber()) {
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

DWORD AuditLog::Notify(std::shared_ptr<Waitable> event) {
  DWORD error = StartNotifier(event);
  if (error != ERROR_SUCCESS) return error;
  // A change between the caller's last read and this call would otherwise wait for the next
  // one: the caller would not hear of records that are already there.
  bool unread = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    struct stat info, atPath;
    const Segment& last = segments_.back();
    unread = (fstat(last.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > last.scanned) ||
             (::stat(path_.c_str(), &atPath) == 0 && (atPath.st_dev != last.device || atPath.st_ino != last.inode));
  }
  if (unread) event->Set();
  return ERROR_SUCCESS;
}

DWORD AuditLog::StartNotifier(const std::shared_ptr<Waitable>& event) {
  std::lock_guard<std::mutex> guard(notifyLock_);
  if (!notifier_.joinable()) {
    std::size_t slash = path_.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".")
                            : slash == 0                ? std::string("/")
                                                        : std::string(path_.data(), slash);
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) return Win32FromErrno(errno);
    // The folder is watched, not the file: a rotation replaces the file under the same name.
    if (inotify_add_watch(inotify_, directory.c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE) < 0) {
      DWORD e = Win32FromErrno(errno);
      ::close(inotify_);
      inotify_ = -1;
      return e;
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
      DWORD e = Win32FromErrno(errno);
      ::close(inotify_);
      inotify_ = -1;
      return e;
    }
    notifier_ = std::thread([this] { NotifierLoop(); });
  }
  targets_.push_back(event);
  return ERROR_SUCCESS;
}

void AuditLog::SignalAll() {
  std::lock_guard<std::mutex> guard(notifyLock_);
  for (auto& target : targets_) target->Set();
}

void AuditLog::NotifierLoop() {
  std::string name = path_.substr(path_.rfind('/') == std::string::npos ? 0 : path_.rfind('/') + 1);
  using Clock = std::chrono::steady_clock;
  bool settlePending = false;
  Clock::time_point settleAt;
  alignas(struct inotify_event) char events[8192];
  for (;;) {
    int timeout = -1;
    if (settlePending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settleAt - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    struct pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    bool changed = false;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      ssize_t got;
      while ((got = ::read(inotify_, events, sizeof events)) > 0) {
        for (char* p = events; p < events + got;) {
          auto* e = reinterpret_cast<struct inotify_event*>(p);
          if ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && name == e->name)) changed = true;
          p += sizeof(struct inotify_event) + e->len;
        }
      }
    }
    if (changed) {
      SignalAll();
      // One more signal once the log has been quiet: it lets an event still waiting for its
      // last record be read, and covers a change that lands just before the reader resets.
      settlePending = true;
      settleAt = Clock::now() + std::chrono::milliseconds(kQuietMs + 200);
    } else if (settlePending && Clock::now() >= settleAt) {
      settlePending = false;
      SignalAll();
    }
  }
}

}  // namespace winapi_linux
