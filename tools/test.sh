#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test. Further stages (other build
# directories, other targets) live in tools/test.d and run after the main suite, in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh -DGLIMMERPANE_TESTS=ON
ctest --test-dir build --output-on-failure --timeout 900
shopt -s nullglob
for stage in tools/test.d/*.sh; do
  echo "== ${stage}"
  bash "$stage"
done
echo "All tests passed."
