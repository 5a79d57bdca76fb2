#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "audit_log.h"
#include "audit_log_limits.h"
#include "system_error.h"

namespace winapi_linux {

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
