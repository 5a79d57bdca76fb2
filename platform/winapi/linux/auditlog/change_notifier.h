// SPDX-License-Identifier: MIT
// Tells when the log may have changed: inotify on the log's folder, on a thread of its own,
// the only thread the event-log layer starts. The folder is watched, not the file: a rotation
// puts a new file under the same name.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace winapi_linux {

class ChangeNotifier {
 public:
  ChangeNotifier() = default;
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Starts calling `changed` (on the notifier's thread) whenever the file at `path` is written,
  // created, moved or deleted, and once more when it has been quiet for `settleMs` after that.
  // 0 or errno's code.
  int Start(const std::string& path, long settleMs, std::function<void()> changed);
  bool Started() const { return thread_.joinable(); }

 private:
  void Loop(std::string name, long settleMs);

  std::function<void()> changed_;
  std::thread thread_;
  int inotify_ = -1;
  int stop_ = -1;
};

}  // namespace winapi_linux
