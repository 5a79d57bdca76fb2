// SPDX-License-Identifier: MIT
#include "change_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace winapi_linux {

ChangeNotifier::~ChangeNotifier() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) {
      // the loop also ends when its descriptors close below; nothing else to do
    }
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

int ChangeNotifier::Start(const std::string& path, long settleMs, std::function<void()> changed) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0                ? std::string("/")
                                                      : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0) return errno;
  if (inotify_add_watch(inotify_, directory.c_str(),
                        IN_MODIFY | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE) < 0) {
    int e = errno;
    ::close(inotify_);
    inotify_ = -1;
    return e;
  }
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    int e = errno;
    ::close(inotify_);
    inotify_ = -1;
    return e;
  }
  changed_ = std::move(changed);
  thread_ = std::thread([this, name, settleMs] { Loop(name, settleMs); });
  return 0;
}

void ChangeNotifier::Loop(std::string name, long settleMs) {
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
      changed_();
      // One more call once the log has been quiet: it lets an event still waiting for its
      // last record be read, and covers a change that lands just before the reader resets.
      settlePending = true;
      settleAt = Clock::now() + std::chrono::milliseconds(settleMs + 200);
    } else if (settlePending && Clock::now() >= settleAt) {
      settlePending = false;
      changed_();
    }
  }
}

}  // namespace winapi_linux
