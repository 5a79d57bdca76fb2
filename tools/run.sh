#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and starts the program with the given arguments. Without
# a reachable display the program runs on a virtual one (Xvfb) instead: once its window has
# drawn, a screenshot is saved and its path printed, and everything started is stopped again.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build window winapi  # what the program needs; the test tools stay out
tools/build.sh -DGLIMMERPANE_TESTS=OFF >/dev/null
if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  exec build/glimmerpane "$@"
fi
echo "No display reachable${DISPLAY:+ at $DISPLAY}; running on a virtual display."
exec python3 tests/e2e/xdisplay.py screenshot "$PWD/build/glimmerpane-screenshot.png" \
  "$PWD/build/glimmerpane" "$@"
