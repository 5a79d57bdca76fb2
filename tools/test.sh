#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test. Further stages (other build
# directories, other targets) live in tools/test.d and run after the main suite, in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says what it cost, so that a run's log (CI's among them) shows where the time goes.
took() { echo "== $1: $((SECONDS - start)) s"; start=$SECONDS; }
start=$SECONDS
tools/install-deps.sh
took "installed"
tools/build.sh -DGLIMMERPANE_TESTS=ON
took "built"
# On every core; the end-to-end tests on this machine's servers one at a time all the same
# (tests/e2e/CMakeLists.txt), the login under a real systemd beside them.
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 900
took "main suite"
shopt -s nullglob
for stage in tools/test.d/*.sh; do
  echo "== ${stage}"
  bash "$stage"
  took "${stage}"
done
echo "All tests passed in $SECONDS s."
