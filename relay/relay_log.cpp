// SPDX-License-Identifier: MIT
#include "relay_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace relay {

void Say(const std::string& message) {
  std::string line = "glimmerpane-relay: " + message + "\n";
  // One write, so two messages never mix in the journal.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

RelayLog::~RelayLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool RelayLog::Open() {
  if (fd_ >= 0) return true;
  // O_NOFOLLOW: the log's folder belongs to the relay's user alone, but a link planted there
  // must still not send the events elsewhere.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode_);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    if (!saidOpen_) Say("cannot open " + path_ + ": " + std::strerror(errno) + "; the reads are not handed on");
    saidOpen_ = true;
    return false;
  }
  // The mode is the relay's whatever the umask or an older file said: the group may read the
  // reads, nobody else.
  if ((st.st_mode & 07777) != mode_) ::fchmod(fd, mode_);
  if (saidOpen_) Say("writing " + path_ + " again");
  saidOpen_ = false;
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void RelayLog::Reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  Open();
}

void RelayLog::Rotate() {
  ::close(fd_);
  fd_ = -1;
  for (int i = kGenerations - 1; i >= 1; --i) {
    std::string from = path_ + "." + std::to_string(i);
    std::string to = path_ + "." + std::to_string(i + 1);
    ::rename(from.c_str(), to.c_str());  // a generation not there yet is no fault
  }
  if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0 && errno != ENOENT) {
    Say("cannot rotate " + path_ + ": " + std::strerror(errno));
  }
  Open();
}

void RelayLog::Write(std::string_view text) {
  if (fd_ < 0 && !Open()) return;
  if (size_ > 0 && size_ + text.size() > maxBytes_) {
    Rotate();
    if (fd_ < 0) return;
  }
  ssize_t n;
  do {
    n = ::write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (!saidWrite_) Say("cannot write " + path_ + ": " + std::strerror(errno));
    saidWrite_ = true;
    return;
  }
  if (saidWrite_) Say("writing " + path_ + " again");
  saidWrite_ = false;
  size_ += static_cast<std::uint64_t>(n);
}

}  // namespace relay
