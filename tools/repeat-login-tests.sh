#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The login and desktop tests run again and again with a load beside them, as a CI machine has
# other work: a test that fails now and then by chance (a display number taken, a server not
# up yet, a race with the desktop) shows up here instead of in CI.
#
# Usage, as root, from anywhere inside the repository:
#   tools/repeat-login-tests.sh [COUNT] [LOAD] [PACKAGE]
#       in a brand-new root (tools/fresh-root.sh, on the committed HEAD): installs, builds,
#       then runs the rounds there
#   tools/repeat-login-tests.sh --here [COUNT] [LOAD] [PACKAGE]
#       the rounds on this machine, on the build/ already made
#
#   COUNT    rounds (default 20)
#   LOAD     what runs beside them for the whole time: "fuzz" (the fuzz targets, endlessly;
#            the default), "build" (a build of the program from scratch, again and again) or
#            "none"
#   PACKAGE  "package" also runs the package stage (tools/test.d/50-package.sh: a login on
#            openbox, i3 and xinit in a second brand-new root) in each round; it takes
#            about 4 minutes a round
#
# Each round runs the ctest rows of the logins and desktops ($ROWS below; with --here, ROWS in
# the environment names others, e.g. ROWS=e2e_session_start). Every round runs,
# whatever the one before it did; the count of rounds passed is said at the end, the output
# of each failed round is kept, and the status is 1 when any round failed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROWS=${ROWS:-'e2e_session_start|e2e_desktops|e2e_session_inhibit|e2e_watchdog|e2e_screen_blanking|e2e_wayland_idle'}

if [[ ${1:-} != --here ]]; then
  exec tools/fresh-root.sh "tools/install-deps.sh" "tools/build.sh -DGLIMMERPANE_TESTS=ON" \
    "tools/repeat-login-tests.sh --here ${1:-20} ${2:-fuzz} ${3:-}"
fi
count=${2:-20}
load=${3:-fuzz}
package=${4:-}
[[ $count =~ ^[0-9]+$ ]] || { echo "repeat-login-tests: COUNT must be a number, not '$count'" >&2; exit 2; }
case $package in package | '') ;; *) echo "repeat-login-tests: PACKAGE must be 'package' or nothing" >&2; exit 2 ;; esac

logs=$(mktemp -d /var/tmp/glimmerpane-repeat.XXXXXX)
loader=""
finish() {
  local status=$?
  # The load runs in a session of its own: its whole group is ours to stop.
  if [[ -n $loader ]]; then kill -TERM -- "-$loader" 2>/dev/null || true; wait "$loader" 2>/dev/null || true; fi
  exit "$status"
}
trap finish EXIT

case $load in
fuzz)
  # The fuzz stage with a run long enough to outlast the rounds, started again if it ends;
  # one target at a time, so one core's worth of load.
  setsid bash -c 'while GLIMMERPANE_FUZZ_SECONDS=100000 GLIMMERPANE_FUZZ_JOBS=1 bash tools/test.d/30-fuzz.sh; do :; done' \
    >"$logs/load.log" 2>&1 &
  loader=$!
  ;;
build)
  # shellcheck disable=SC2016 # $(nproc) is the load's own
  setsid bash -c 'cmake -S . -B build-load -DGLIMMERPANE_TESTS=ON >/dev/null &&
    while cmake --build build-load --clean-first -j"$(nproc)" >/dev/null; do :; done' >"$logs/load.log" 2>&1 &
  loader=$!
  ;;
none) ;;
*) echo "repeat-login-tests: LOAD must be fuzz, build or none, not '$load'" >&2; exit 2 ;;
esac
echo "repeat-login-tests: $count rounds of '$ROWS'${package:+ and the package stage}, load: $load (its output in $logs/load.log)"

passed=0
for ((round = 1; round <= count; round++)); do
  log=$logs/round-$round.log
  start=$SECONDS
  ok=true
  ctest --test-dir build -R "$ROWS" --output-on-failure --timeout 900 >"$log" 2>&1 || ok=false
  if [[ -n $package ]]; then bash tools/test.d/50-package.sh >>"$log" 2>&1 || ok=false; fi
  if [[ -n $loader ]] && ! kill -0 "$loader" 2>/dev/null; then
    echo "repeat-login-tests: the load ended (see $logs/load.log); the rounds from here ran without it" >&2
    loader=""
  fi
  if $ok; then
    passed=$((passed + 1))
    rm -f "$log"
    echo "round $round: passed ($((SECONDS - start)) s)"
  else
    echo "round $round: FAILED ($((SECONDS - start)) s): $(grep -E 'Failed|FAILED|\*\*\*' "$log" | head -3 | tr '\n' ' ')"
    echo "  its output: $log"
    # What failed, here too: a brand-new root and its logs are gone once the run ends.
    grep -E -A20 '^(FAIL|ERROR):' "$log" | head -80 | sed 's/^/  | /' || true
  fi
done
echo "repeat-login-tests: $passed of $count rounds passed under load '$load'"
((passed == count))
