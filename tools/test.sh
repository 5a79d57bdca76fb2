#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test. Further stages (other build
# directories, other targets) live in tools/test.d and run after the main suite, in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh -DGLIMMERPANE_TESTS=ON
# On every core; the end-to-end tests run one at a time all the same (RUN_SERIAL).
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 900
shopt -s nullglob
for stage in tools/test.d/*.sh; do
  echo "== ${stage}"
  bash "$stage"
done
echo "All tests passed."
