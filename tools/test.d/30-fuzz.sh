#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang, replays every kept regression input, then fuzzes each
# target for a bounded time from its seed corpus (copied, so the repository stays as it is).
# Fuzzing keeps one core busy, so the targets run side by side, one per core
# (GLIMMERPANE_FUZZ_JOBS): each still gets its whole time, and the stage takes half as long
# on two cores.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/../.."
export seconds=${GLIMMERPANE_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIMMERPANE_FUZZ=ON -DGLIMMERPANE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all >/dev/null
export work
work=$(mktemp -d)
# A target that finds a fault leaves "$work/keep": the input is then kept for whoever looks.
trap '[[ -e $work/keep ]] || rm -rf "$work"' EXIT

fuzz_one() {  # name
  local name=$1 target=$PWD/build-fuzz/fuzz_$1 regressions extra runs
  shopt -s nullglob  # each target runs in a shell of its own, which has its own options
  [[ -x $target ]] || { echo "no fuzz target for $name"; return 1; }
  # Targets may create files (the filter's bitmaps); each runs inside a scratch folder of its own.
  mkdir -p "$work/$name.run"
  regressions=("$PWD"/fuzz/regressions/$name/*)
  if [[ ${#regressions[@]} -gt 0 ]]; then
    (cd "$work/$name.run" && "$target" "${regressions[@]}") >"$work/$name.replay.log" 2>&1 ||
      { cat "$work/$name.replay.log"; echo "fuzz_$name: a kept regression fails again"; return 1; }
  fi
  # Per-target libFuzzer flags (one a line, e.g. -max_len) and a dictionary, when kept.
  extra=()
  if [[ -f fuzz/$name.options ]]; then mapfile -t extra < <(grep -v '^#' "fuzz/$name.options" | grep .); fi
  if [[ -f fuzz/$name.dict ]]; then extra+=("-dict=$PWD/fuzz/$name.dict"); fi
  mkdir -p "$work/$name"
  cp -r "fuzz/corpus/$name/." "$work/$name/"
  (cd "$work/$name.run" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$name-" ${extra[@]+"${extra[@]}"} "$work/$name") >"$work/$name.log" 2>&1 || {
    touch "$work/keep"
    tail -40 "$work/$name.log"
    echo "fuzz_$name found a fault (input in $work)"
    return 1
  }
  runs=$(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" | tail -1 || true)
  echo "fuzz_$name: ${runs:-?} in ${seconds}s, ${#regressions[@]} regression inputs replayed"
}
export -f fuzz_one

names=()
for dir in fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
printf '%s\n' "${names[@]}" | xargs -P "${GLIMMERPANE_FUZZ_JOBS:-$(nproc)}" -I{} bash -c 'fuzz_one "$1"' _ {}
