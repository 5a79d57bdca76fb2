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

build() {  # dir sanitizers
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DGLIMMERPANE_WERROR=ON -DGLIMMERPANE_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$(nproc)" >/dev/null
}

build build-asan address,undefined
# Not the login under a real systemd: it installs the build into a system of its own, which
# has no sanitizer runtime, and it tries the unit and the login, not the code.
ctest --test-dir build-asan --output-on-failure --timeout 900 -LE systemd

build build-tsan thread
ctest --test-dir build-tsan --output-on-failure --timeout 900 -L threads
