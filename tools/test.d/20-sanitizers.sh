#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test again under AddressSanitizer + UndefinedBehaviorSanitizer, then the tests that
# run threads (picture slot, watcher, the layer's events and threads) under ThreadSanitizer.
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
supp=$PWD/tools/sanitizers
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

build() {  # dir sanitizers [targets...]
  local dir=$1 sanitizers=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DGLIMMERPANE_WERROR=ON -DGLIMMERPANE_SANITIZE="$sanitizers" >/dev/null
  cmake --build "$dir" -j"$(nproc)" ${1:+--target "$@"} >/dev/null
}

build build-asan address,undefined
echo "20-sanitizers: ASan + UBSan built at $SECONDS s"
# Not the login under a real systemd: it installs the build into a system of its own, which
# has no sanitizer runtime, and it tries the unit and the login, not the code. On every core,
# the end-to-end tests one at a time (tests/e2e/CMakeLists.txt).
ctest --test-dir build-asan -j"$(nproc)" --output-on-failure --timeout 900 -LE systemd
echo "20-sanitizers: ASan + UBSan suite passed at $SECONDS s"

# Only the programs that hold the tests labelled threads: the rest of a build would never run
# here. The main build (all built) says how many threaded tests there are; a threaded test in a
# program not named here would be missing below, and fails the stage until it is named.
build build-tsan thread picture_slot_test eventlog_watcher_test winapi_linux_test \
  window_slot_threads_test fault_watcher_test
echo "20-sanitizers: TSan built at $SECONDS s"
if [[ -d build ]]; then
  all=$(ctest --test-dir build -N -L threads | tail -n 1)
  here=$(ctest --test-dir build-tsan -N -L threads | tail -n 1)
  [[ $all == "$here" ]] || { echo "20-sanitizers: the main build has $all threaded tests, the TSan build $here: name the new test's program above"; exit 1; }
fi
ctest --test-dir build-tsan -j"$(nproc)" --output-on-failure --timeout 900 -L threads
