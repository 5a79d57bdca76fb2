// SPDX-License-Identifier: MIT
// glimmerpane-relay: an auditd plugin. auditd starts it as root with the events on standard
// input, one record a line as in its log (format = string); it writes the events that read a
// ".pxp" file to its own log, which the group glimmerpane may read, so a wall screen's account
// sees those reads and nothing else of the machine.
//
//   glimmerpane-relay [LOG [MAX_KIB]]     (the plugin's conf gives them as args)
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "privileges.h"
#include "relay_log.h"
#include "stream_relay.h"

namespace {

constexpr char kDefaultLog[] = "/var/log/glimmerpane/reads.log";
// An event still missing its closing record once the stream has been quiet this long is taken
// as whole, as the wall program's reader takes it.
constexpr int kQuietMs = 1000;

volatile std::sig_atomic_t reload = 0;
volatile std::sig_atomic_t stop = 0;

void OnReload(int) { reload = 1; }
void OnStop(int) { stop = 1; }

void Catch(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait for input returns at once to act on it
  sigaction(signal, &action, nullptr);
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
  Catch(SIGHUP, OnReload);
  Catch(SIGTERM, OnStop);
  Catch(SIGINT, OnStop);
  std::signal(SIGPIPE, SIG_IGN);

  int mode = relay::PrepareAndDrop(path.substr(0, slash));
  if (mode < 0) return 1;
  relay::RelayLog log(path, static_cast<mode_t>(mode), maxBytes);
  log.Open();
  relay::StreamRelay stream([&log](std::string_view event) { log.Write(event); });

  static char buffer[64 << 10];
  while (!stop) {
    if (reload) {
      reload = 0;
      log.Reopen();
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&input, 1, stream.HasOpenEvents() ? kQuietMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      stream.Quiet();
      continue;
    }
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      stream.Feed(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;  // auditd closed the stream: it is stopping or letting the plugin go
    }
  }
  stream.Finish();
  return 0;
}
