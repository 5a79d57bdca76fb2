// SPDX-License-Identifier: MIT
// The event log over auditd's log, timed through the same system functions the program calls,
// doing what the program does with it:
//   - one watcher pass (read + filter) over 100,000 events appended since the seek, beside
//     `ausearch --raw` reading the same events;
//   - opening a 200 MB and a 2 GB log and seeking to their newest record.
// tools/bench.sh generates the logs; this program takes their folder as --logs=DIR:
//   base.log       a small log the pass starts from; burst.log is appended to it
//   big.log        the 200 MB log opened and sought
//   huge.log       big.log ten times over (2 GB), opened and sought
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "eventlog.h"
#include "picture_slot.h"
#include "temp_directory.h"
#include "winapi.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kSecurityLog[] = L"Microsoft-Windows-Security-Auditing";

fs::path g_logs;

// A field of /proc/self/status: resident memory in kB, or the number of threads.
double Status(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr);
  }
  return 0;
}
double ResidentMb() { return Status("VmRSS:") / 1024.0; }
long Threads() { return static_cast<long>(Status("Threads:")); }

std::string LogFile(const char* name) { return (g_logs / name).string(); }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU of the whole process over exactly the timed span, which Google Benchmark's own CPU
// column does not isolate from the set-up; a thread the layer started would count too.
double ProcessCpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The layer reads the log that this variable names, just as the program run by the driver.
HANDLE OpenLog(const std::string& path) {
  setenv("GLIMMERPANE_AUDIT_LOG", path.c_str(), 1);
  return OpenEventLogW(nullptr, kSecurityLog);
}

// The audit system's own reader printing every event of the burst the pass reads.
void BM_PeerAusearchRaw(benchmark::State& state) {
  const std::string path = LogFile("burst.log");
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ausearch"), const_cast<char*>("--raw"), const_cast<char*>("-if"),
                    const_cast<char*>(path.c_str()), nullptr};
    auto start = Clock::now();
    pid_t pid;
    int spawned = posix_spawnp(&pid, "ausearch", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("ausearch could not be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(Seconds(start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ausearch failed");
      return;
    }
  }
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void AppendFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  out << in.rdbuf();
}

// The watcher's pass as the program runs it: after the seek, the log gains a burst of events
// and one DumpNewRecords call reads and filters all of them. The current directory holds the
// bitmap of one ".pxp" name, so matches also pay for their existence test.
void BM_PassOverNewEvents(benchmark::State& state) {
  const std::string work = LogFile("pass.log");
  TemporaryCurrentDirectory dir;
  dir.Touch("plan.pxp.bmp");
  char destination[kPicturePathSize] = {};
  RegisterPictureDestination(destination);
  double records = 0;
  double cpu = 0;
  double threads = 0;
  for (auto _ : state) {
    CopyFile(LogFile("base.log"), work);
    HANDLE log = OpenLog(work);
    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (log == nullptr || SeekToLastRecord(log) != 0 || !NotifyChangeEventLog(log, changed)) {
      state.SkipWithError("open, seek or notify failed");
      break;
    }
    const long idleThreads = Threads();  // the watcher waiting, as the program does
    DWORD before = 0, after = 0, oldest = 0;
    GetNumberOfEventLogRecords(log, &before);
    AppendFile(LogFile("burst.log"), work);

    auto start = Clock::now();
    double cpu0 = ProcessCpuMs();
    DWORD status = DumpNewRecords(log, {WritePictureRequest, destination});
    state.SetIterationTime(Seconds(start));
    cpu += ProcessCpuMs() - cpu0;

    // A thread started for the burst would still be there.
    threads = std::max(threads, static_cast<double>(Threads() - idleThreads));
    GetOldestEventLogRecord(log, &oldest);
    GetNumberOfEventLogRecords(log, &after);
    records = static_cast<double>(after - before);
    CloseEventLog(log);
    CloseHandle(changed);
    if (status != 0) {
      state.SkipWithError("DumpNewRecords failed");
      break;
    }
  }
  UnregisterPictureDestination(destination);
  state.counters["new_events"] = records;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["matched"] = destination[0] != '\0' ? 1 : 0;
  state.counters["threads_added"] = threads;
}


// Starting to watch: open a large log and put the read position after its newest record. The
// growth of resident memory while the log is open is what the layer keeps for it; it starts
// no thread for it.
void OpenAndSeek(benchmark::State& state, const char* name) {
  const std::string path = LogFile(name);
  double records = 0;
  double cpu = 0;
  double growth = 0;
  double threads = 0;
  for (auto _ : state) {
    double before = ResidentMb();
    const long idleThreads = Threads();
    auto start = Clock::now();
    double cpu0 = ProcessCpuMs();
    HANDLE log = OpenLog(path);
    DWORD status = log == nullptr ? 1 : SeekToLastRecord(log);
    state.SetIterationTime(Seconds(start));
    cpu += ProcessCpuMs() - cpu0;
    if (log == nullptr || status != 0) {
      state.SkipWithError("open or seek failed");
      break;
    }
    growth = std::max(growth, ResidentMb() - before);
    threads = std::max(threads, static_cast<double>(Threads() - idleThreads));
    DWORD count = 0;
    GetNumberOfEventLogRecords(log, &count);
    records = count;
    CloseEventLog(log);
  }
  state.counters["events_numbered"] = records;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["log_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  state.counters["rss_growth_MB"] = growth;
  state.counters["threads_added"] = threads;
}

// tools/bench.sh writes big.log with 310,000 events and huge.log as ten copies of it.
void BM_OpenAndSeekBigLog(benchmark::State& state) { OpenAndSeek(state, "big.log"); }
void BM_OpenAndSeekHugeLog(benchmark::State& state) { OpenAndSeek(state, "huge.log"); }

}  // namespace

// ausearch takes a second or more a run; three runs give a median.
BENCHMARK(BM_PeerAusearchRaw)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOverNewEvents)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndSeekBigLog)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndSeekHugeLog)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    // Absolute, because the pass runs in a folder of its own.
    if (std::strncmp(argv[i], "--logs=", 7) == 0) g_logs = fs::absolute(argv[i] + 7);
  }
  if (g_logs.empty()) {
    std::fprintf(stderr, "usage: %s --logs=DIR [benchmark flags]\n", argv[0]);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
