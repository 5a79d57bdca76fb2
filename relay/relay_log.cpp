// SPDX-License-Identifier: MIT
#include "relay_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace relay {

void Say(const std::string& message) {
  std::string line = "glimmerpane-relay: " + message + "\n";
  // One write, so two messages never mix.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  // auditd hands its plugins /dev/null for standard error, so the journal hears the relay
  // through syslog, as it hears auditd's own plugins.
  ::syslog(LOG_WARNING, "%s", message.c_str());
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
  // Touched at each opening: a log written since the relay started says the relay can write
  // it, which `glimmerpane --check` looks at.
  ::futimens(fd, nullptr);
  if (saidOpen_ && lost_ == 0) Say("writing " + path_ + " again");
  saidOpen_ = false;
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  // The start record is no read: when it cannot be written nothing is counted as lost, and the
  // read that comes next, which meets the same disk, says the outage if there is one.
  if (size_ == 0) Append(StartRecord());
  return true;
}

// The wall program starts reading at a log's newest record and gives up on a log that holds
// none, as it would on an empty Security log; a log the relay has just made, before anyone
// read a plan, must still be followed. So every file the relay begins opens with this one
// record of the relay's own, in auditd's format, which names no file and nobody's action.
std::string StartRecord() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char line[160];
  std::snprintf(line, sizeof line, "type=DAEMON_START msg=audit(%lld.%03ld:0): op=start comm=\"glimmerpane-relay\" pid=%ld res=success\n",
                static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000, static_cast<long>(::getpid()));
  return line;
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
  // Every event that finds the file past its bound tries again, so a rotation that works
  // again is taken at once; the journal hears of the failure once and of its end once.
  if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0 && errno != ENOENT) {
    if (!saidRotate_) Say("cannot rotate " + path_ + ": " + std::strerror(errno) + "; it grows past its bound until it can");
    saidRotate_ = true;
  } else if (saidRotate_) {
    Say("rotating " + path_ + " again");
    saidRotate_ = false;
  }
  Open();
}

void RelayLog::Write(std::string_view text) {
  if (fd_ < 0 && !Open()) {
    Lost();
    return;
  }
  if (size_ > 0 && size_ + text.size() > maxBytes_) {
    Rotate();
    if (fd_ < 0) {
      Lost();
      return;
    }
  }
  const int error = Append(text);
  if (error != 0) {
    if (lost_ == 0) Say("cannot write " + path_ + ": " + std::strerror(error) + "; reads are lost until it can");
    Lost();
    return;
  }
  if (lost_ > 0) {
    Say("writing " + path_ + " again; " + std::to_string(lost_) + (lost_ == 1 ? " read was" : " reads were") +
        " lost meanwhile");
    lost_ = 0;
  }
}

int RelayLog::Append(std::string_view text) {
  if (partialLine_) {
    if (::write(fd_, "\n", 1) != 1) return errno != 0 ? errno : ENOSPC;
    ++size_;
    partialLine_ = false;
  }
  // A write may take only part of the text (a full disk, a file size limit): the rest is
  // written after it, or, when that fails, the part already written is cut off again, so the
  // log never holds half an event with the next one glued to it.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        // The part stays: the next event begins on a line of its own, and the part, a record
        // cut short, is no event a reader takes.
        partialLine_ = true;
        size_ += done;
      }
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
  return 0;
}

void RelayLog::Lost() {
  ++lost_;
  ++lostTotal_;
}

}  // namespace relay
