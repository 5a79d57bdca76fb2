// SPDX-License-Identifier: MIT
// glimmerpane-relay: an auditd plugin. auditd starts it as root with the events on standard
// input, one record a line as in its log (format = string); it writes the events that read a
// ".pxp" file to its own log, which the group glimmerpane may read, so a wall screen's account
// sees those reads and nothing else of the machine.
//
//   glimmerpane-relay [LOG [MAX_KIB]]     (the plugin's conf gives them as args)
#include <poll.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "privileges.h"
#include "relay_log.h"
#include "stream_relay.h"

namespace {

constexpr char kDefaultLog[] = "/var/log/glimmerpane/reads.log";
// An event still missing its closing record once the stream has been quiet this long is taken
// as whole, as the wall program's reader takes it.
constexpr int kQuietMs = 1000;

// The signals the relay acts on arrive as input beside the stream (signalfd), so one wait
// sees both: a reload that comes just before the wait is never left for after the next event.
int SignalInput() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : kDefaultLog;
  std::uint64_t maxBytes = relay::RelayLog::kDefaultMaxBytes;
  if (argc > 2) {
    char* end = nullptr;
    unsigned long long kib = std::strtoull(argv[2], &end, 10);
    if (!end || *end || kib == 0 || kib > (1ull << 30)) {
      relay::Say(std::string("the log's size bound '") + argv[2] + "' is no number of KiB");
      return 2;
    }
    maxBytes = kib << 10;
  }
  std::string::size_type slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == 0 || slash + 1 == path.size()) {
    relay::Say("the log '" + path + "' is no absolute file path");
    return 2;
  }

  // Opened now: the journal's socket is reached before the relay gives up its rights.
  openlog("glimmerpane-relay", LOG_PID | LOG_NDELAY, LOG_DAEMON);
  std::signal(SIGPIPE, SIG_IGN);
  const int signals = SignalInput();
  if (signals < 0) {
    relay::Say(std::string("cannot take signals as input: ") + std::strerror(errno));
    return 1;
  }

  int mode = relay::PrepareAndDrop(path.substr(0, slash));
  if (mode < 0) return 1;
  relay::RelayLog log(path, static_cast<mode_t>(mode), maxBytes);
  log.Open();
  relay::StreamRelay stream([&log](std::string_view event) { log.Write(event); });

  static char buffer[64 << 10];
  bool stop = false;
  while (!stop) {
    pollfd ready[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = ::poll(ready, 2, stream.HasOpenEvents() ? kQuietMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      stream.Quiet();
      continue;
    }
    // Signals first: a reload asked for before an event arrived applies to that event.
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        log.Reopen();
      } else {
        stop = true;
      }
    }
    if (stop || !(ready[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      stream.Feed(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;  // auditd closed the stream: it is stopping or letting the plugin go
    }
  }
  stream.Finish();
  return 0;
}
