// SPDX-License-Identifier: MIT
// The relay's cost per event beside the audit tools' own: the same plugin stream (a generated
// burst, EOE records and all) fed in 64 KB pieces to the relay's stream, which writes what it
// keeps to a real log, and to a bare libauparse feed loop, which only groups the events and
// counts them. CPU time of this thread, the median of several runs; prints one JSON object.
//   relay_bench STREAM [RUNS]
#include <auparse.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "relay_log.h"
#include "stream_relay.h"

namespace {

constexpr std::size_t kPiece = 64 << 10;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void CountEvent(auparse_state_t*, auparse_cb_event_t type, void* data) {
  if (type == AUPARSE_CB_EVENT_READY) ++*static_cast<std::size_t*>(data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STREAM [RUNS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string stream = buffer.str();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  char folder[] = "/tmp/glimmerpane-relay-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string log = std::string(folder) + "/reads.log";

  std::vector<double> relaySeconds, auparseSeconds;
  std::size_t seen = 0, kept = 0, grouped = 0;
  for (int run = 0; run < runs; ++run) {
    {
      relay::RelayLog out(log, 0640);
      relay::StreamRelay relay([&out](std::string_view event) { out.Write(event); });
      double start = CpuSeconds();
      for (std::size_t at = 0; at < stream.size(); at += kPiece) {
        relay.Feed(stream.data() + at, std::min(kPiece, stream.size() - at));
      }
      relay.Finish();
      relaySeconds.push_back(CpuSeconds() - start);
      seen = relay.EventsSeen();
      kept = relay.EventsKept();
    }
    for (const char* suffix : {"", ".1", ".2", ".3"}) unlink((log + suffix).c_str());

    grouped = 0;
    double start = CpuSeconds();
    auparse_state_t* au = auparse_init(AUSOURCE_FEED, nullptr);
    auparse_add_callback(au, CountEvent, &grouped, nullptr);
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      auparse_feed(au, stream.data() + at, static_cast<unsigned>(std::min(kPiece, stream.size() - at)));
    }
    auparse_flush_feed(au);
    auparse_destroy(au);
    auparseSeconds.push_back(CpuSeconds() - start);
  }
  rmdir(folder);

  const double relayNs = Median(relaySeconds) * 1e9 / static_cast<double>(seen);
  const double auparseNs = Median(auparseSeconds) * 1e9 / static_cast<double>(grouped);
  std::printf(
      "{\"relay_events\": %zu, \"relay_kept\": %zu, \"auparse_events\": %zu, \"relay_ns_per_event\": %.1f, "
      "\"auparse_feed_ns_per_event\": %.1f, \"relay_cpu_share_of_auparse\": %.3f}\n",
      seen, kept, grouped, relayNs, auparseNs, relayNs / auparseNs);
  return 0;
}
