// SPDX-License-Identifier: MIT
// Throughput of the record filter on one core, for the three kinds of record the watcher
// meets: turned away on the header, examined and found without ".pxp", and matched (with the
// bitmap's existence test, both when the bitmap is there and when it is not).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eventlog.h"
#include "filter_cases.h"
#include "temp_directory.h"

namespace {

void FilterAll(benchmark::State& state, const std::vector<filter_cases::Record>& set) {
  for (auto _ : state) {
    for (const filter_cases::Record& r : set) {
      auto path = BitmapPathForRecord(r.data(), static_cast<DWORD>(r.size()));
      benchmark::DoNotOptimize(path);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.size()));
  state.counters["record_bytes"] = static_cast<double>(filter_cases::AverageSize(set));
}

void BM_FilterOtherSourceOrCode(benchmark::State& state) {
  static const auto set = filter_cases::OtherSourceOrCode();
  FilterAll(state, set);
}

void BM_FilterAccessWithoutPxp(benchmark::State& state) {
  static const auto set = filter_cases::AccessesWithoutPxp();
  FilterAll(state, set);
}

// The bitmap lookup is relative to the current directory, which main() points at a fresh
// folder; the "present" case creates the bitmaps there for its own run only.
void BM_FilterAccessToPxp(benchmark::State& state, bool bitmapPresent) {
  static const auto set = filter_cases::AccessesToPxp();
  TemporaryCurrentDirectory dir;
  if (bitmapPresent) {
    for (const char* name : filter_cases::kPxpNames) dir.Touch(std::string(name) + ".bmp");
  }
  FilterAll(state, set);
}

}  // namespace

BENCHMARK(BM_FilterOtherSourceOrCode);
BENCHMARK(BM_FilterAccessWithoutPxp);
BENCHMARK_CAPTURE(BM_FilterAccessToPxp, bitmap_absent, false);
BENCHMARK_CAPTURE(BM_FilterAccessToPxp, bitmap_present, true);

BENCHMARK_MAIN();
